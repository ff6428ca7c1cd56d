import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { logLacks, repairUpdate, textOf, YJS_FIELD } from "../worker/compare";
import { inThread } from "../worker/operations";
import { isRemoteOrigin, REMOTE } from "./liveDocs";
import { flushPending, resetSaveRegistryForTests, trackSave } from "./saveRegistry";
import { createUpdateLog, NO_CONTENT_REASON, NO_DOCUMENT_REASON, type UpdateLog } from "./updateLogClient";
import { createFakeLog, type FakeLog } from "./updateLogFake";

let fake: FakeLog;
let client: UpdateLog;
let warnings: string[];
let landed: string[];
let localLanded: string[];
let trouble: string[];

beforeEach(() => {
  vi.useFakeTimers();
  resetSaveRegistryForTests();
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake = createFakeLog();
  warnings = [];
  landed = [];
  localLanded = [];
  trouble = [];
  client = createUpdateLog(
    fake.api,
    { merge: inThread.merge, fold: inThread.fold, diff: inThread.diff, lacks: logLacks, repair: repairUpdate },
    {
      track: trackSave,
      warn: (message) => warnings.push(message),
      isRemote: isRemoteOrigin,
      landed: (id) => landed.push(id),
      localLanded: (id) => localLanded.push(id),
      saveFailing: (key) => trouble.push(`failing ${key}`),
      saveLanded: (key) => trouble.push(`landed ${key}`),
      searchTextVersion: 1,
      afterPaint: (callback) => callback(),
    },
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function liveDoc(client = 11): Y.Doc {
  const doc = new Y.Doc();
  doc.clientID = client;
  return doc;
}

function type(doc: Y.Doc, text: string, origin: unknown = "editor"): void {
  doc.transact(() => {
    const paragraph = new Y.XmlElement("paragraph");
    paragraph.insert(0, [new Y.XmlText(text)]);
    doc.getXmlFragment(YJS_FIELD).push([paragraph]);
  }, origin);
}

const appends = () => fake.calls.filter((call) => call.command === "append");
const appendRows = (index: number) => (appends()[index]!.detail as { rows: { origin: string }[] }).rows;
const folds = () => fake.calls.filter((call) => call.command === "fold");
const storedText = (id: string) => {
  const page = fake.pages.get(id)!;
  const doc = new Y.Doc();
  doc.transact(() => {
    if (page.snapshot) Y.applyUpdate(doc, page.snapshot);
    for (const row of page.rows) Y.applyUpdate(doc, row.bytes);
  });
  return textOf(Y.encodeStateAsUpdate(doc));
};

describe("batching", () => {
  it("sends three updates within 150 ms as one append of three rows, in order", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "a");
    type(doc, "b", REMOTE);
    await vi.advanceTimersByTimeAsync(100);
    type(doc, "c");
    expect(appends()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(50);
    expect(appends()).toHaveLength(1);
    expect(appendRows(0).map((row) => row.origin)).toEqual(["local", "remote", "local"]);
    expect(fake.pages.get("p")!.rows.map((row) => row.source)).toEqual(["editor", "editor", "editor"]);
    expect(landed).toEqual(["p"]);
    expect(localLanded).toEqual(["p"]);
    expect(storedText("p")).toBe("abc");
  });

  it("retries a failed append in order before newer updates, backing off from 500 ms", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    fake.failAppends("p", 3);
    type(doc, "1");
    await vi.advanceTimersByTimeAsync(150); // fails
    type(doc, "2");
    await vi.advanceTimersByTimeAsync(150); // the batch timer fails again
    expect(fake.failures.map(([, what]) => what)).toEqual(["append", "append"]);
    const before = appends().length;
    await vi.advanceTimersByTimeAsync(499 - 150);
    expect(appends()).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(1); // 500 ms: fails a third time
    expect(appends()).toHaveLength(before + 1);
    await vi.advanceTimersByTimeAsync(999);
    expect(appends()).toHaveLength(before + 1);
    await vi.advanceTimersByTimeAsync(1); // 1 s later: lands
    expect(fake.pages.get("p")!.rows).toHaveLength(2);
    expect(storedText("p")).toBe("12");
    expect(trouble).toEqual(["failing update-log:p", "failing update-log:p", "failing update-log:p", "landed update-log:p"]);

    // One success resets the delay to 500 ms.
    fake.failAppends("p", 1);
    type(doc, "3");
    await vi.advanceTimersByTimeAsync(150);
    await vi.advanceTimersByTimeAsync(500);
    expect(storedText("p")).toBe("123");
  });

  it("keeps one chain per page: a commit answers after the batch before it", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "x");
    const commit = await client.commit("p");
    expect(commit).toEqual({ version: 2, hadLocal: true, outcome: "appended" });
    expect(await client.commit("p")).toMatchObject({ hadLocal: false });
  });
});

describe("refusals and failures", () => {
  it("records evicted local updates as a failure and only warns about remote ones", async () => {
    fake.addPage("p", { content: false });
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "local");
    await client.commit("p");
    expect(fake.failures).toEqual([["p", "a batch", NO_CONTENT_REASON]]);
    type(doc, "remote", REMOTE);
    await client.commit("p");
    expect(fake.failures).toHaveLength(1);
    expect(warnings).toContain("update log: p has no content; a batch dropped");
  });

  it("records local updates refused for a deleted page", async () => {
    const doc = liveDoc();
    client.observe("gone", doc);
    type(doc, "text");
    await expect(client.commit("gone")).resolves.toMatchObject({ outcome: "no-document" });
    expect(fake.failures).toEqual([["gone", "a batch", NO_DOCUMENT_REASON]]);
    expect(warnings).toContain("update log: gone no longer exists; a batch dropped");
  });

  it("throws a recorded failure once from commit and write", async () => {
    fake.addPage("p");
    fake.failAppends("p", 2, "database is locked");
    await expect(client.commit("p")).rejects.toMatchObject({ name: "RecordedFailure", message: "database is locked" });
    await expect(client.write("p", null, new Uint8Array([0, 0]), "fetch", "remote", { first: true })).rejects.toThrow("database is locked");
    expect(fake.failures).toEqual([
      ["p", "append", "database is locked"],
      ["p", "writer:fetch", "database is locked"],
    ]);
  });
});

describe("folds", () => {
  it("folds a page with rows into its snapshot with search text", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "Hello");
    type(doc, "World");
    const result = await client.foldNow("p");
    expect(result?.state).not.toBeNull();
    const page = fake.pages.get("p")!;
    expect(page.rows).toHaveLength(0);
    expect(folds()[0]!.detail).toMatchObject({ epoch: "1700000000000000", base: 0, text: "Hello\nWorld", textVersion: 1 });
    expect(storedText("p")).toBe("HelloWorld");
  });

  it("sends no fold command for a page without rows", async () => {
    fake.addPage("p");
    const result = await client.foldNow("p");
    expect(result).toMatchObject({ state: null, text: null, fold: null });
    expect(folds()).toHaveLength(0);
    await expect(client.foldNow("missing")).resolves.toBeNull();
  });

  it.each([
    [499, 100 * 499, 100 * 1024, false],
    [500, 100 * 500, 100 * 1024, true],
    [3, 9_000, 10_000, true],
    [3, 8_000, 10_000, false],
    [0, 0, 0, false],
  ])("with %i rows of %i bytes beside a %i-byte snapshot a fold is due: %s", async (rows, rowBytes, snapshotBytes, due) => {
    fake.addPage("p");
    fake.statsOverride = { rows, rowBytes, snapshotBytes };
    await client.write("p", null, Y.encodeStateAsUpdate(liveDoc()), "fetch", "remote", { first: true });
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "x");
    await client.commit("p");
    await client.settle("p");
    const snapshotAppends = appends().filter((call) => (call.detail as { snapshot: boolean }).snapshot);
    expect(snapshotAppends.length > 0).toBe(due);
  });

  it("folds a page after 2 s without updates", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "idle");
    await vi.advanceTimersByTimeAsync(1_999);
    expect(folds()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await client.settle("p");
    expect(folds()).toHaveLength(1);
    expect(fake.pages.get("p")!.rows).toHaveLength(0);
  });

  it("folds for a search what was typed moments ago, sent or not, and leaves folded pages alone", async () => {
    for (const id of ["sent", "typing", "folded"]) fake.addPage(id);
    const sent = liveDoc(1);
    const typing = liveDoc(2);
    const folded = liveDoc(3);
    client.observe("sent", sent);
    client.observe("typing", typing);
    client.observe("folded", folded);
    type(sent, "Crème brûlée");
    type(folded, "old");
    await client.commit("sent");
    await client.commit("folded");
    await client.foldNow("folded");
    type(typing, "Café"); // still inside its batch window
    const before = folds().length;

    await client.foldForSearch();
    expect(folds().slice(before).map((call) => [call.docId, (call.detail as { text: string }).text])).toEqual([
      ["sent", "Crème brûlée"],
      ["typing", "Café"],
    ]);
    expect(fake.pages.get("typing")!.rows).toHaveLength(0);
    expect(storedText("typing")).toBe("Café");

    // Nothing is left for the batch and idle timers.
    const calls = fake.calls.length;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(fake.calls.slice(calls)).toEqual([]);
  });

  it("a search still runs when the fold before it fails", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "x");
    fake.failAppends("p", 1, "database or disk is full");
    await expect(client.foldForSearch()).resolves.toBeUndefined();
    expect(fake.failures).toEqual([["p", "snapshot", "database or disk is full"]]);
  });

  it("sets aside a stored row that does not decode; the page still opens and folds", async () => {
    const good = liveDoc(3);
    type(good, "kept");
    fake.addPage("p", {
      rows: [
        { seq: 1, origin: "local", bytes: Uint8Array.of(0xff, 0xff, 0xff), source: "editor" },
        { seq: 2, origin: "local", bytes: Y.encodeStateAsUpdate(good), source: "editor" },
      ],
    });
    const read = await client.read("p");
    expect(textOf(read.state!)).toBe("kept");
    expect(fake.failures).toEqual([["p", "stored-update", expect.stringMatching(/^row 1 \(3 bytes\) does not decode/)]]);
    await client.foldNow("p");
    expect(fake.pages.get("p")!.rows).toHaveLength(0);
    expect(storedText("p")).toBe("kept");
  });
});

describe("verification and repair", () => {
  it("records a match when the log holds everything at close", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "all there");
    await client.close("p", doc);
    expect(fake.checks).toEqual([["p", "close", "match", ""]]);
    expect(storedText("p")).toBe("all there");
    // Closing a document that is not the observed one does nothing.
    await client.close("p", liveDoc());
    expect(fake.checks).toHaveLength(1);
  });

  it("closes a page only looked at without a fold or a check, unless its read found rows", async () => {
    const stored = liveDoc(3);
    type(stored, "stored");
    fake.addPage("p", { snapshot: Y.encodeStateAsUpdate(stored) });
    const open = async () => {
      const doc = liveDoc();
      Y.applyUpdate(doc, (await client.read("p")).state!);
      client.observe("p", doc);
      return doc;
    };
    const looked = await open();
    await client.close("p", looked);
    client.flushAll();
    await flushPending();
    expect(fake.calls.filter((call) => call.command !== "read" && call.command !== "docsWithRows")).toEqual([]);
    expect(fake.checks).toEqual([]);

    const edited = await open();
    type(edited, " more");
    await client.close("p", edited);
    expect(fake.checks).toEqual([["p", "close", "match", ""]]);

    const other = liveDoc(4);
    type(other, "row");
    fake.addPage("q", { snapshot: Y.encodeStateAsUpdate(stored), rows: [{ seq: 1, origin: "local", bytes: Y.encodeStateAsUpdate(other), source: "editor" }] });
    const withRows = liveDoc();
    Y.applyUpdate(withRows, (await client.read("q")).state!);
    client.observe("q", withRows);
    await client.close("q", withRows);
    expect(fake.pages.get("q")!.rows).toHaveLength(0);
    expect(fake.checks).toContainEqual(["q", "close", "match", ""]);
  });

  it("repairs a log that lost a batch: one repair row, a repair, a repaired check, a fold", async () => {
    fake.addPage("p");
    const doc = liveDoc(7);
    client.observe("p", doc);
    type(doc, "kept");
    await client.commit("p");
    fake.loseNextAppend("p");
    type(doc, " lost");
    await client.commit("p");
    expect(storedText("p")).toBe("kept");

    await client.close("p", doc);
    const repairRows = fake.calls.filter((call) => call.command === "append" && (call.detail as { source: string }).source === "repair");
    expect(repairRows).toHaveLength(1);
    expect(fake.repairs).toEqual([["p", "close", expect.any(Number)]]);
    expect(fake.checks).toEqual([["p", "close", "repaired", expect.stringMatching(/^7:\d+<\d+$/)]]);
    expect(warnings.some((warning) => warning.startsWith("[nuvel update-log] repair p at close: 7:"))).toBe(true);
    expect(fake.pages.get("p")!.rows).toHaveLength(0); // the close+repair fold
    expect(storedText("p")).toBe("kept lost");
  });

  it("verifies open pages at quit, flushes pending ones and folds the others", async () => {
    fake.addPage("open");
    const other = liveDoc(5);
    type(other, "left behind");
    fake.addPage("crashed", { rows: [{ seq: 100, origin: "local", bytes: Y.encodeStateAsUpdate(other), source: "editor" }] });
    const doc = liveDoc();
    client.observe("open", doc);
    type(doc, "typed");
    client.flushAll();
    await flushPending();
    expect(storedText("open")).toBe("typed");
    expect(fake.checks).toEqual([["open", "quit", "match", ""]]);
    expect(fake.pages.get("crashed")!.rows).toHaveLength(0);
    expect(storedText("crashed")).toBe("left behind");
  });

  it("records a failed close for the next flush to retry", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "x");
    fake.failAppends("p", 2);
    await expect(client.close("p", doc)).rejects.toMatchObject({ name: "RecordedFailure" });
    await flushPending();
    expect(fake.checks).toEqual([["p", "close", "match", ""]]);
    expect(storedText("p")).toBe("x");
  });

  it("folds every page a crash left with rows at launch", async () => {
    for (const id of ["a", "b"]) {
      const doc = liveDoc();
      type(doc, id);
      fake.addPage(id, { rows: [{ seq: id === "a" ? 1 : 2, origin: "local", bytes: Y.encodeStateAsUpdate(doc), source: "editor" }] });
    }
    fake.addPage("clean");
    await expect(client.recover()).resolves.toBe(2);
    expect(fake.checks).toEqual([
      ["a", "launch", "recovered", ""],
      ["b", "launch", "recovered", ""],
    ]);
    expect(storedText("a")).toBe("a");
  });
});

describe("writes and reads without an editor", () => {
  it("writes the whole state as the first row of a page without content, which makes it the snapshot", async () => {
    fake.addPage("new", { content: false, snapshot: null });
    const doc = liveDoc();
    type(doc, "fresh");
    const state = Y.encodeStateAsUpdate(doc);
    await expect(client.write("new", null, state, "fetch", "remote", { first: true })).resolves.toEqual({ outcome: "appended", version: 2 });
    const call = appends()[0]!.detail as { first: boolean; source: string; rows: { bytes: Uint8Array }[] };
    expect(call).toMatchObject({ first: true, source: "fetch" });
    expect(call.rows[0]!.bytes).toEqual(state);
    expect(fake.pages.get("new")!.snapshot).toEqual(state);
    expect(localLanded).toEqual([]);
  });

  it("writes only what next holds beyond base, and folds it 2 s later", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    type(doc, "base");
    const base = Y.encodeStateAsUpdate(doc);
    await client.write("p", null, base, "fetch", "remote", { first: true });
    type(doc, " more");
    await client.write("p", base, Y.encodeStateAsUpdate(doc), "image-meta", "local");
    expect(localLanded).toEqual(["p"]);
    expect(storedText("p")).toBe("base more");
    const rows = fake.pages.get("p")!.rows;
    expect(rows[1]!.bytes.length).toBeLessThan(Y.encodeStateAsUpdate(doc).length);
    await vi.advanceTimersByTimeAsync(2_000);
    await client.settle("p");
    expect(fake.pages.get("p")!.rows).toHaveLength(0);
  });

  // A writer that found no live document writes to the store; the page may open from a read made
  // before the write landed.
  async function openAround(when: "before" | "during" | "never") {
    fake.addPage("p");
    const other = liveDoc(22);
    type(other, "base");
    await client.write("p", null, Y.encodeStateAsUpdate(other), "fetch", "remote", { first: true });
    const read = await client.read("p", { hold: true });
    const doc = liveDoc();
    Y.applyUpdate(doc, read.state!);
    const base = Y.encodeStateAsUpdate(other);
    type(other, "from the cloud");
    const write = () => client.write("p", base, Y.encodeStateAsUpdate(other), "cloud-log", "remote");
    if (when === "before") await write();
    const written = when === "during" ? write() : null;
    client.observe("p", doc, read.landed);
    await written;
    return doc;
  }

  it.each(["before", "during"] as const)("gives a page opened from an earlier read a write that landed %s its opening", async (when) => {
    const doc = await openAround(when);
    await vi.waitFor(() => expect(textOf(Y.encodeStateAsUpdate(doc))).toBe(storedText("p")));
    expect(storedText("p")).toContain("from the cloud");
  });

  it("reads a page once when nothing was written to it between its read and its opening", async () => {
    const doc = await openAround("never");
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls.filter((call) => call.command === "read")).toHaveLength(1);
    expect(textOf(Y.encodeStateAsUpdate(doc))).toBe(storedText("p"));
  });

  it("reads a page merged with its rows, with the hold flag", async () => {
    fake.addPage("p");
    const doc = liveDoc();
    client.observe("p", doc);
    type(doc, "one");
    await client.foldNow("p");
    type(doc, "two");
    await client.commit("p");
    const read = await client.read("p", { hold: true });
    expect(read).toMatchObject({ status: "content", rows: 1, meta: { title: "T" } });
    expect(textOf(read.state!)).toBe("onetwo");
    expect(fake.calls.find((call) => call.command === "read")!.detail).toEqual({ hold: true });
    await expect(client.read("none")).resolves.toMatchObject({ status: "no-document", state: null });
  });
});
