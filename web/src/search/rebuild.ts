// The launch passes: rebuild search texts made by an older format and refold titles and texts
// folded by an older folding. One page per idle moment, so typing never waits for them.
import { docsBodyTextPending, docsFoldPending, docsRebuildBodyText, type FoldDue } from "../commands";
import { docsWriteFolds } from "./docsSearch";
import { foldForIndex, SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "./fold";

export const PAGE_SIZE = 20;
export const GAP_MS = 50;
export const QUIET_MS = 1000;

export interface TextRebuildStats {
  rebuilt: number;
  alreadyCurrent: number;
  noContent: number;
  failed: string[];
  stopped: boolean;
}

export interface FoldPassStats {
  folded: number;
  failed: string[];
  stopped: boolean;
}

type Warn = (message: string, error?: unknown) => void;

export interface TextRebuildDeps {
  pending(afterId: string | null, limit: number): Promise<string[]>;
  loadState(id: string): Promise<Uint8Array | null>;
  textFromState(state: Uint8Array): string | Promise<string>;
  /** Writes only where the stored text is older; true when it wrote. */
  writeIfOlder(id: string, text: string): Promise<boolean>;
  whenIdle(): Promise<void>;
  warn: Warn;
}

export interface FoldPassDeps {
  listDue(afterId: string | null, limit: number): Promise<FoldDue[]>;
  write(dues: FoldDue[]): Promise<number>;
  whenIdle(): Promise<void>;
  warn: Warn;
}

export async function runSearchTextRebuild(deps: TextRebuildDeps): Promise<TextRebuildStats> {
  const stats: TextRebuildStats = { rebuilt: 0, alreadyCurrent: 0, noContent: 0, failed: [], stopped: false };
  let after: string | null = null;
  for (;;) {
    let ids: string[];
    try {
      ids = await deps.pending(after, PAGE_SIZE);
    } catch (error) {
      deps.warn("search text rebuild: could not read what is due; stopping", error);
      stats.stopped = true;
      return stats;
    }
    if (ids.length === 0) return stats;
    for (const id of ids) {
      // Listing continues after a failing id, so it is not asked for again in this run.
      after = id;
      try {
        await deps.whenIdle();
        const state = await deps.loadState(id);
        if (!state) {
          stats.noContent++;
          continue;
        }
        const text = await deps.textFromState(state);
        if (await deps.writeIfOlder(id, text)) stats.rebuilt++;
        else stats.alreadyCurrent++;
      } catch (error) {
        stats.failed.push(id);
        deps.warn(`search text rebuild: skipped document ${id}`, error);
      }
    }
  }
}

export async function runSearchFoldPass(deps: FoldPassDeps): Promise<FoldPassStats> {
  const stats: FoldPassStats = { folded: 0, failed: [], stopped: false };
  let after: string | null = null;
  for (;;) {
    let dues: FoldDue[];
    try {
      dues = await deps.listDue(after, PAGE_SIZE);
    } catch (error) {
      deps.warn("search fold pass: could not read what is due; stopping", error);
      stats.stopped = true;
      return stats;
    }
    if (dues.length === 0) return stats;
    for (const due of dues) {
      after = due.id;
      try {
        await deps.whenIdle();
        stats.folded += await deps.write([due]);
      } catch (error) {
        stats.failed.push(due.id);
        deps.warn(`search fold pass: skipped document ${due.id}`, error);
      }
    }
  }
}

export interface IdleGate {
  whenIdle(): Promise<void>;
  dispose(): void;
}

/** Waits for a gap, then for a quiet spell with no key or pointer press anywhere in the window. */
export function createIdleGate(
  { gapMs, quietMs }: { gapMs: number; quietMs: number },
  target: Pick<EventTarget, "addEventListener" | "removeEventListener"> = window,
  now: () => number = () => performance.now(),
): IdleGate {
  let lastPress = -Infinity;
  const onPress = () => {
    lastPress = now();
  };
  const options: AddEventListenerOptions = { capture: true, passive: true };
  target.addEventListener("keydown", onPress, options);
  target.addEventListener("pointerdown", onPress, options);
  const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
  return {
    async whenIdle() {
      await sleep(gapMs);
      for (;;) {
        const since = now() - lastPress;
        if (since >= quietMs) return;
        await sleep(quietMs - since);
      }
    },
    dispose() {
      target.removeEventListener("keydown", onPress, options);
      target.removeEventListener("pointerdown", onPress, options);
    },
  };
}

const warn: Warn = (message, error) => (error === undefined ? console.warn(message) : console.warn(message, error));

let started = false;

/** Where the text rebuild reads pages; the store and the document worker above this folder answer. */
export type StoredPageText = Pick<TextRebuildDeps, "loadState" | "textFromState">;

/** Both passes, once per process; later calls do nothing. */
export function startSearchTextRebuild(pages: StoredPageText): void {
  if (started) return;
  started = true;
  void runBothPasses(pages);
}

async function runBothPasses(pages: StoredPageText): Promise<void> {
  const gate = createIdleGate({ gapMs: GAP_MS, quietMs: QUIET_MS });
  const whenIdle = () => gate.whenIdle();
  try {
    try {
      const stats = await runSearchTextRebuild({
        pending: (afterId, limit) => docsBodyTextPending(SEARCH_TEXT_VERSION, afterId, limit),
        loadState: (id) => pages.loadState(id),
        textFromState: (state) => pages.textFromState(state),
        writeIfOlder: (id, text) => docsRebuildBodyText(id, text, SEARCH_TEXT_VERSION, foldForIndex(text), SEARCH_FOLD_VERSION),
        whenIdle,
        warn,
      });
      if (stats.rebuilt > 0 || stats.failed.length > 0) {
        console.info(`search text rebuild: ${stats.rebuilt} rebuilt, ${stats.alreadyCurrent} already current, ${stats.failed.length} skipped`);
      }
    } catch (error) {
      console.warn("search text rebuild: stopped", error);
    }
    try {
      const stats = await runSearchFoldPass({
        listDue: (afterId, limit) => docsFoldPending(SEARCH_FOLD_VERSION, afterId, limit),
        write: docsWriteFolds,
        whenIdle,
        warn,
      });
      if (stats.folded > 0 || stats.failed.length > 0) {
        console.info(`search fold pass: ${stats.folded} folded, ${stats.failed.length} skipped`);
      }
    } catch (error) {
      console.warn("search fold pass: stopped", error);
    }
  } finally {
    gate.dispose();
  }
}
