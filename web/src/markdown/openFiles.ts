// Files the system asked the app to open: queued by batch, measured one at a time, imported only
// after the user confirms; and the texts of the import and storage dialogs.
import { create } from "zustand";
import { fileSize, readTextFile, takePendingOpenFiles } from "../commands";
import { useVault } from "../vault/vault";
import type { PreparedImport, StorageRefusal } from "./importDoc";
import { neighbours } from "./neighbours";

export interface OpenFileCandidate {
  path: string;
  name: string;
  state: "pending" | "ready" | "skipped";
  bytes: number;
  reason: "empty" | "tooLarge" | "unreadable" | null;
  prepared: PreparedImport | null;
}

export type OpenFilesPhase = "idle" | "measuring" | "confirming" | "importing" | "tooMany";

interface OpenFilesState {
  phase: OpenFilesPhase;
  candidate: OpenFileCandidate | null;
  tooManyCount: number;
  queued: string[][];
  ready: boolean;
  setReady(ready: boolean): void;
  drainPending(): Promise<void>;
  cancel(): void;
  confirm(): Promise<void>;
}

const importer = () => import("./importDoc");
let generation = 0;

export const nameOf = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
const folderOf = (path: string) => {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at < 0 ? "." : path.slice(0, at) || "/";
};

export async function measureCandidate(candidate: OpenFileCandidate): Promise<OpenFileCandidate> {
  const skipped = (reason: OpenFileCandidate["reason"]): OpenFileCandidate => ({ ...candidate, state: "skipped", reason });
  let module: Awaited<ReturnType<typeof importer>>;
  try {
    module = await importer();
  } catch (error) {
    console.error("import: failed to load importer", error);
    return skipped("unreadable");
  }
  let size: number;
  try {
    size = await fileSize(candidate.path);
  } catch {
    return skipped("unreadable");
  }
  const sized = module.screenFileSize(size);
  if (sized) return skipped(sized);
  let text: string;
  try {
    text = await readTextFile(candidate.path);
  } catch {
    return skipped("unreadable");
  }
  const screened = module.screenFileText(text);
  if (screened) return skipped(screened);
  try {
    const prepared = await module.prepareMarkdownImport(module.parseMarkdownFile({ name: candidate.name, text }), { mdDir: folderOf(candidate.path) });
    return { ...candidate, state: "ready", bytes: prepared.totalBytes, prepared };
  } catch {
    return skipped("unreadable");
  }
}

export const useOpenFiles = create<OpenFilesState>()((set, get) => {
  const toIdle = () => set({ phase: "idle", candidate: null, tooManyCount: 0 });

  const lookForWork = () => {
    const state = get();
    if (!state.ready || state.phase !== "idle" || state.queued.length === 0 || !useVault.getState().activeWorkspaceId) return;
    const [batch, ...rest] = state.queued;
    set({ queued: rest });
    const paths = [...new Set(batch!.filter((path) => path !== ""))];
    if (paths.length === 0) return lookForWork();
    if (paths.length > 1) {
      set({ phase: "tooMany", tooManyCount: paths.length });
      return;
    }
    void measure({ path: paths[0]!, name: nameOf(paths[0]!), state: "pending", bytes: 0, reason: null, prepared: null });
  };

  const measure = async (candidate: OpenFileCandidate) => {
    const mine = ++generation;
    set({ phase: "measuring", candidate });
    const measured = await measureCandidate(candidate);
    if (generation !== mine) return;
    set({ candidate: measured });
    if (measured.state === "skipped") {
      set({ phase: "confirming" });
      return;
    }
    const module = await importer();
    const fit = module.checkImportFits(await module.fetchStorageUsage(), measured.bytes, { signedOut: !neighbours().syncEnabled() });
    if (generation !== mine) return;
    if (fit.kind === "refused") {
      module.useStorageQuota.getState().showRefusal({ ...fit, fileNames: [measured.name] } as StorageRefusal);
      toIdle();
      return lookForWork();
    }
    const workspaceId = useVault.getState().activeWorkspaceId;
    if (workspaceId && !(await neighbours().guardImportDocs(workspaceId, measured.name, 1))) {
      if (generation !== mine) return;
      toIdle();
      return lookForWork();
    }
    if (generation === mine) set({ phase: "confirming" });
  };

  return {
    phase: "idle",
    candidate: null,
    tooManyCount: 0,
    queued: [],
    ready: false,
    setReady(ready) {
      set({ ready });
      if (ready) lookForWork();
    },
    async drainPending() {
      try {
        const batches = await takePendingOpenFiles();
        set({ queued: [...get().queued, ...batches.filter((batch) => batch.length > 0)] });
        lookForWork();
      } catch (error) {
        console.error("open-files: draining the pending queue failed", error);
      }
    },
    cancel() {
      generation++;
      toIdle();
      lookForWork();
    },
    async confirm() {
      const mine = generation;
      const candidate = get().candidate;
      if (!candidate?.prepared) return get().cancel();
      set({ phase: "importing" });
      let id: string | null = null;
      let toast = null;
      try {
        const module = await importer();
        const made = await module.commitMarkdownImport(candidate.prepared);
        id = made.id;
        if (id) toast = module.importToast(module.importedTitle(candidate.prepared.parsed.title), made.images);
      } catch (error) {
        console.error("import: writing the document failed", candidate.path, error);
      }
      if (generation === mine) toIdle();
      useVault.getState().showToast(toast ?? { title: "Couldn’t import that file.", status: "error" });
      lookForWork();
    },
  };
});

// ---------------------------------------------------------------------------------------------
// Texts.

export function formatSize(bytes: number): string {
  const unit = (value: number, name: string) => `${value.toFixed(1).replace(/\.0$/, "")} ${name}`;
  if (bytes < 1_000) return `${Math.round(bytes)} bytes`;
  if (bytes < 1_000_000) return unit(bytes / 1_000, "KB");
  if (bytes < 1_000_000_000) return unit(bytes / 1_000_000, "MB");
  return unit(bytes / 1_000_000_000, "GB");
}

export const stripExt = (name: string) => name.replace(/\.(md|markdown|mdown|mkd|mdx|txt)$/i, "") || name;

const REASONS: Record<string, string> = { empty: "is empty", tooLarge: "is too large to import" };

export interface ImportDialogCopy {
  headline: string;
  body: string;
  status: string | null;
  buttons: "importCancel" | "close";
}

export function importDialogCopy(phase: OpenFilesPhase, candidate: OpenFileCandidate | null, tooManyCount: number, workspaceName: string | null): ImportDialogCopy {
  const where = `It’ll be added to the top level of ${workspaceName || "your workspace"}. Your file is copied — the original stays where it is and won’t change.`;
  if (phase === "tooMany") {
    return {
      headline: "One file at a time",
      body: `You opened ${tooManyCount} files, and Markdown comes in one at a time — so nothing was imported. To bring in a whole workspace at once, use a workspace import. Nuvel has one today: Import → Slite workspace.`,
      status: null,
      buttons: "close",
    };
  }
  if (candidate?.state === "skipped") {
    const reason = REASONS[candidate.reason ?? ""] ?? "couldn’t be read";
    return { headline: "Nothing to import", body: `“${candidate.name}” ${reason}, so there’s no document to make from it.`, status: null, buttons: "close" };
  }
  const headline = `Import “${stripExt(candidate?.name ?? "")}”?`;
  const status = phase === "importing" ? "Importing…" : candidate?.state === "ready" ? `${formatSize(candidate.bytes)} stored` : "Reading…";
  return { headline, body: where, status, buttons: "importCancel" };
}

export function quotaDialogCopy(refusal: StorageRefusal) {
  const names = refusal.fileNames;
  const one = names.length === 1;
  const { usage, quotaBytes } = refusal;
  const parts = [
    ["Documents", usage.documentBytes],
    ["History", usage.versionBytes],
    ["Images", usage.objectBytes],
  ] as const;
  return {
    headline: "Not enough space to import",
    body: `${one ? `Importing “${names[0]}”` : `Importing these ${names.length} files`} needs ${formatSize(refusal.incomingBytes)}. ${refusal.freeBytes <= 0 ? "You have no space free." : `You have ${formatSize(refusal.freeBytes)} free.`}`,
    usageLabel: usage.totalBytes >= quotaBytes ? `Your ${formatSize(quotaBytes)} is full` : `Using ${formatSize(usage.totalBytes)} of ${formatSize(quotaBytes)}`,
    share: quotaBytes <= 0 ? 1 : Math.min(1, usage.totalBytes / quotaBytes),
    parts: parts.filter(([, bytes]) => bytes > 0).map(([label, bytes]) => `${label} ${formatSize(bytes)}`).join(" · "),
    reassurance: one ? "Nothing was imported and your file hasn’t been touched." : "Nothing was imported and your files haven’t been touched.",
  };
}
