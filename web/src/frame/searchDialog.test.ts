import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FoldDue, SearchAnswer, SearchHit } from "../commands";
import { createDocSearch, mergeResults, shownArrival } from "../search/docSearchState";
import { docsSearch, hitSnippet, foldWritesFor, orderSearchResults } from "../search/docsSearch";
import { selectionAfterKey, thumbGeometry } from "../search/menuSelection";
import { INITIAL, searchTextArrival } from "../cloud/searchTextPull";

const row = (id: string, titleMatch = false, title = id) => ({ id, title, titleMatch });

describe("query handling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A back end that answers each search with the rows given for its text, and records the texts. */
  function backend(answers: Record<string, { id: string }[]> = {}) {
    const asked: string[] = [];
    const search = async (text: string) => {
      asked.push(text);
      return (answers[text] ?? []) as { id: string }[];
    };
    return { asked, search };
  }

  it("runs one search for quick typing, 250 ms after the last key, with the trimmed text", async () => {
    const fake = backend({ ab: [{ id: "1" }] });
    const controller = createDocSearch(fake.search, 0);
    controller.setQuery("a");
    await vi.advanceTimersByTimeAsync(100);
    controller.setQuery("ab ");
    await vi.advanceTimersByTimeAsync(249);
    expect(fake.asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.asked).toEqual(["ab"]);
    expect(controller.snapshot().results).toEqual([{ id: "1" }]);
  });

  it("shows nothing and searches nothing for a query of spaces", async () => {
    const fake = backend();
    const controller = createDocSearch(fake.search, 0);
    controller.setQuery("   ");
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.asked).toEqual([]);
    expect(controller.snapshot().results).toBeNull();
  });

  it("ignores the answer of a search the user has typed past", async () => {
    let release: (rows: { id: string }[]) => void = () => {};
    const answers: Record<string, Promise<{ id: string }[]>> = {
      old: new Promise((resolve) => (release = resolve)),
      new: Promise.resolve([{ id: "n" }]),
    };
    const controller = createDocSearch((text) => answers[text]!, 0);
    controller.setQuery("old");
    await vi.advanceTimersByTimeAsync(250);
    controller.setQuery("new");
    await vi.advanceTimersByTimeAsync(250);
    release([{ id: "o" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot().results).toEqual([{ id: "n" }]);
  });

  it("searches again at once when texts arrive, keeping shown rows in place", async () => {
    const answers: Record<string, { id: string; v?: number }[]> = { plan: [{ id: "b" }, { id: "a" }] };
    const controller = createDocSearch(async (text) => answers[text]!, 4);
    controller.setQuery("plan");
    await vi.advanceTimersByTimeAsync(250);
    answers.plan = [{ id: "c" }, { id: "a", v: 2 }, { id: "b" }];
    controller.noteArrived(5);
    expect(controller.snapshot().arrivalPending).toBe(true);
    expect(shownArrival("complete", controller.snapshot().arrivalPending)).toBe("arriving");
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.snapshot()).toMatchObject({ arrivalPending: false, results: [{ id: "b" }, { id: "a", v: 2 }, { id: "c" }] });
  });

  it("only notes an arrival while the query is blank", async () => {
    const fake = backend();
    const controller = createDocSearch(fake.search, 0);
    controller.noteArrived(3);
    expect(fake.asked).toEqual([]);
    expect(controller.snapshot().arrivalPending).toBe(false);
  });
});

describe("results", () => {
  it("merges without moving rows already shown", () => {
    expect(mergeResults(null, [row("x")])).toEqual([row("x")]);
    expect(mergeResults([row("a"), row("b"), row("gone")], [row("c"), row("b", true), row("a")])).toEqual([row("a"), row("b", true), row("c")]);
  });

  it.each([
    ["one letter: title matches only", "a", [row("1"), row("2", true)], ["2"]],
    ["two letters: titles first, then text matches, each in rank order", "ab", [row("1"), row("2", true), row("3"), row("4", true)], ["2", "4", "1", "3"]],
    ["a page twice keeps its first place in its title-matching form", "ab", [row("1"), row("2"), row("1", true)], ["1", "2"]],
    ["one grapheme of several code points counts as one letter", "\u{1F44D}\u{1F3FD}", [row("1"), row("2", true)], ["2"]],
  ])("%s", (_name, text, results, ids) => {
    expect(orderSearchResults(text, results).map((result) => result.id)).toEqual(ids);
  });

  const hit = (id: string, fields: Partial<SearchHit> = {}): SearchHit => ({ id, title: id, icon: null, iconSymbol: null, titleMatch: false, bodyMatch: true, bodyText: "", textBefore: false, textAfter: false, ...fields });

  it("asks for title matches alone for a single letter, and for everything otherwise", async () => {
    const command = vi.fn(async (_workspaceId: string, _query: string[][][], _foldVersion: number, _titlesOnly: boolean): Promise<SearchAnswer> => ({ hits: [], staleTitles: [] }));
    await docsSearch("w", "a", command);
    await docsSearch("w", "ab", command);
    expect(command.mock.calls.map((call) => call[3])).toEqual([true, false]);
  });

  const words = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => `w${from + index}`).join(" ");
  it.each([
    ["a whole text", { bodyText: words(1, 30) }, "w20", `\u2026${words(15, 26)}\u2026`],
    ["a piece from the middle of a longer text", { bodyText: words(40, 100), textBefore: true, textAfter: true }, "w70", `\u2026${words(65, 76)}\u2026`],
    ["the head of a text the body did not match", { bodyText: words(1, 60), bodyMatch: false, textAfter: true }, "title", `${words(1, 12)}\u2026`],
    ["the tail of a text ends without an ellipsis", { bodyText: words(60, 100), textBefore: true }, "w100", `\u2026${words(89, 100)}`],
  ])("cuts the snippet of %s as from the whole text", (_name, fields, query, snippet) => {
    expect(hitSnippet({ ...hit("p", fields) }, query)).toBe(snippet);
  });

  it("sends no command for a query of punctuation", async () => {
    const command = vi.fn();
    expect(await docsSearch("w", "?!", command)).toEqual([]);
    expect(command).not.toHaveBeenCalled();
  });

  it("refolds stale titles once and searches again, keeping the first answer when the refold fails", async () => {
    const stale: FoldDue[] = [{ id: "p", title: "Menu plan", bodyText: null }];
    const answers: SearchAnswer[] = [
      { hits: [], staleTitles: stale },
      { hits: [hit("p", { titleMatch: true, bodyText: "a plan for the week" })], staleTitles: [] },
    ];
    const command = vi.fn(async () => answers.shift()!);
    const writes: FoldDue[][] = [];
    const results = await docsSearch("w", "plan", command, async (dues) => writes.push(dues));
    expect(writes).toEqual([stale]);
    expect(command).toHaveBeenCalledTimes(2);
    expect(results).toEqual([{ id: "p", title: "p", icon: null, iconSymbol: null, titleMatch: true, snippet: expect.stringContaining("plan") }]);

    const failing = vi.fn(async () => ({ hits: [hit("q")], staleTitles: stale }));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const kept = await docsSearch("w", "plan", failing, async () => Promise.reject(new Error("busy")));
    expect(failing).toHaveBeenCalledTimes(1);
    expect(kept.map((result) => result.id)).toEqual(["q"]);
  });

  it("folds each present text of a due", () => {
    expect(foldWritesFor([{ id: "p", title: "Caf\u00E9", bodyText: null }])).toEqual([{ id: "p", title: { raw: "Caf\u00E9", fold: "cafe" }, bodyText: null }]);
  });
});

describe("arrival", () => {
  const base = { signedIn: true, offline: false, activeWorkspace: "w" };
  const pulling = { ...INITIAL, workspace: "w", missing: 3, supported: true };
  it.each([
    ["signed out", pulling, { ...base, signedIn: false }, "complete"],
    ["nothing missing", { ...pulling, missing: 0 }, base, "complete"],
    ["counted for another workspace", { ...pulling, workspace: "x" }, base, "complete"],
    ["never pulled and no cursor", { ...pulling, supported: null }, base, "complete"],
    ["the cloud lacks the procedures", { ...pulling, supported: false }, base, "complete"],
    ["offline", pulling, { ...base, offline: true }, "offline"],
    ["stalled", { ...pulling, stalled: true }, base, "stalled"],
    ["stalled while the user retries", { ...pulling, stalled: true, manual: true }, base, "arriving"],
    ["arriving", pulling, base, "arriving"],
  ] as const)("%s", (_name, state, context, arrival) => {
    expect(searchTextArrival(state, context)).toBe(arrival);
  });
});

describe("list keys and thumb", () => {
  it.each([
    [3, 0, "ArrowUp", { selected: 2, choose: false }],
    [3, 2, "ArrowDown", { selected: 0, choose: false }],
    [3, 1, "Enter", { selected: 1, choose: true }],
    [0, 0, "Enter", null],
    [3, 0, "a", null],
  ])("%i rows, row %i, %s", (count, selected, key, answer) => {
    expect(selectionAfterKey(count, selected, key)).toEqual(answer);
  });

  it("shows no thumb when the content is at most one pixel taller", () => {
    expect(thumbGeometry(300, 301, 0)).toBeNull();
    expect(thumbGeometry(300, 302, 0)).not.toBeNull();
  });

  it("sizes the thumb to the track with a 24 px minimum and moves it with the scroll", () => {
    expect(thumbGeometry(300, 600, 0)).toEqual({ top: 16, height: 134 });
    expect(thumbGeometry(300, 600, 300)).toEqual({ top: 150, height: 134 });
    expect(thumbGeometry(300, 100000, 0)?.height).toBe(24);
  });
});
