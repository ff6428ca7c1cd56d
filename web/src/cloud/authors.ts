// Who made each page and who last changed its content, as last read from the cloud; a local
// edit after that read makes the current user the last editor.
import { create } from "zustand";
import { onLocalLanded } from "../vault/updateLog";
import { supabase, syncEnabled } from "./client";
import { ulidToUuid, uuidToUlid } from "../vault/cloudIds";

export const AUTHOR_COLUMNS = "created_by, content_updated_by";

export interface AuthorEntry {
  createdBy: string | null;
  editedBy: string | null;
  readAt: number;
}

interface AuthorsState {
  pages: ReadonlyMap<string, AuthorEntry>;
  contributors: ReadonlyMap<string, string[]>;
  localEditAt: ReadonlyMap<string, number>;
}

export const usePageAuthors = create<AuthorsState>()(() => ({ pages: new Map(), contributors: new Map(), localEditAt: new Map() }));

let wired = false;
function wire(): void {
  if (wired) return;
  wired = true;
  onLocalLanded((page) => {
    const next = new Map(usePageAuthors.getState().localEditAt);
    next.set(page, Date.now());
    usePageAuthors.setState({ localEditAt: next });
  });
}

function localId(id: unknown): string | null {
  if (typeof id !== "string") return null;
  try {
    return uuidToUlid(id);
  } catch {
    return null;
  }
}

export function notePageAuthors(rows: readonly { id: unknown; created_by?: unknown; content_updated_by?: unknown }[], readAt: number = Date.now()): void {
  wire();
  if (rows.length === 0) return;
  const next = new Map(usePageAuthors.getState().pages);
  for (const row of rows) {
    const id = localId(row.id);
    if (!id) continue;
    next.set(id, {
      createdBy: typeof row.created_by === "string" ? row.created_by : null,
      editedBy: typeof row.content_updated_by === "string" ? row.content_updated_by : null,
      readAt,
    });
  }
  usePageAuthors.setState({ pages: next });
}

export function noteContributors(rows: readonly { id: unknown; contributors?: unknown }[]): void {
  const current = usePageAuthors.getState().contributors;
  let next: Map<string, string[]> | null = null;
  for (const row of rows) {
    if (!Array.isArray(row.contributors)) continue;
    const id = localId(row.id);
    if (!id) continue;
    const list = row.contributors.map(String);
    const stored = current.get(id);
    if (stored && stored.length === list.length && stored.every((value, index) => value === list[index])) continue;
    next ??= new Map(current);
    next.set(id, list);
  }
  if (next) usePageAuthors.setState({ contributors: next });
}

export function knownAuthors(entry: AuthorEntry | undefined, localEditAt: number | undefined): { createdBy: string | null; editedBy: string | null } {
  const createdBy = entry?.createdBy ?? null;
  const editedLocally = localEditAt !== undefined && (!entry || localEditAt > entry.readAt);
  return { createdBy, editedBy: editedLocally ? "you" : (entry?.editedBy ?? null) };
}

export function useKnownAuthors(page: string): { createdBy: string | null; editedBy: string | null } {
  wire();
  const entry = usePageAuthors((state) => state.pages.get(page));
  const localEdit = usePageAuthors((state) => state.localEditAt.get(page));
  return knownAuthors(entry, localEdit);
}

export const useContributorsOf = (): ReadonlyMap<string, string[]> => usePageAuthors((state) => state.contributors);

export async function refreshPageAuthors(page: string): Promise<void> {
  wire();
  if (!syncEnabled()) return;
  const readAt = Date.now();
  try {
    const { data, error } = await supabase().from("documents").select(`id, ${AUTHOR_COLUMNS}`).eq("id", ulidToUuid(page)).maybeSingle();
    if (error || !data) return;
    notePageAuthors([data as { id: unknown }], readAt);
  } catch {
    // Authors are only shown; a failed read keeps what the store has.
  }
}

/** Tests only. */
export function resetAuthorsForTests(): void {
  usePageAuthors.setState({ pages: new Map(), contributors: new Map(), localEditAt: new Map() });
}
