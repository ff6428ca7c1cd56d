// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Editor } from "@tiptap/core";
import type { EditorState, Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { headlessExtensions } from "../../../schema";
import { caretAt } from "../../../testEditor";
import { useVault } from "../../../../vault/vault";
import type { DocNode } from "../../../../vault/pageTree";
import { classifyMention, type ClassifyInput, type MentionLookup } from "./classify";
import { buildMentionItems, DEFAULT_COUNT } from "./items";
import { findMentionTrigger, mentionTriggerKey, dismissMentionMenu } from "./trigger";
import { caretHomePositions, MentionBehaviour, nextHomes } from "./extension";
import { insertMention } from "./MentionPicker";
import { pillFace } from "./pill";
import { setLookupSourcesForTests, useMentionLookups, whereAre } from "./lookups";

// Pills look their pages up as soon as they are drawn.
beforeEach(() => setLookupSourcesForTests({ local: async () => [], cloud: async () => [], signedIn: () => false, online: () => true }));
afterEach(() => setLookupSourcesForTests(null));

const workspaces = [
  { id: "W1", name: "Home", cloudId: "c1" },
  { id: "W2", name: "Work", cloudId: "c2" },
];
const row = (workspaceId: string, trashed = false) => ({ id: "P", workspaceId, title: "Plans", icon: null, iconSymbol: null, trashed });
const cloudRow = (workspaceCloudId: string, trashed = false) => ({ id: "P", workspaceCloudId, title: "Plans", icon: "🌱", iconSymbol: null, trashed });
const input = (lookup: MentionLookup | undefined, signedIn: boolean | null = true, live = false): ClassifyInput => ({ live, lookup, activeWorkspaceId: "W1", workspaces, signedIn });

describe("classifyMention", () => {
  it.each([
    ["a live page", input(undefined, true, true), "here"],
    ["no lookup yet", input(undefined), "pending"],
    ["a local row in another workspace", input({ local: row("W2") }), "other"],
    ["a local row of an unknown workspace", input({ local: row("W9") }), "pending"],
    ["a local row in the active workspace, not yet live", input({ local: row("W1") }), "pending"],
    ["a trashed local row", input({ local: row("W2", true) }), "trash"],
    ["no local row, signed in state unknown", input({ local: null }, null), "pending"],
    ["no local row while signed out", input({ local: null }, false), "deleted"],
    ["no local row, cloud offline", input({ local: null, cloud: "offline" }), "offline"],
    ["no local row, cloud unknown", input({ local: null, cloud: "unknown" }), "pending"],
    ["no local row, cloud not asked yet", input({ local: null }), "pending"],
    ["no local row, cloud found nothing", input({ local: null, cloud: null }), "deleted"],
    ["a cloud row of another workspace", input({ local: null, cloud: cloudRow("c2") }), "other"],
  ])("%s", (_name, given, kind) => expect(classifyMention(given).kind).toBe(kind));

  it("names the workspace of a trashed page only when it is not the active one", () => {
    expect(classifyMention(input({ local: row("W1", true) }))).toMatchObject({ kind: "trash", workspaceName: null });
    expect(classifyMention(input({ local: null, cloud: cloudRow("c2", true) }))).toMatchObject({ kind: "trash", workspaceName: "Work", icon: "🌱" });
  });
});

const doc = (id: string, title: string, parent: string | null = null): DocNode => ({ id, title, icon: null, iconSymbol: null, parent_id: parent, order: 0, onlineOnly: false, offlineAvailable: true });

describe("buildMentionItems", () => {
  const pages = [doc("A1", "Alpha"), doc("B2", "Beta", "A1"), doc("C3", "Gamma", "B2"), doc("D4", "alphabet"), doc("E5", "Open")];

  it("lists recently used pages first, then the newest, never the open page", () => {
    expect(buildMentionItems(pages, ["C3", "E5", "A1"], "E5", "").map((item) => item.id)).toEqual(["C3", "A1", "D4", "B2"]);
  });

  it("filters by title, recently used first, then by title, with each page's path", () => {
    const items = buildMentionItems(pages, ["D4"], null, " ALPH ");
    expect(items.map((item) => item.title)).toEqual(["alphabet", "Alpha"]);
    expect(buildMentionItems(pages, [], null, "gam")[0]!.path).toBe("Alpha / Beta");
  });

  it("caps an empty query at the default count", () => {
    const many = Array.from({ length: 30 }, (_, index) => doc(`P${String(index).padStart(2, "0")}`, `Page ${index}`));
    expect(buildMentionItems(many, [], null, "")).toHaveLength(DEFAULT_COUNT);
  });
});

const editorWith = (content: string) => new Editor({ extensions: [...headlessExtensions(), MentionBehaviour], content });

describe("the @ trigger", () => {
  it.each([
    ["at the start of a line", "<p>@pla</p>", "@pla", 4, "pla"],
    ["after a space", "<p>see @pl</p>", "see @pl", 7, "pl"],
    ["in a heading", "<h2>@</h2>", "@", 1, ""],
    ["right after a letter", "<p>mail@pl</p>", "mail@pl", 7, null],
    ["with a space in the query", "<p>@pla ns</p>", "@pla ns", 7, null],
    ["in a code block", "<pre><code>@x</code></pre>", "@x", 2, null],
  ])("%s", (_name, html, text, offset, query) => {
    const editor = editorWith(html);
    caretAt(editor, text, offset);
    expect(findMentionTrigger(editor.state)?.query ?? null).toBe(query);
    editor.destroy();
  });

  it("stays closed after Escape until another @ is typed", () => {
    const editor = editorWith("<p>@pl</p>");
    caretAt(editor, "@pl", 3);
    expect(mentionTriggerKey.getState(editor.state)!.active).not.toBeNull();
    editor.view.dispatch(dismissMentionMenu(editor.state));
    editor.commands.insertContent("a");
    expect(mentionTriggerKey.getState(editor.state)!.active).toBeNull();
    editor.commands.insertContent(" @");
    expect(mentionTriggerKey.getState(editor.state)!.active?.query).toBe("");
    editor.destroy();
  });

  it("replaces @ and the query with a pill and a space", () => {
    const editor = editorWith("<p>see @pla</p>");
    caretAt(editor, "see @pla", 8);
    insertMention(editor, findMentionTrigger(editor.state)!, { id: "01J0000000000000000000000A", title: "Plans", icon: null, iconSymbol: null, path: "" });
    expect(editor.getJSON().content![0]!.content).toEqual([
      { type: "text", text: "see " },
      { type: "mention", attrs: { docId: "01J0000000000000000000000A", label: "Plans" } },
      { type: "text", text: " " },
    ]);
    editor.destroy();
  });
});

describe("caret homes", () => {
  it("stand before a pill that starts its line and between adjacent pills", () => {
    const pill = (id: string) => `<a href="nuvel://doc/${id}">${id}</a>`;
    const editor = editorWith(`<p>${pill("A")}${pill("B")} x ${pill("C")}</p>`);
    expect(caretHomePositions(editor.state.doc)).toEqual([1, 2]);
    expect(editor.view.dom.querySelectorAll(".mention-caret-home")).toHaveLength(2);
    editor.destroy();
  });

  // The homes are kept through a change and found again only where it landed; each case must end
  // where finding them over the whole page does.
  const pill = (id: string) => `<a href="nuvel://doc/${id}">${id}</a>`;
  const PAGE = `<p>${pill("A")}${pill("B")} x ${pill("C")}</p><p>one ${pill("D")}</p><ul><li><p>${pill("E")} item</p></li></ul><p>last</p>`;
  it.each<[string, (state: EditorState) => Transaction]>([
    ["typing between two pills", (s) => s.tr.insertText("y", 2)],
    ["typing before a pill that starts its line", (s) => s.tr.insertText("y", 1)],
    ["deleting the text between two pills", (s) => s.tr.delete(3, 6)],
    ["splitting a line right before a pill", (s) => s.tr.split(13)],
    ["joining a line onto one that ends in a pill", (s) => s.tr.join(8)],
    ["deleting a pill", (s) => s.tr.delete(1, 2)],
    ["deleting across blocks", (s) => s.tr.delete(4, 16)],
    ["typing in a list item's text", (s) => s.tr.insertText("y", 19)],
    ["replacing the whole page", (s) => s.tr.replaceWith(0, s.doc.content.size, s.schema.nodes.paragraph!.create(null, s.schema.text("new")))],
  ])("after %s", (_name, change) => {
    const editor = editorWith(PAGE);
    const tr = change(editor.state);
    const before = DecorationSet.create(editor.state.doc, caretHomePositions(editor.state.doc).map((pos) => Decoration.widget(pos, () => document.createElement("span"))));
    const kept = nextHomes(before, tr).find().map((decoration) => decoration.from);
    expect(kept.sort((a, b) => a - b)).toEqual(caretHomePositions(tr.doc));
    editor.destroy();
  });
});

describe("pill face", () => {
  it.each([
    ["here, live title wins", { kind: "here" } as const, { title: "Renamed", icon: "🌱", iconSymbol: null }, "Renamed", "mention-pill", null],
    ["other workspace", { kind: "other", workspaceId: "W2", workspaceName: "Work", title: "Far", icon: null, iconSymbol: null } as const, null, "Far", "mention-pill", "In Work. Click to open it there."],
    ["trash of the active workspace", { kind: "trash", workspaceId: "W1", workspaceName: null, title: "Old", icon: null, iconSymbol: null } as const, null, "Old", "mention-pill", "In Trash"],
    ["deleted", { kind: "deleted" } as const, null, "stored", "mention-pill mention-pill--broken mention-pill--inert", "Deleted"],
    ["offline", { kind: "offline" } as const, null, "stored", "mention-pill mention-pill--inert", "You're offline. Connect to the internet to open it."],
  ])("%s", (_name, where, live, title, classes, tooltip) => {
    expect(pillFace(where, live, "stored")).toMatchObject({ title, classes, tooltip });
  });

  it("falls back to Untitled without any title", () => expect(pillFace({ kind: "pending" }, null, "").title).toBe("Untitled"));
});

describe("whereAre", () => {
  it("asks the local store, then the cloud in chunks while signed in", async () => {
    const asked: string[][] = [];
    useVault.setState({ documents: [doc("LIVE", "Live")], activeWorkspaceId: "W1" });
    setLookupSourcesForTests({
      local: async () => [{ id: "AWAY", workspaceId: "W2", title: "Away", icon: null, iconSymbol: null, trashed: false }],
      cloud: async (ids) => {
        asked.push(ids);
        return [];
      },
      signedIn: () => true,
      online: () => true,
    });
    useMentionLookups.setState({ workspaces });
    const gone = "01J0000000000000000000000A";
    const where = await whereAre(["LIVE", "AWAY", gone], 1000);
    expect([...where].map(([id, value]) => [id, value.kind])).toEqual([["LIVE", "here"], ["AWAY", "other"], [gone, "deleted"]]);
    expect(asked).toEqual([[gone]]);
  });

  it("answers with what is known after the wait, and marks everything offline when the browser is", async () => {
    setLookupSourcesForTests({ local: () => new Promise(() => {}), cloud: async () => [], signedIn: () => true, online: () => false });
    expect((await whereAre(["01J0000000000000000000000B"], 20)).get("01J0000000000000000000000B")!.kind).toBe("pending");
    setLookupSourcesForTests({ local: async () => [], cloud: async () => [], signedIn: () => true, online: () => false });
    expect((await whereAre(["01J0000000000000000000000B"], 1000)).get("01J0000000000000000000000B")!.kind).toBe("offline");
  });
});
