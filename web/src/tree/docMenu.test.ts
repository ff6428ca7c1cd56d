import { describe, expect, it } from "vitest";
import {
  DOCUMENT_MENU,
  KEPT_BY_PARENT,
  SIDEBAR_EMPTY_MENU,
  SIDEBAR_ROW_MENU,
  menuRows,
  offlineMenuState,
  type MenuContext,
  type MenuLayout,
  type MenuRow,
  type PageRules,
} from "./docMenu";

const own: PageRules = { mayWrite: () => true, mayMoveOrTrash: () => true, inSharedSpace: () => false };
const viewOnly: PageRules = { mayWrite: () => false, mayMoveOrTrash: () => false, inSharedSpace: () => true };
const editShared: PageRules = { mayWrite: () => true, mayMoveOrTrash: () => false, inSharedSpace: () => true };

/** Rows written as ids with "|" for a divider. */
const shape = (rows: MenuRow[]) => rows.map((row) => (row.kind === "divider" ? "|" : row.id)).join(" ");
const context = (offline: MenuContext["offline"], docId: string | null = "P"): MenuContext => ({ docId, offline });

describe("menuRows", () => {
  it.each<[string, MenuLayout, MenuContext, PageRules, string]>([
    ["own page, signed out: no offline row and no doubled divider", SIDEBAR_ROW_MENU, context("hidden"), own,
      "newInside rename duplicate copyLink moveTo | exportMarkdown copyMarkdown | trash"],
    ["own page, signed in", SIDEBAR_ROW_MENU, context("off"), own,
      "newInside rename duplicate copyLink moveTo | offline | exportMarkdown copyMarkdown | trash"],
    ["view-only shared page", SIDEBAR_ROW_MENU, context("off"), viewOnly,
      "duplicateToMine copyLink | offline | exportMarkdown copyMarkdown | leave"],
    ["editable shared page someone else made", SIDEBAR_ROW_MENU, context("hidden"), editShared,
      "newInside rename duplicateToMine copyLink | exportMarkdown copyMarkdown | leave"],
    ["open page, signed out", DOCUMENT_MENU, context("hidden"), own,
      "copyLink duplicate moveTo | find history information | exportMarkdown copyMarkdown | trash"],
    ["open view-only page", DOCUMENT_MENU, context("hidden"), viewOnly,
      "copyLink duplicateToMine | find history information | exportMarkdown copyMarkdown | leave"],
    ["empty area", SIDEBAR_EMPTY_MENU, context("hidden", null), own, "newDocument"],
    ["leading and trailing dividers fall away", ["divider", "copyLink", "divider", "divider", "trash", "divider"], context("hidden"), viewOnly,
      "copyLink"],
  ])("%s", (_name, layout, menuContext, rules, expected) => {
    expect(shape(menuRows(layout, menuContext, rules))).toBe(expected);
  });

  it("words the offline row by its state, and a parent's keep disables it with a caption", () => {
    const offlineRow = (state: MenuContext["offline"]) => menuRows(["offline"], context(state), own)[0];
    expect(offlineRow("off")).toMatchObject({ label: "Make available offline", disabledCaption: null });
    expect(offlineRow("explicit")).toMatchObject({ label: "Remove from offline", disabledCaption: null });
    expect(offlineRow("inherited")).toMatchObject({ label: "Remove from offline", disabledCaption: KEPT_BY_PARENT });
  });

  it("marks danger rows and shortcuts", () => {
    const rows = menuRows(DOCUMENT_MENU, context("off"), own).filter((row) => row.kind === "item");
    expect(rows.filter((row) => row.danger).map((row) => row.id)).toEqual(["trash"]);
    expect(rows.find((row) => row.id === "find")?.shortcut).toBe("Ctrl+F");
    expect(menuRows(SIDEBAR_EMPTY_MENU, context("hidden", null), own)[0]).toMatchObject({ label: "New document", shortcut: "Ctrl+N" });
  });
});

describe("offlineMenuState", () => {
  const pages = [
    { id: "A", parent_id: null, offlineAvailable: true },
    { id: "B", parent_id: "A", offlineAvailable: false },
    { id: "C", parent_id: null, offlineAvailable: false },
    { id: "L1", parent_id: "L2", offlineAvailable: false },
    { id: "L2", parent_id: "L1", offlineAvailable: false },
  ];
  it.each<[string | null, boolean, string]>([
    [null, true, "hidden"],
    ["A", false, "hidden"],
    ["A", true, "explicit"],
    ["B", true, "inherited"],
    ["C", true, "off"],
    ["L1", true, "off"],
  ])("%s with sync %s is %s", (docId, syncOn, expected) => {
    expect(offlineMenuState(docId, syncOn, pages)).toBe(expected);
  });
});
