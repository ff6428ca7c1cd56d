// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import type { Share } from "../commands/records";
import { buildTree, type DocNode } from "../vault/pageTree";
import { ShareMoveDialogHost } from "./ShareDialogs";
import { askShareMove, resetQuestionsForTests } from "./questions";
import { sharedDropRules, sharedWithMeRows } from "./SharedWithMe";
import { projectDrop, subtreeIds } from "../tree/drop";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const share = (rootId: string, space: string, fields: Partial<Share> = {}): Share => ({
  rootId,
  space,
  spaceCloud: `cloud-${space}`,
  ownerId: "owner",
  ownerName: "Olga",
  ownerEmail: "o@x.co",
  role: "view",
  title: `${rootId} stored`,
  sharedAt: null,
  ending: null,
  endingUnsent: false,
  ...fields,
});
const doc = (id: string, parent: string | null): DocNode => ({ id, title: id.toUpperCase(), icon: null, iconSymbol: null, parent_id: parent, order: 0, onlineOnly: false, offlineAvailable: false });

describe("shared with me", () => {
  const tree = buildTree([doc("r1", null), doc("c1", "r1"), doc("g1", "c1"), doc("r2", "c1")]);
  const state = {
    shares: [share("r1", "s1", { role: "edit" }), share("r2", "s1"), share("gone", "s2", { ending: "removed" }), share("far", "s3"), share("far", "s3")],
    rootsOfDoc: new Map([["r1", ["r1"]], ["r2", ["r2", "r1"]], ["far", ["far"]]]),
    rootPages: new Map([["far", { id: "far", parentId: null, title: "Far away", icon: "🌍", iconSymbol: null, order: 0 }]]),
    roleOfDoc: new Map<string, "view" | "edit">([["r1", "edit"], ["c1", "edit"]]),
  };

  it("lists live top roots once; an open space's root brings its expanded sub-pages, others stand alone", () => {
    const rows = sharedWithMeRows(state, { space: "s1", tree, expandedIds: new Set(["r1"]) });
    expect(rows.map(({ row, open, role }) => [row.id, row.depth, open, role])).toEqual([
      ["r1", 0, true, "edit"],
      ["c1", 1, true, "edit"],
      ["far", 0, false, null],
    ]);
    expect(rows[2]!.row).toMatchObject({ title: "Far away", icon: "🌍", hasChildren: false });
  });

  it("shows a closed space's root with the stored title when its page is not known here", () => {
    const rows = sharedWithMeRows({ ...state, rootPages: new Map() }, { space: "own", tree: [], expandedIds: new Set() });
    expect(rows.map(({ row }) => [row.id, row.title, row.hasChildren])).toEqual([
      ["r1", "r1 stored", false],
      ["far", "far stored", false],
    ]);
  });
});

describe("dragging among the rows of an open shared space", () => {
  // r (c (g (h)), m) of the open space s1, then the root of another share; rows are 10 px high.
  const pages = [doc("r", null), doc("c", "r"), doc("g", "c"), doc("h", "g"), doc("m", "r")];
  const rows = sharedWithMeRows(
    {
      shares: [share("r", "s1", { role: "edit" }), share("far", "s2", { role: "edit" })],
      rootsOfDoc: new Map([["r", ["r"]], ["far", ["far"]]]),
      rootPages: new Map(),
      roleOfDoc: new Map<string, "view" | "edit">([["r", "edit"], ["c", "edit"], ["g", "view"], ["h", "view"], ["m", "edit"], ["far", "edit"]]),
    },
    { space: "s1", tree: buildTree(pages), expandedIds: new Set(["r", "c", "g"]) },
  );
  const rules = sharedDropRules(rows, (id) => id === "m" || id === "g");
  const at = (x: number, y: number) =>
    projectDrop({ items: rows.map(({ row }) => row), refused: subtreeIds(pages, "m"), closed: rules.closed, topLevel: false, x, y, rowHeight: 10 });

  it("lays out the fixture as expected", () => expect(rows.map(({ row }) => `${row.id}${row.depth}`).join(" ")).toBe("r0 c1 g2 h3 m1 far0"));

  it("drags only pages below a root that the user made and may edit", () => {
    expect(["r", "c", "g", "m", "far"].filter(rules.mayDrag)).toEqual(["m"]);
  });

  it.each([
    ["the middle of an editable page: inside it", 0, 15, { kind: "inside", parentId: "c", row: 1 }],
    ["the middle of a view-only page: nothing", 0, 25, null],
    ["the middle of another space's root: nothing", 0, 55, null],
    ["above the first row, which would be the top level: nothing", 0, -3, null],
    ["below the rows: nothing", 0, 99, null],
    ["after the last page, far left: the shallowest depth under the root", 0, 48, { kind: "between", gap: 5, depth: 1, parentId: "r", beforeId: null }],
    ["after a view-only page's child, far right: under the nearest editable page", 500, 39, { kind: "between", gap: 4, depth: 2, parentId: "c", beforeId: null }],
  ] as const)("%s", (_name, x, y, expected) => {
    expect(at(x, y)).toEqual(expected);
  });
});

describe("the move question's hosts", () => {
  afterEach(() => resetQuestionsForTests());

  it("draws one question however many hosts are mounted", async () => {
    const box = document.createElement("div");
    document.body.append(box);
    const root = createRoot(box);
    await act(async () =>
      root.render(
        <>
          <ShareMoveDialogHost />
          <ShareMoveDialogHost />
        </>,
      ),
    );
    await act(async () => void askShareMove({ docId: "p", title: "Plan", parentTitle: "Team", gained: [] }));
    expect(document.querySelectorAll('[data-testid="share-move-dialog"]')).toHaveLength(1);
    expect(document.body.textContent).toContain("Share “Plan” too?");
    act(() => root.unmount());
    box.remove();
  });
});
