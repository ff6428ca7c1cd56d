// Pages made by imports: written with their search text, then shown. Many pages go in batches of
// one transaction each, so a large import pays for one disk sync a batch instead of one a page.
import { docsCreate, docsCreateMany, type NewPage } from "../commands";
import { SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "../search/fold";
import { errorText } from "../shell";
import { nextOrder } from "../vault/pageTree";
import { bytesToBase64 } from "../vault/content";
import { useVault } from "../vault/vault";
import type { JSONContent } from "@tiptap/core";
import { yDocStateToJson } from "./docState";
import { importedText, type ImportedText } from "./importedText";

export interface ImportedPage {
  id: string;
  title: string;
  icon: string | null;
  iconSymbol?: string | null;
  parentId?: string | null;
  order?: number;
  crdtState: Uint8Array;
  /** The document the state was made from, when the caller has it: its search text is read from it. */
  json?: JSONContent;
  /** Its search text and folds, when they were made with the state (in an import worker). */
  text?: ImportedText;
  createdAt?: number | null;
  updatedAt?: number | null;
}

/** Pages written by one call (and one transaction) of a many-page import, at most. */
export const IMPORT_BATCH = 200;
/** And at least, but for the last: each call and transaction costs the same whatever it holds. */
const IMPORT_BATCH_MIN = 32;

function newPage(page: ImportedPage, order: number): NewPage {
  const made = page.text ?? importedText(() => page.json ?? yDocStateToJson(page.crdtState), page.title);
  const text = made.bodyText;
  return {
    id: page.id,
    parentId: page.parentId ?? null,
    title: page.title,
    icon: page.icon,
    iconSymbol: page.iconSymbol ?? null,
    order,
    crdtStateB64: bytesToBase64(page.crdtState),
    bodyText: text,
    bodyTextV: text === null ? null : SEARCH_TEXT_VERSION,
    bodyFold: made.bodyFold,
    foldVersion: text === null ? null : SEARCH_FOLD_VERSION,
    createdAt: page.createdAt ?? null,
    updatedAt: page.updatedAt ?? null,
    // Folded here, the new titles are never found stale by the next search.
    titleFold: made.titleFold,
    titleFoldV: SEARCH_FOLD_VERSION,
  };
}

async function writeOne(workspaceId: string, row: NewPage): Promise<void> {
  await docsCreate(
    row.id,
    workspaceId,
    row.parentId,
    row.title,
    row.icon,
    row.iconSymbol,
    row.order,
    row.crdtStateB64,
    row.createdAt ?? null,
    row.updatedAt ?? null,
    row.bodyText,
    row.bodyTextV,
    row.bodyFold,
    row.foldVersion,
  );
}

async function writePage(workspaceId: string, page: ImportedPage, order: number): Promise<void> {
  await writeOne(workspaceId, newPage(page, order));
}

/** One page at the top level after the last page, then selected. Null when nothing was made. */
export async function createImportedDoc(page: ImportedPage): Promise<string | null> {
  const vault = useVault.getState();
  const workspaceId = vault.activeWorkspaceId;
  if (!workspaceId) {
    console.warn("createImportedDoc called with no active workspace");
    return null;
  }
  try {
    await writePage(workspaceId, { ...page, parentId: null }, nextOrder(vault.documents, null));
  } catch (error) {
    console.warn("createImportedDoc failed:", errorText(error));
    useVault.setState({ error: errorText(error) });
    return null;
  }
  await useVault.getState().reloadDocuments();
  await useVault.getState().selectDoc(page.id);
  return page.id;
}

/**
 * Pages written in batches while the caller goes on making more. Each page must come after its
 * parent. Keeps what was made when one fails; the failure is thrown by the next `add` or by `finish`.
 */
export class ImportedDocsWriter {
  private rows: NewPage[] = [];
  private writing: Promise<void> | null = null;
  private closing = false;
  private done = 0;
  private added = 0;
  private failure: { error: unknown } | null = null;

  constructor(private readonly workspaceId: string) {}

  async add(page: ImportedPage, order: number): Promise<void> {
    this.check();
    this.rows.push(newPage(page, order));
    this.added++;
    if (!this.writing && this.rows.length >= IMPORT_BATCH_MIN) this.startWrite();
    // Far ahead of the store: the caller waits, so the rows held stay bounded.
    while (this.writing && this.rows.length >= 2 * IMPORT_BATCH) await this.writing;
    this.check();
  }

  /** Writes what is left, then shows the new pages when their workspace is the open one. */
  async finish(): Promise<void> {
    this.closing = true;
    if (!this.writing && this.rows.length > 0) this.startWrite();
    while (this.writing) await this.writing;
    this.check();
    const vault = useVault.getState();
    if (vault.activeWorkspaceId === this.workspaceId) await vault.reloadDocuments();
  }

  // The store is kept busy: when a batch is written, what was made meanwhile goes next, so the last
  // batch is small and the pages are shown soon after the last is made.
  private startWrite(): void {
    const batch = this.rows.splice(0, IMPORT_BATCH);
    const written: Promise<void> = this.write(batch).then(
      () => {
        if (this.writing === written) this.writing = null;
        if (this.rows.length >= (this.closing ? 1 : IMPORT_BATCH_MIN)) this.startWrite();
      },
      (error: unknown) => {
        this.failure = { error };
        if (this.writing === written) this.writing = null;
      },
    );
    this.writing = written;
  }

  private check(): void {
    if (!this.failure) return;
    console.warn(`createImportedDocs failed after ${this.done}/${this.added}:`, errorText(this.failure.error));
    useVault.setState({ error: errorText(this.failure.error) });
    throw this.failure.error;
  }

  private async write(batch: NewPage[]): Promise<void> {
    try {
      await docsCreateMany(this.workspaceId, batch, []);
      this.done += batch.length;
    } catch {
      // A refused batch wrote nothing: page by page it keeps every page before the one that fails,
      // and that page's own error is the one reported.
      for (const row of batch) {
        await writeOne(this.workspaceId, row);
        this.done++;
      }
    }
  }
}

/** Many pages, parents before their children; keeps what was made when one fails, and throws. */
export async function createImportedDocs(pages: ImportedPage[], options: { workspaceId: string }): Promise<string[]> {
  const byId = new Map(pages.map((page) => [page.id, page]));
  const depth = (page: ImportedPage) => {
    let count = 0;
    const seen = new Set<string>();
    for (let parent = page.parentId ?? null; parent && byId.has(parent) && !seen.has(parent); parent = byId.get(parent)!.parentId ?? null) {
      seen.add(parent);
      count++;
    }
    return count;
  };
  const ordered = pages.map((page, index) => ({ page, index, depth: depth(page) })).sort((a, b) => a.depth - b.depth || a.index - b.index);
  const writer = new ImportedDocsWriter(options.workspaceId);
  for (const [index, { page }] of ordered.entries()) await writer.add(page, page.order ?? index + 1);
  await writer.finish();
  return ordered.map(({ page }) => page.id);
}
