// @vitest-environment happy-dom
// Opening a workspace of 10,000 pages: building the tree from the flat list and flattening the
// rows the sidebar draws, against copying and sorting the same rows (the least any tree build
// does). And opening a page of about 1 MB: its Yjs state into the editor's document.
// Run: npx vitest bench --run bench/
import { bench, describe } from "vitest";
import * as Y from "yjs";
import { getSchema } from "@tiptap/core";
import { Node as PMNode } from "@tiptap/pm/model";
import { prosemirrorToYXmlFragment, yXmlFragmentToProseMirrorRootNode } from "@tiptap/y-tiptap";
import { buildTree, flattenTree, type DocNode } from "../src/vault/pageTree";
import { headlessExtensions } from "../src/editor/schema";

function workspace(size: number): DocNode[] {
  const pages: DocNode[] = [];
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let index = 0; index < size; index++) {
    // A realistic shape: a tenth at the top level, the rest under an earlier page.
    const parent = index < size / 10 ? null : pages[Math.floor(random() * index)]!.id;
    pages.push({
      id: `01J${String(index).padStart(23, "0")}`,
      title: `Page ${index}`,
      icon: null,
      iconSymbol: null,
      parent_id: parent,
      order: random() * 1000,
      onlineOnly: false,
      offlineAvailable: false,
    });
  }
  return pages;
}

const pages = workspace(10_000);
const everyParent = new Set(pages.map((page) => page.parent_id).filter((id): id is string => id !== null));

describe("open a workspace of 10,000 pages", () => {
  bench("baseline: copy and sort the rows", () => {
    pages.map((page) => ({ ...page })).sort((a, b) => a.order - b.order);
  });
  bench("build the tree and flatten the top level", () => {
    flattenTree(buildTree(pages), new Set());
  });
  bench("build the tree and flatten it fully expanded", () => {
    flattenTree(buildTree(pages), everyParent);
  });
});

const schema = getSchema(headlessExtensions());
function bigPage(): Uint8Array {
  const paragraphs = [];
  const line = "A line of text in a long page, with enough words to look like writing. ";
  while (paragraphs.length * line.length * 2 < 1_000_000) {
    paragraphs.push({ type: "paragraph", attrs: { dir: "auto" }, content: [{ type: "text", text: line + line }] });
  }
  const node = PMNode.fromJSON(schema, { type: "doc", content: paragraphs });
  const ydoc = new Y.Doc();
  prosemirrorToYXmlFragment(node, ydoc.getXmlFragment("default"));
  return Y.encodeStateAsUpdate(ydoc);
}
const state = bigPage();

describe("open a 1 MB page", () => {
  bench("baseline: apply the Yjs state", () => {
    Y.applyUpdate(new Y.Doc(), state);
  });
  bench("apply the state and build the editor document", () => {
    const ydoc = new Y.Doc();
    Y.applyUpdate(ydoc, state);
    yXmlFragmentToProseMirrorRootNode(ydoc.getXmlFragment("default"), schema);
  });
});
