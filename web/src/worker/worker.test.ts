import { describe, expect, it } from "vitest";
import * as Y from "yjs";
import { buildDoc, foldDoc, logLacks, mergeState, repairUpdate, sameDocument, searchTextFromState, textOf, writerDiff, YJS_FIELD } from "./compare";
import { runRequest, type WorkerRequest } from "./operations";
import { startWorker, type WorkerPort } from "./startWorker";
import { foldForIndex } from "../search/fold";

// A page written as paragraphs of text, by one client, one update per paragraph.
function page(client: number, ...paragraphs: string[]): { doc: Y.Doc; updates: Uint8Array[] } {
  const doc = new Y.Doc();
  doc.clientID = client;
  const updates: Uint8Array[] = [];
  doc.on("update", (update: Uint8Array) => updates.push(update));
  for (const text of paragraphs) {
    const paragraph = new Y.XmlElement("paragraph");
    paragraph.insert(0, [new Y.XmlText(text)]);
    doc.getXmlFragment(YJS_FIELD).push([paragraph]);
  }
  return { doc, updates };
}

const stateOf = (doc: Y.Doc) => Y.encodeStateAsUpdate(doc);

describe("merge and fold", () => {
  it("merges a snapshot with rows, and answers the snapshot itself without rows", () => {
    const { doc, updates } = page(1, "one", "two", "three");
    const merged = mergeState(updates[0]!, updates.slice(1));
    expect(textOf(merged)).toBe("onetwothree");
    expect(mergeState(updates[0]!, [])).toBe(updates[0]);
    expect(textOf(mergeState(null, []))).toBe("");
    expect(sameDocument(merged, stateOf(doc)).same).toBe(true);
  });

  it("folds rows into a state with its search text, and with no rows folds nothing", () => {
    const { updates } = page(1, "Café  au lait", "second line");
    const folded = foldDoc(updates[0]!, updates.slice(1), true);
    expect(folded.text).toBe("Café au lait\nsecond line");
    expect(folded.fold).toBe(foldForIndex("Café au lait\nsecond line"));
    expect(textOf(folded.state!)).toBe("Café  au laitsecond line");
    expect(Y.decodeSnapshot(folded.log).sv.get(1)).toBeGreaterThan(0);

    const none = foldDoc(updates[0]!, [], true);
    expect(none).toMatchObject({ state: null, text: null, fold: null });
    expect(none.log.length).toBeGreaterThan(0);
    expect(foldDoc(updates[0]!, updates.slice(1), false)).toMatchObject({ text: null, fold: null });
  });

  it("sets aside a row that does not decode and keeps the rest", () => {
    const { updates } = page(1, "kept", "also kept");
    const setAside: { index: number; error: string }[] = [];
    const doc = buildDoc([updates[0]!, Uint8Array.of(0xff, 0xff, 0xff), null, new Uint8Array(0), updates[1]!], setAside);
    expect(doc.getXmlFragment(YJS_FIELD).toString()).toContain("also kept");
    expect(setAside.map((entry) => entry.index)).toEqual([1]);
    doc.destroy();

    const folded = foldDoc(updates[0]!, [Uint8Array.of(0xff, 0xff, 0xff), updates[1]!], true);
    expect(folded.setAside.map((entry) => entry.index)).toEqual([1]);
    expect(folded.text).toBe("kept\nalso kept");
    // A damaged snapshot is never replaced by a fold of the rows alone.
    expect(foldDoc(Uint8Array.of(0xff, 0xff, 0xff), updates, true)).toMatchObject({ state: null, setAside: [{ index: 0 }] });
  });

  it("diffs what next holds beyond base", () => {
    const { doc, updates } = page(1, "a", "b");
    const base = updates[0]!;
    const diff = writerDiff(base, stateOf(doc));
    expect(textOf(mergeState(base, [diff]))).toBe("ab");
    expect(Y.parseUpdateMeta(diff).from.get(1)).toBeGreaterThan(0);
    const next = stateOf(doc);
    expect(writerDiff(null, next)).toBe(next);
    expect(writerDiff(new Uint8Array(0), next)).toBe(next);
  });

  it("builds the search text of a state", () => {
    const { doc } = page(3, "first", "", "second");
    expect(searchTextFromState(stateOf(doc))).toBe("first\nsecond");
  });
});

describe("lacks, repair and comparison", () => {
  it("finds nothing lacking against the log of the same document", () => {
    const { doc } = page(7, "same");
    expect(logLacks(doc, Y.encodeSnapshot(Y.snapshot(doc)))).toEqual({ lacks: false, detail: "" });
  });

  it("names the clocks the log lacks, and credits pending updates that follow on", () => {
    const doc = new Y.Doc();
    doc.clientID = 7;
    const text = doc.getText("t");
    text.insert(0, "0123456789");
    const log = Y.encodeSnapshot(Y.snapshot(doc));
    const pending: Uint8Array[] = [];
    doc.on("update", (update: Uint8Array) => pending.push(update));
    text.insert(10, "ab");
    expect(logLacks(doc, log)).toEqual({ lacks: true, detail: "7:10<12" });
    expect(logLacks(doc, log, pending).lacks).toBe(false);
    // A pending update that starts above the log's clock leaves the gap reported.
    text.insert(12, "c");
    expect(logLacks(doc, log, pending.slice(1)).detail).toBe("7:10<13");
  });

  it("names deletions the log lacks, and repairs the log with one update", () => {
    const doc = new Y.Doc();
    doc.clientID = 5;
    doc.getText("t").insert(0, "hello world");
    const log = Y.encodeSnapshot(Y.snapshot(doc));
    const stored = Y.encodeStateAsUpdate(doc);
    doc.getText("t").delete(0, 6);
    expect(logLacks(doc, log).detail).toBe("delete 5:[0,6)");
    const repaired = mergeState(stored, [repairUpdate(doc, log)]);
    const after = buildDoc([repaired]);
    expect(after.getText("t").toString()).toBe("world");
    after.destroy();
  });

  it("compares documents", () => {
    const first = page(1, "one").doc;
    const second = page(2, "two").doc;
    const comparison = sameDocument(stateOf(first), stateOf(second));
    expect(comparison.same).toBe(false);
    expect(comparison.detail).toMatch(/^clocks\/deletions differ \(first lacks: 2:0<\d+; second lacks: 1:0<\d+\)$/);
    expect(sameDocument(stateOf(first), stateOf(first))).toEqual({ same: true, detail: "" });
  });
});

describe("the worker protocol", () => {
  // A worker port that runs the worker's own handler, answering on a later task like a real one.
  function directWorker(): WorkerPort & { posted: unknown[] } {
    const listeners: { message: ((event: MessageEvent) => void)[]; error: ((event: ErrorEvent) => void)[] } = { message: [], error: [] };
    return {
      posted: [],
      postMessage(message: unknown) {
        this.posted.push(message);
        const { answer } = runRequest(structuredClone(message) as WorkerRequest);
        setTimeout(() => listeners.message.forEach((listener) => listener({ data: answer } as MessageEvent)), 0);
      },
      addEventListener(type: "message" | "error", listener: never) {
        listeners[type].push(listener);
      },
      fail(message: string) {
        listeners.error.forEach((listener) => listener({ message } as ErrorEvent));
      },
    } as WorkerPort & { posted: unknown[] };
  }

  it("answers each operation by id", async () => {
    const port = directWorker();
    const operations = startWorker(() => port);
    const { doc, updates } = page(1, "x", "y");
    const [merged, folded, text, same] = await Promise.all([
      operations.merge(updates[0]!, updates.slice(1)),
      operations.fold(updates[0]!, updates.slice(1), true),
      operations.text(stateOf(doc)),
      operations.same(stateOf(doc), stateOf(doc)),
    ]);
    expect(textOf(merged)).toBe("xy");
    expect(folded.text).toBe("x\ny");
    expect(text).toBe("xy");
    expect(same.same).toBe(true);
    expect(port.posted.map((message) => (message as { id: number }).id)).toEqual([1, 2, 3, 4]);
  });

  it("rejects with the worker's error text, and reports set-aside rows of a merge", async () => {
    const operations = startWorker(directWorker);
    await expect(operations.text(Uint8Array.of(0xff, 0xff))).resolves.toBe("");
    const reported: number[] = [];
    const { updates } = page(1, "x");
    await operations.merge(updates[0]!, [Uint8Array.of(0xff, 0xff, 0xff)], (setAside) => reported.push(...setAside.map((entry) => entry.index)));
    expect(reported).toEqual([1]);
    const answer = runRequest({ id: 9, op: "diff", base: Uint8Array.of(1, 2, 3), next: Uint8Array.of(9) });
    expect(answer.answer).toMatchObject({ id: 9, error: expect.any(String) });
  });

  it("answers an unknown op as a comparison", () => {
    const { doc } = page(1, "x");
    const { answer } = runRequest({ id: 1, op: "other", a: stateOf(doc), b: stateOf(doc) } as unknown as WorkerRequest);
    expect(answer).toEqual({ id: 1, ok: { same: true, detail: "" } });
  });

  it("fails the waiting requests on a worker error, and still serves later ones", async () => {
    const listeners: ((event: MessageEvent) => void)[] = [];
    let failWorker: (message: string) => void = () => {};
    const port: WorkerPort = {
      postMessage: () => {},
      addEventListener: ((type: string, listener: never) => {
        if (type === "message") listeners.push(listener);
        else failWorker = (message) => (listener as (event: ErrorEvent) => void)({ message } as ErrorEvent);
      }) as WorkerPort["addEventListener"],
    };
    const operations = startWorker(() => port);
    const waiting = operations.text(new Uint8Array(0));
    failWorker("boom");
    await expect(waiting).rejects.toThrow("boom");
    const later = operations.text(new Uint8Array(0));
    listeners.forEach((listener) => listener({ data: { id: 99, ok: "ignored" } } as MessageEvent));
    listeners.forEach((listener) => listener({ data: { id: 2, ok: "later" } } as MessageEvent));
    await expect(later).resolves.toBe("later");
  });

  it("works on the page thread when the worker cannot be created", async () => {
    const operations = startWorker(() => {
      throw new Error("no workers here");
    });
    const { doc } = page(1, "x");
    await expect(operations.text(stateOf(doc))).resolves.toBe("x");
  });
});
