import { describe, expect, it } from "vitest";
import * as Y from "yjs";
import { parseDocLink, rewriteState, rootOrder, walkTree } from "./copyToMine";

const A = "01HAAAAAAAAAAAAAAAAAAAAAAA";
const B = "01HBBBBBBBBBBBBBBBBBBBBBBB";
const OUT = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
const NA = "01HNAAAAAAAAAAAAAAAAAAAAAA";
const NB = "01HNBBBBBBBBBBBBBBBBBBBBBB";
const HASH = "a".repeat(64);

function source(build: (fragment: Y.XmlFragment) => void): Uint8Array {
  const doc = new Y.Doc();
  build(doc.getXmlFragment("default"));
  return Y.encodeStateAsUpdate(doc);
}
function read(state: Uint8Array): Y.XmlFragment {
  const doc = new Y.Doc();
  Y.applyUpdate(doc, state);
  return doc.getXmlFragment("default");
}

describe("copy content", () => {
  it("points links and mentions inside the copy at the copies and leaves others alone", () => {
    const state = source((fragment) => {
      const paragraph = new Y.XmlElement("paragraph");
      const text = new Y.XmlText();
      paragraph.insert(0, [text]);
      const mention = new Y.XmlElement("mention");
      mention.setAttribute("docId", B);
      fragment.insert(0, [paragraph, mention]);
      text.insert(0, "in", { link: { href: `nuvel://doc/${B}#blk1` } });
      text.insert(2, "out", { link: { href: `nuvel://doc/${OUT}` } });
      text.insert(5, "web", { "link--1": { href: `https://app.example.com/doc/${B.toLowerCase()}` } });
    });
    const ids = new Map([
      [A, NA],
      [B, NB],
    ]);
    const copy = read(rewriteState(state, NA, ids).state);
    const [paragraph, mention] = copy.toArray() as Y.XmlElement[];
    const delta = (paragraph.toArray()[0] as Y.XmlText).toDelta() as { attributes: Record<string, { href: string }> }[];
    expect(delta.map((run) => Object.values(run.attributes)[0].href)).toEqual([
      `nuvel://doc/${NB}#blk1`,
      `nuvel://doc/${OUT}`,
      `https://app.example.com/doc/${NB}`,
    ]);
    expect(mention.getAttribute("docId")).toBe(NB);
  });

  it("moves pictures into the new page's folder and counts the ones it cannot reach", () => {
    const state = source((fragment) => {
      const ok = new Y.XmlElement("image");
      for (const [key, value] of Object.entries({ dataRel: `attachments/${A}/p.png`, src: `attachments/${A}/p.png`, hash: HASH })) ok.setAttribute(key, value);
      const big = new Y.XmlElement("image");
      big.setAttribute("localOnly", "tooLarge");
      const bad = new Y.XmlElement("image");
      for (const [key, value] of Object.entries({ dataRel: `attachments/${A}/..`, hash: HASH })) bad.setAttribute(key, value);
      fragment.insert(0, [ok, big, bad]);
    });
    const result = rewriteState(state, NA, new Map([[A, NA]]));
    expect(result.moves).toEqual([{ from: `attachments/${A}/p.png`, to: `attachments/${NA}/p.png`, hash: HASH }]);
    expect(result.unreachable).toBe(2);
    const image = read(result.state).toArray()[0] as Y.XmlElement;
    expect([image.getAttribute("dataRel"), image.getAttribute("src")]).toEqual([`attachments/${NA}/p.png`, `attachments/${NA}/p.png`]);
  });

  it("walks breadth-first with children by order and places the root after the last top-level page", () => {
    const pages = [
      { id: "r", parentId: null, order: 1 },
      { id: "c2", parentId: "r", order: 2 },
      { id: "c1", parentId: "r", order: 1 },
      { id: "g", parentId: "c1", order: 1 },
      { id: "x", parentId: null, order: 9 },
    ];
    expect(walkTree(pages, "r").map((page) => page.id)).toEqual(["r", "c1", "c2", "g"]);
    expect(walkTree(pages, "gone")).toEqual([]);
    expect([rootOrder([]), rootOrder([3, 7.5])]).toEqual([1, 8.5]);
    expect(parseDocLink("nuvel://doc/nope")).toBeNull();
  });
});
