// The tree changed in place must stay the tree a rebuild from the page list draws, whatever the
// user does in whatever order; a drift shows as a row in the wrong place long after its cause.
import { describe, expect, it } from "vitest";
import { buildTree, descendantIds, flattenTree, nextOrder, PageForest, pathTo, planMove, rowKeeper, type DocNode, type DocTreeNode, type PageChange } from "./pageTree";

/** A small seeded generator, so that a failing sequence can be run again. */
function random(seed: number) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
  return { next, int: (n: number) => Math.floor(next() * n), pick: <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)]! };
}

const page = (id: string, parent: string | null, order: number): DocNode => ({
  id, title: id, icon: null, iconSymbol: null, parent_id: parent, order, onlineOnly: false, offlineAvailable: false,
});

/** Everything a row is drawn from, nested as drawn. */
const drawn = (tree: readonly DocTreeNode[]): unknown =>
  tree.map((node) => [node.id, node.title, node.icon, node.iconSymbol, node.parent_id, node.order, node.onlineOnly, drawn(node.children)]);

const shape = (tree: readonly DocTreeNode[]): string =>
  tree.map((node) => (node.children.length ? `${node.id}(${shape(node.children)})` : node.id)).join(" ");

type Step = { name: string; documents: DocNode[]; change: PageChange };

/** One user action on the list as the store makes it, or null when it has nothing to act on. */
function step(rng: ReturnType<typeof random>, documents: DocNode[], pages: PageForest, trashed: DocNode[], made: () => string, wild: boolean): Step | null {
  const live = documents.map((doc) => doc.id);
  const any = () => rng.pick(live);
  const roll = rng.int(20);
  if (roll < 3) {
    if (!live.length) return null;
    const id = any();
    const renamed = { ...documents.find((doc) => doc.id === id)!, title: `t${rng.int(1000)}`, icon: rng.next() < 0.5 ? "🌱" : null };
    return { name: "rename", documents: documents.map((doc) => (doc.id === id ? renamed : doc)), change: { changed: [renamed] } };
  }
  if (roll < 7) {
    if (!live.length) return null;
    const id = any();
    const parent = rng.next() < 0.3 ? null : any();
    const siblings = pages.childrenOf(parent);
    const before = rng.next() < 0.3 || !siblings.length ? null : rng.pick(siblings).id;
    const plan = planMove(documents, id, parent, before, pages);
    if (!plan?.length) return null;
    const byId = new Map(plan.map((placed) => [placed.id, placed]));
    const moved = new Map(documents.filter((doc) => byId.has(doc.id)).map((doc) => [doc.id, { ...doc, ...byId.get(doc.id)! }]));
    return { name: "move", documents: documents.map((doc) => moved.get(doc.id) ?? doc), change: { changed: moved.values() } };
  }
  if (roll < 10) {
    const parent = rng.next() < 0.3 || !live.length ? null : any();
    // Now and then an order a sibling has already: the list order settles the tie.
    const siblings = pages.childrenOf(parent);
    const order = siblings.length && rng.next() < 0.4 ? rng.pick(siblings).order : nextOrder(documents, parent);
    const node = page(made(), parent, order);
    return { name: "create", documents: [...documents, node], change: { added: [node] } };
  }
  if (roll < 12) {
    if (!live.length) return null;
    const id = any();
    const removed = new Set([id, ...pages.descendantIds(id)]);
    trashed.push(...documents.filter((doc) => removed.has(doc.id)));
    return { name: "trash a subtree", documents: documents.filter((doc) => !removed.has(doc.id)), change: { removed } };
  }
  if (roll < 14) {
    if (!live.length) return null;
    const id = any();
    const gone = documents.find((doc) => doc.id === id)!;
    let order = nextOrder(documents.filter((doc) => doc.parent_id !== id && doc.id !== id), gone.parent_id);
    const lifted = documents.filter((doc) => doc.parent_id === id).map((doc) => ({ ...doc, parent_id: gone.parent_id, order: order++ }));
    const moved = new Map(lifted.map((doc) => [doc.id, doc]));
    trashed.push(gone);
    return {
      name: "trash keeping sub-pages",
      documents: documents.filter((doc) => doc.id !== id).map((doc) => moved.get(doc.id) ?? doc),
      change: { changed: lifted, removed: new Set([id]) },
    };
  }
  if (roll < 16) {
    if (!trashed.length) return null;
    // Back under its parent when that is live, else at the top level, as a restore plans it.
    const back = trashed.splice(rng.int(trashed.length), 1)[0]!;
    const parent = back.parent_id !== null && live.includes(back.parent_id) ? back.parent_id : null;
    const node = { ...back, parent_id: parent, order: nextOrder(documents, parent) };
    return { name: "restore", documents: [...documents, node], change: { added: [node] } };
  }
  // A row written as it stands (another device's change): an order a sibling has too; when wild,
  // a parent below the page (a loop) or one that is not live. The tree draws each as a rebuild
  // does, and keeps doing so for the changes after it.
  if (!live.length) return null;
  const id = any();
  const below = [...pages.descendantIds(id)];
  const outside = live.filter((other) => other !== id && !below.includes(other));
  const parent =
    wild && roll === 19 ? `gone${rng.int(3)}` : wild && below.length && rng.next() < 0.3 ? rng.pick(below) : rng.next() < 0.2 || !outside.length ? null : rng.pick(outside);
  const siblings = pages.childrenOf(parent);
  const order = siblings.length ? rng.pick(siblings).order : rng.int(3);
  const row = { ...documents.find((doc) => doc.id === id)!, parent_id: parent, order };
  return { name: "row written", documents: documents.map((doc) => (doc.id === id ? row : doc)), change: { changed: [row] } };
}

function start(shape: string, rng: ReturnType<typeof random>, size: number): DocNode[] {
  const list: DocNode[] = [];
  for (let n = 0; n < size; n++) {
    const parent = n === 0 ? null : shape === "flat" ? null : shape === "chain" ? `p${n - 1}` : rng.next() < 0.2 ? null : `p${rng.int(n)}`;
    list.push(page(`p${n}`, parent, shape === "ties" ? rng.int(3) : n + 1));
  }
  return list;
}

describe("the tree changed in place", () => {
  it.each([
    ["a random forest", "random", 1, false],
    ["another random forest", "random", 7, false],
    ["a flat list", "flat", 3, false],
    ["a deep chain", "chain", 5, false],
    ["sibling orders full of ties", "ties", 11, false],
    ["a random forest, rows written with loops and missing parents", "random", 23, true],
    ["ties, rows written with loops and missing parents", "ties", 29, true],
  ])("stays the rebuilt tree through random changes: %s", (_name, shape, seed, wild) => {
    const rng = random(seed);
    let documents = start(shape, rng, 40);
    let pages = PageForest.build(documents);
    const trashed: DocNode[] = [];
    let made = 0;
    const history: string[] = [];
    for (let n = 0; n < 300; n++) {
      const next = step(rng, documents, pages, trashed, () => `m${made++}`, wild);
      if (!next) continue;
      history.push(next.name);
      documents = next.documents;
      pages = pages.apply(next.change, documents);
      const rebuilt = buildTree(documents);
      const where = `after ${history.slice(-4).join(", ")} (step ${n})`;
      expect(drawn(pages.roots), where).toEqual(drawn(rebuilt));
      // The indexes follow the tree: each page's path and subtree as the rebuilt tree has them.
      if (!documents.length) continue;
      const id = rng.pick(documents).id;
      expect(pages.pathTo(id).map((node) => node.id), where).toEqual(pathTo(rebuilt, id).map((node) => node.id));
      expect([...pages.descendantIds(id)].sort(), where).toEqual([...descendantIds(rebuilt, id)].sort());
      // The list's own row, as the list holds it after the change (the last row of an id listed twice).
      expect(pages.row(id), where).toBe(new Map(documents.map((doc) => [doc.id, doc])).get(id));
      expect(pages.size, where).toBe(new Set(documents.map((doc) => doc.id)).size);
    }
    expect(history.length).toBeGreaterThan(200);
  });

  it.each<[string, DocNode[], boolean]>([
    ["a list of distinct ids", [page("a", null, 1), page("b", "a", 1), page("c", null, 2)], true],
    ["a list with an id twice (changes rebuild)", [page("a", null, 1), page("b", "a", 1), page("a", null, 3), page("c", null, 2)], false],
  ])("finds each row of a tree just made, and after a change, as the list holds it: %s", (_name, documents, inPlace) => {
    const lastRow = (list: readonly DocNode[], id: string) => new Map(list.map((doc) => [doc.id, doc])).get(id);
    const pages = PageForest.build(documents);
    for (const id of ["a", "b", "c", "unknown"]) expect(pages.row(id)).toBe(lastRow(documents, id));
    const renamed = { ...documents[1]!, title: "B" };
    const after = documents.map((doc) => (doc === documents[1] ? renamed : doc));
    const added = page("d", "c", 1);
    const changedList = [added, ...after];
    const changed = pages.apply({ changed: [renamed], added: [added] }, changedList);
    // Changed in place, both handles share the tree after the change; neither finds rows by the
    // places from before it.
    for (const handle of inPlace ? [changed, pages] : [changed]) {
      for (const id of ["a", "b", "c", "d"]) expect(handle.row(id)).toBe(lastRow(changedList, id));
    }
  });

  it("writes rows over the list where they stand, through appends and removals", () => {
    let documents = [page("a", null, 1), page("b", "a", 1), page("c", null, 2)];
    let pages = PageForest.build(documents);
    const rewrite = (id: string, title: string) => {
      const row = { ...pages.row(id)!, title };
      const next = pages.withRows(new Map([[id, row]]));
      expect(next).toEqual(documents.map((doc) => (doc.id === id ? row : doc)));
      pages = pages.apply({ changed: [row] }, next);
      documents = next;
    };
    rewrite("b", "B");
    const added = page("d", "c", 1);
    documents = [...documents, added];
    pages = pages.apply({ added: [added] }, documents);
    rewrite("d", "D");
    rewrite("a", "A");
    const removed = new Set(["b", "unknown"]);
    const left = pages.withoutRows(removed);
    expect(left).toEqual(documents.filter((doc) => doc.id !== "b"));
    documents = left;
    pages = pages.apply({ removed }, documents);
    rewrite("c", "C");
    for (const doc of documents) expect(pages.row(doc.id)).toBe(doc);
    expect(documents.map((doc) => doc.title)).toEqual(["A", "C", "D"]);
    // Removed again with the indexes no longer known, the list is read.
    expect(pages.withoutRows(new Set(["a", "d"])).map((doc) => doc.id)).toEqual(["c"]);
  });

  // a(b(c)) d, then one change the in-place rules leave to a rebuild.
  const base = [page("a", null, 1), page("b", "a", 1), page("c", "b", 1), page("d", null, 2)];
  const written = (id: string, parent: string | null) => base.map((doc) => (doc.id === id ? { ...doc, parent_id: parent } : doc));
  it.each<[string, PageChange, DocNode[], string]>([
    ["a row written under its own child (a loop)", { changed: [{ ...base[0]!, parent_id: "c" }] }, written("a", "c"), "a(b(c)) d"],
    ["a row written under a page not live", { changed: [{ ...base[1]!, parent_id: "gone" }] }, written("b", "gone"), "a b(c) d"],
    ["a trashed page whose child stays", { removed: new Set(["b"]) }, base.filter((doc) => doc.id !== "b"), "a c d"],
    ["a page added under a page not live", { added: [page("e", "gone", 1)] }, [...base, page("e", "gone", 1)], "a(b(c)) e d"],
    ["a page added twice", { added: [page("d", null, 0)] }, [...base, page("d", null, 0)], "a(b(c)) d"],
  ])("draws %s as a rebuild does", (_name, change, documents, expected) => {
    const pages = PageForest.build(base).apply(change, documents);
    expect(shape(pages.roots)).toBe(expected);
    expect(drawn(pages.roots)).toEqual(drawn(buildTree(documents)));
    // Drawn away from its stored parent, a page moves by the rebuild's rule from then on too.
    const moved = documents.map((doc) => (doc.id === "d" ? { ...doc, parent_id: "c" } : doc));
    const later = pages.apply({ changed: [moved.find((doc) => doc.id === "d")!] }, moved);
    expect(drawn(later.roots)).toEqual(drawn(buildTree(moved)));
    // The missing parent comes back (restored, or synced from elsewhere): its pages go under it.
    const back = [...moved, page("gone", null, 0)];
    expect(drawn(later.apply({ added: [back.at(-1)!] }, back).roots)).toEqual(drawn(buildTree(back)));
  });

  it("leaves the row objects of rows drawn as before, so only changed rows redraw", () => {
    const documents = [page("a", null, 1), page("b", "a", 1), page("c", "a", 2), page("d", null, 2)];
    const keep = rowKeeper();
    const expanded = new Set(["a"]);
    const pages = PageForest.build(documents);
    const before = keep(pages.roots, expanded);
    const renamed = { ...documents[2]!, title: "C" };
    const after = keep(pages.apply({ changed: [renamed] }, documents.map((doc) => (doc.id === "c" ? renamed : doc))).roots, expanded);
    expect(after.map((row) => row.title)).toEqual(["a", "b", "C", "d"]);
    expect(after.map((row, index) => row === before[index])).toEqual([true, true, false, true]);
    expect(after).toEqual(flattenTree(buildTree(documents.map((doc) => (doc.id === "c" ? renamed : doc))), expanded));
  });
});
