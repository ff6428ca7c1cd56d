import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FoldDue, FoldWrite, TextRebuild } from "../commands";
import { createIdleGate, FOLD_LIST_SIZE, FOLD_WRITE_CHARS, foldDues, PAGE_SIZE, runSearchFoldPass, runSearchTextRebuild, type TextRebuildDeps } from "./rebuild";
import { foldWritesFor } from "./docsSearch";
import { foldForIndex } from "./fold";

/** Page ids "p00".."pNN" with the given states; listing is by id after `afterId`, like the command. */
function textBackend(
  states: Record<string, Uint8Array | null>,
  options: { failLoad?: string[]; current?: string[]; refuse?: string[]; failListAt?: number; textLength?: number; noWorker?: boolean } = {},
) {
  const ids = Object.keys(states).sort();
  const written: TextRebuild[] = [];
  const batches: number[] = [];
  const warnings: string[] = [];
  let lists = 0;
  let idles = 0;
  const deps: TextRebuildDeps = {
    async pending(afterId, limit) {
      if (options.failListAt === ++lists) throw new Error("store locked");
      return ids.filter((id) => afterId === null || id > afterId).slice(0, limit);
    },
    async loadState(id) {
      if (options.failLoad?.includes(id)) throw new Error("unreadable");
      return states[id] ?? null;
    },
    textFromState: (state) => (options.textLength === undefined ? `Text of ${state.length}` : "w".repeat(options.textLength)),
    foldTexts: async (texts) => (options.noWorker ? Promise.reject(new Error("gone")) : texts.map((text) => `folded ${text}`)),
    async write(rows) {
      batches.push(rows.length);
      // All or none, as the store's transaction.
      if (rows.some((row) => options.refuse?.includes(row.id))) throw new Error("[disk-full] saving the search text: full");
      const fresh = rows.filter((row) => !options.current?.includes(row.id));
      written.push(...fresh);
      return fresh.length;
    },
    whenIdle: async () => {
      idles++;
    },
    warn: (message) => warnings.push(message),
  };
  return { deps, written, batches, warnings, lists: () => lists, idles: () => idles };
}

const pages = (count: number) => Object.fromEntries(Array.from({ length: count }, (_, index) => [`p${String(index).padStart(2, "0")}`, new Uint8Array([1, 2])]));

describe("search text rebuild", () => {
  it("works through every page in lists of 20, one write per run, and counts what it did", async () => {
    const states = { ...pages(41), p10: null };
    const fake = textBackend(states, { failLoad: ["p05"], current: ["p07"] });
    const stats = await runSearchTextRebuild(fake.deps);
    expect(stats).toEqual({ rebuilt: 38, alreadyCurrent: 1, noContent: 1, failed: ["p05"], stopped: false });
    expect(fake.warnings).toEqual(["search text rebuild: skipped document p05"]);
    // 41 pages: 20, 20, 1, then the empty list.
    expect(fake.lists()).toBe(4);
    expect(PAGE_SIZE).toBe(20);
    expect(fake.batches).toEqual([18, 20, 1]);
    expect(fake.written[0]).toEqual({ id: "p00", bodyText: "Text of 2", bodyFold: "folded Text of 2" });
  });

  it("waits for an idle moment once per run of pages, shorter where the texts are long", async () => {
    const short = textBackend(pages(41));
    await runSearchTextRebuild(short.deps);
    expect(short.idles()).toBe(3);
    const long = textBackend(pages(41), { textLength: FOLD_WRITE_CHARS / 4 });
    expect(await runSearchTextRebuild(long.deps)).toMatchObject({ rebuilt: 41 });
    expect(long.idles()).toBe(11);
    expect(long.batches.every((size) => size <= 4)).toBe(true);
  });

  it("writes a refused run again page by page, skipping only the page the store refuses", async () => {
    const fake = textBackend(pages(25), { refuse: ["p03"], current: ["p04"] });
    const stats = await runSearchTextRebuild(fake.deps);
    expect(stats).toEqual({ rebuilt: 23, alreadyCurrent: 1, noContent: 0, failed: ["p03"], stopped: false });
    expect(fake.warnings).toEqual(["search text rebuild: skipped document p03"]);
    expect(fake.batches).toEqual([20, ...Array<number>(20).fill(1), 5]);
    // Each lone write waits for its own idle moment.
    expect(fake.idles()).toBe(2 + 20);
    // A single page's refusal needs no second try.
    const alone = textBackend({ p00: new Uint8Array([1]) }, { refuse: ["p00"] });
    expect(await runSearchTextRebuild(alone.deps)).toMatchObject({ rebuilt: 0, failed: ["p00"] });
    expect(alone.batches).toEqual([1]);
  });

  it("folds on the page when the worker fails", async () => {
    const fake = textBackend({ p00: new Uint8Array([1]) }, { noWorker: true });
    await runSearchTextRebuild(fake.deps);
    expect(fake.written).toEqual([{ id: "p00", bodyText: "Text of 1", bodyFold: foldForIndex("Text of 1") }]);
  });

  it("stops when listing fails, keeping what it did", async () => {
    const fake = textBackend(pages(25), { failListAt: 2 });
    const stats = await runSearchTextRebuild(fake.deps);
    expect(stats).toMatchObject({ rebuilt: 20, stopped: true });
    expect(fake.warnings).toEqual(["search text rebuild: could not read what is due; stopping"]);
  });
});

describe("fold pass", () => {
  const due = (n: number): FoldDue => ({ id: `p${String(n).padStart(4, "0")}`, title: `T${n}`, bodyText: n % 2 ? null : `b${n}` });
  const fold = async (dues: FoldDue[]): Promise<FoldWrite[]> => foldWritesFor(dues);

  it("writes batches of about a fixed amount of text, and skips only the page a batch's write refuses", async () => {
    const long = "w".repeat(FOLD_WRITE_CHARS / 4);
    const dues = Array.from({ length: 600 }, (_, n) => ({ ...due(n), bodyText: n >= 500 ? long : null }));
    const sizes: number[] = [];
    const warnings: string[] = [];
    const stats = await runSearchFoldPass({
      listDue: async (afterId, limit) => dues.filter((d) => afterId === null || d.id > afterId).slice(0, limit),
      fold,
      async write(batch) {
        sizes.push(batch.length);
        if (batch.some((w) => w.id === "p0300")) throw new Error("[disk-full] saving the search index: full");
        return batch.reduce((n, w) => n + (w.title ? 1 : 0) + (w.bodyText ? 1 : 0), 0);
      },
      whenIdle: async () => {},
      warn: (message) => warnings.push(message),
    });
    expect(stats).toEqual({ folded: 600 + 100 - 1, failed: ["p0300"], stopped: false });
    expect(warnings).toEqual(["search fold pass: skipped document p0300"]);
    // Short titles fill a listing's batch; the failing batch goes again page by page; long texts come a few at a time.
    expect(sizes.slice(0, 2)).toEqual([FOLD_LIST_SIZE, 247]);
    expect(sizes.slice(2, 2 + 247).every((size) => size === 1)).toBe(true);
    expect(Math.max(...sizes.slice(-10))).toBeLessThan(4);
  });

  it("folds titles and texts alike off the page's thread and on it", async () => {
    const dues = [due(1), due(2), { id: "x", title: null, bodyText: "Ärger" }];
    expect(await foldDues(dues, async (texts) => texts.map(foldForIndex))).toEqual(foldWritesFor(dues));
    expect(await foldDues(dues, async () => Promise.reject(new Error("gone")))).toEqual(foldWritesFor(dues));
  });

  it("stops when listing fails", async () => {
    const warnings: string[] = [];
    const stats = await runSearchFoldPass({
      listDue: async () => Promise.reject(new Error("locked")),
      fold,
      write: async () => 0,
      whenIdle: async () => {},
      warn: (message) => warnings.push(message),
    });
    expect(stats).toEqual({ folded: 0, failed: [], stopped: true });
    expect(warnings).toEqual(["search fold pass: could not read what is due; stopping"]);
  });
});

describe("idle gate", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits while the user types and resumes a second after the last key press", async () => {
    const target = new EventTarget();
    const gate = createIdleGate({ gapMs: 50, quietMs: 1000 }, target, () => Date.now());
    let idle = false;
    void gate.whenIdle().then(() => (idle = true));
    await vi.advanceTimersByTimeAsync(50);
    expect(idle).toBe(true);

    idle = false;
    target.dispatchEvent(new Event("keydown"));
    void gate.whenIdle().then(() => (idle = true));
    for (let key = 0; key < 10; key++) {
      await vi.advanceTimersByTimeAsync(300);
      target.dispatchEvent(new Event("keydown"));
    }
    await vi.advanceTimersByTimeAsync(999);
    expect(idle).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(idle).toBe(true);
    gate.dispose();
  });
});
