// The launch passes: rebuild search texts made by an older format and refold titles and texts
// folded by an older folding. Their store writes go in short batches, each after an idle moment, so typing never waits for them.
import { docsBodyTextPending, docsFoldPending, docsRebuildBodyTexts, docsWriteFolds, type FoldDue, type FoldWrite, type TextRebuild } from "../commands";
import { foldForIndex, SEARCH_FOLD_VERSION, SEARCH_TEXT_VERSION } from "./fold";

export const PAGE_SIZE = 20;
export const GAP_MS = 50;
export const QUIET_MS = 1000;
/** Dues listed at once by the fold pass, folded together off the page's thread. */
export const FOLD_LIST_SIZE = 256;
// A write holds the store, so an action started meanwhile waits for it: its rows hold about this
// much text, which indexing costs a few milliseconds beside the commit that the rows share.
export const FOLD_WRITE_CHARS = 32_000;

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
  /** Texts folded for the index, off the page's thread where it can. */
  foldTexts(texts: string[]): Promise<string[]>;
  /** Writes each row where the stored text is older, in one store write, all or none; answers the rows written. */
  write(rows: TextRebuild[]): Promise<number>;
  whenIdle(): Promise<void>;
  warn: Warn;
}

export interface FoldPassDeps {
  listDue(afterId: string | null, limit: number): Promise<FoldDue[]>;
  fold(dues: FoldDue[]): Promise<FoldWrite[]>;
  /** Writes the folds in one store write, all or none; answers the rows written. */
  write(writes: FoldWrite[]): Promise<number>;
  whenIdle(): Promise<void>;
  warn: Warn;
}

export async function runSearchTextRebuild(deps: TextRebuildDeps): Promise<TextRebuildStats> {
  const stats: TextRebuildStats = { rebuilt: 0, alreadyCurrent: 0, noContent: 0, failed: [], stopped: false };
  const skip = (id: string, error: unknown) => {
    stats.failed.push(id);
    deps.warn(`search text rebuild: skipped document ${id}`, error);
  };
  const write = async (rows: TextRebuild[]) => {
    const written = await deps.write(rows);
    stats.rebuilt += written;
    stats.alreadyCurrent += rows.length - written;
  };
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
    // Listing continues after the last id, so a failing page is not asked for again in this run.
    after = ids[ids.length - 1]!;
    // Runs of pages with about a fold batch's text, each read and written after an idle moment.
    for (let at = 0; at < ids.length; ) {
      await deps.whenIdle();
      const run: { id: string; text: string }[] = [];
      for (let chars = 0; at < ids.length && chars < FOLD_WRITE_CHARS; ) {
        const id = ids[at++]!;
        try {
          const state = await deps.loadState(id);
          if (!state) {
            stats.noContent++;
            continue;
          }
          const text = await deps.textFromState(state);
          run.push({ id, text });
          chars += text.length;
        } catch (error) {
          skip(id, error);
        }
      }
      if (run.length === 0) continue;
      const folds = await foldAll(run.map((page) => page.text), deps.foldTexts);
      const rows = run.map(({ id, text }, index) => ({ id, bodyText: text, bodyFold: folds[index]! }));
      await writeOrOneByOne(rows, write, deps.whenIdle, skip);
    }
  }
}

/**
 * Writes `rows` in one store write. One page the store refuses must not hold back the others: then
 * they go one by one, each after an idle moment, and only the refused are skipped.
 */
async function writeOrOneByOne<Row extends { id: string }>(
  rows: Row[],
  write: (rows: Row[]) => Promise<void>,
  whenIdle: () => Promise<void>,
  skip: (id: string, error: unknown) => void,
): Promise<void> {
  try {
    await write(rows);
  } catch (error) {
    if (rows.length === 1) {
      skip(rows[0]!.id, error);
      return;
    }
    for (const row of rows) {
      await whenIdle();
      try {
        await write([row]);
      } catch (alone) {
        skip(row.id, alone);
      }
    }
  }
}

/** Folded by `foldTexts` (the document worker); on the page's thread where that fails. */
async function foldAll(texts: string[], foldTexts: (texts: string[]) => Promise<string[]>): Promise<string[]> {
  try {
    const folds = await foldTexts(texts);
    if (folds.length === texts.length) return folds;
  } catch (error) {
    console.warn("search fold: the document worker failed; folding on the page", error);
  }
  return texts.map(foldForIndex);
}

const textLength = (write: FoldWrite) => (write.title?.raw.length ?? 0) + (write.bodyText?.raw.length ?? 0);

export async function runSearchFoldPass(deps: FoldPassDeps): Promise<FoldPassStats> {
  const stats: FoldPassStats = { folded: 0, failed: [], stopped: false };
  const skip = (id: string, error: unknown) => {
    stats.failed.push(id);
    deps.warn(`search fold pass: skipped document ${id}`, error);
  };
  const write = async (writes: FoldWrite[]) => {
    stats.folded += await deps.write(writes);
  };
  let after: string | null = null;
  for (;;) {
    let dues: FoldDue[];
    try {
      dues = await deps.listDue(after, FOLD_LIST_SIZE);
    } catch (error) {
      deps.warn("search fold pass: could not read what is due; stopping", error);
      stats.stopped = true;
      return stats;
    }
    if (dues.length === 0) return stats;
    // Listing continues after the last due, so a failing one is not asked for again in this run.
    after = dues[dues.length - 1]!.id;
    let writes: FoldWrite[];
    try {
      writes = await deps.fold(dues);
    } catch (error) {
      for (const due of dues) skip(due.id, error);
      continue;
    }
    for (let at = 0; at < writes.length; ) {
      const batch = [writes[at++]!];
      for (let chars = textLength(batch[0]!); at < writes.length; at++) {
        chars += textLength(writes[at]!);
        if (chars > FOLD_WRITE_CHARS) break;
        batch.push(writes[at]!);
      }
      await deps.whenIdle();
      await writeOrOneByOne(batch, write, deps.whenIdle, skip);
    }
  }
}

/**
 * Each due's texts folded for the index by `foldTexts` (the document worker); on the page's thread
 * where that fails.
 */
export async function foldDues(dues: FoldDue[], foldTexts: (texts: string[]) => Promise<string[]>): Promise<FoldWrite[]> {
  const texts: string[] = [];
  for (const due of dues) {
    if (due.title !== null) texts.push(due.title);
    if (due.bodyText !== null) texts.push(due.bodyText);
  }
  const folds = await foldAll(texts, foldTexts);
  let at = 0;
  const folded = (raw: string | null) => (raw === null ? null : { raw, fold: folds[at++]! });
  return dues.map((due) => ({ id: due.id, title: folded(due.title), bodyText: folded(due.bodyText) }));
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
export type StoredPageText = Pick<TextRebuildDeps, "loadState" | "textFromState" | "foldTexts">;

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
        foldTexts: (texts) => pages.foldTexts(texts),
        write: (rows) => docsRebuildBodyTexts(rows, SEARCH_TEXT_VERSION, SEARCH_FOLD_VERSION),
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
        fold: (dues) => foldDues(dues, (texts) => pages.foldTexts(texts)),
        write: (writes) => docsWriteFolds(writes, SEARCH_FOLD_VERSION),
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
