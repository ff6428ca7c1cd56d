// The content log's heavy operations, as the document worker runs them, against the bare Yjs
// work they cannot avoid. Run: cd web && npx vitest bench --run bench/
import { bench, describe } from "vitest";
import * as Y from "yjs";
import { foldDoc, mergeState, YJS_FIELD } from "../src/worker/compare";

const SENTENCE = "The café opens at nine; \u0645\u06CC\u200C\u0631\u0648\u0645 \u0628\u0647 \u062E\u0627\u0646\u0647\u200C\u0647\u0627 and back again. ";

// A page of about 1 MB of text in 2,000 paragraphs, and 200 typed rows on top of it.
function largePage(): { snapshot: Uint8Array; rows: Uint8Array[] } {
  const doc = new Y.Doc();
  doc.clientID = 1;
  const fragment = doc.getXmlFragment(YJS_FIELD);
  const paragraphText = SENTENCE.repeat(Math.ceil(512 / SENTENCE.length));
  doc.transact(() => {
    for (let index = 0; index < 2_000; index++) {
      const paragraph = new Y.XmlElement("paragraph");
      paragraph.insert(0, [new Y.XmlText(paragraphText)]);
      fragment.push([paragraph]);
    }
  });
  const snapshot = Y.encodeStateAsUpdate(doc);
  const rows: Uint8Array[] = [];
  doc.on("update", (update: Uint8Array) => rows.push(update));
  const last = fragment.get(fragment.length - 1) as Y.XmlElement;
  const text = last.get(0) as Y.XmlText;
  for (let index = 0; index < 200; index++) text.insert(text.length, "x");
  doc.destroy();
  return { snapshot, rows };
}

// 10,000 single-character edits, one update each, as typing leaves them in the log.
function typedUpdates(): Uint8Array[] {
  const doc = new Y.Doc();
  doc.clientID = 2;
  const text = new Y.XmlText();
  const paragraph = new Y.XmlElement("paragraph");
  paragraph.insert(0, [text]);
  doc.getXmlFragment(YJS_FIELD).push([paragraph]);
  const updates: Uint8Array[] = [Y.encodeStateAsUpdate(doc)];
  doc.on("update", (update: Uint8Array) => updates.push(update));
  for (let index = 0; index < 10_000; index++) text.insert(text.length, String.fromCharCode(97 + (index % 26)));
  doc.destroy();
  return updates;
}

const page = largePage();
const typed = typedUpdates();
console.log(`page: ${(page.snapshot.length / 1e6).toFixed(2)} MB snapshot, ${page.rows.length} rows; typed: ${typed.length} updates`);

describe("fold of a 1 MB page with 200 rows", () => {
  bench("foldDoc with search text", () => {
    foldDoc(page.snapshot, page.rows, true);
  });
  bench("baseline: load the snapshot and the rows, encode the state", () => {
    const doc = new Y.Doc();
    doc.transact(() => {
      Y.applyUpdate(doc, page.snapshot);
      for (const row of page.rows) Y.applyUpdate(doc, row);
    });
    Y.encodeStateAsUpdate(doc);
    doc.destroy();
  });
});

describe("merge of 10,000 small updates", () => {
  bench("mergeState", () => {
    mergeState(null, typed);
  }, { iterations: 5 });
  bench("baseline: apply each update in its own transaction", () => {
    const doc = new Y.Doc();
    for (const update of typed) Y.applyUpdate(doc, update);
    Y.encodeStateAsUpdate(doc);
    doc.destroy();
  }, { iterations: 5 });
});
