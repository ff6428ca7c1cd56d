// The slash menu's blocks: what each inserts and how a typed query finds it.
import type { ChainedCommands, Editor, Range } from "@tiptap/core";
import { EditorState, TextSelection } from "@tiptap/pm/state";
import { turnInto } from "./features/menus/turnInto";
import type { BlockType } from "./turnIntoTypes";

export interface SlashItem {
  title: string;
  subtitle: string;
  keywords: string[];
  run: (editor: Editor, range: Range) => void;
}

export interface SlashRequests {
  onRequestImage?: () => void;
  onRequestLink?: () => void;
}

/** Every item first removes the typed "/" and query. */
const at = (editor: Editor, range: Range) => editor.chain().focus().deleteRange(range);

/**
 * Block changes the framework refuses in some places (a heading or quote as a list item's first line)
 * fall back to turning the line into the block, so the choice is never lost with the query.
 */
function blockChange(type: BlockType, change: (chain: ChainedCommands) => ChainedCommands) {
  return (editor: Editor, range: Range) => {
    if (change(editor.can().chain().deleteRange(range)).run()) {
      change(at(editor, range)).run();
      return;
    }
    at(editor, range)
      .command(({ tr }) => {
        const after = EditorState.create({ doc: tr.doc, selection: tr.selection });
        const turned = turnInto(after, type);
        if (!turned) return false;
        turned.steps.forEach((step) => tr.step(step));
        tr.setSelection(TextSelection.create(tr.doc, turned.selection.anchor, turned.selection.head));
        return true;
      })
      .run();
  };
}

export function buildItems(requests: SlashRequests = {}): SlashItem[] {
  return [
    { title: "Text", subtitle: "Plain paragraph", keywords: ["paragraph", "body", "p"], run: (e, r) => at(e, r).setParagraph().run() },
    { title: "Heading 1", subtitle: "Large section heading", keywords: ["h1", "title", "big"], run: blockChange("h1", (c) => c.setHeading({ level: 1 })) },
    { title: "Heading 2", subtitle: "Medium section heading", keywords: ["h2", "subtitle"], run: blockChange("h2", (c) => c.setHeading({ level: 2 })) },
    { title: "Heading 3", subtitle: "Small section heading", keywords: ["h3"], run: blockChange("h3", (c) => c.setHeading({ level: 3 })) },
    { title: "Bullet list", subtitle: "A simple bulleted list", keywords: ["ul", "unordered", "bullets"], run: (e, r) => at(e, r).toggleBulletList().run() },
    { title: "Numbered list", subtitle: "An ordered, numbered list", keywords: ["ol", "ordered", "numbers"], run: (e, r) => at(e, r).toggleOrderedList().run() },
    { title: "Checklist", subtitle: "A to-do list with checkboxes", keywords: ["task", "todo", "checkbox", "check", "tasklist"], run: (e, r) => at(e, r).toggleTaskList().run() },
    { title: "Quote", subtitle: "Capture a quotation", keywords: ["blockquote", "citation"], run: blockChange("quote", (c) => c.toggleBlockquote()) },
    {
      title: "Callout",
      subtitle: "A note, tip, or warning box",
      keywords: ["note", "tip", "warning", "caution", "important", "alert", "admonition", "hint"],
      run: blockChange("callout", (c) => c.wrapIn("callout", { calloutType: "note" })),
    },
    { title: "Code block", subtitle: "A fenced code snippet", keywords: ["pre", "fenced", "snippet"], run: blockChange("code", (c) => c.toggleCodeBlock()) },
    {
      title: "Table",
      subtitle: "Insert a 3×3 table",
      keywords: ["grid", "rows", "columns", "spreadsheet"],
      run: (e, r) => at(e, r).insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run(),
    },
    { title: "Divider", subtitle: "A horizontal rule", keywords: ["hr", "separator", "line", "rule"], run: (e, r) => at(e, r).setHorizontalRule().run() },
    {
      title: "Image",
      subtitle: "Upload from your computer",
      keywords: ["picture", "photo", "upload"],
      run: (e, r) => {
        at(e, r).run();
        requests.onRequestImage?.();
      },
    },
    {
      title: "Link",
      subtitle: "Add a link to a web page",
      keywords: ["url", "href", "anchor"],
      run: (e, r) => {
        at(e, r).run();
        requests.onRequestLink?.();
      },
    },
    {
      title: "Mention document",
      subtitle: "Link to another document",
      keywords: ["mention", "doc", "reference", "internal", "link", "@"],
      run: (e, r) => at(e, r).insertContent("@").run(),
    },
    {
      title: "Placeholder",
      subtitle: "Faded prompt text, fills in when typed",
      keywords: ["prompt", "template", "fill", "hint"],
      run: (e, r) => at(e, r).insertPlaceholderBlock().run(),
    },
  ];
}

export function filterItems(items: SlashItem[], query: string): SlashItem[] {
  const q = query.trim().toLowerCase();
  if (!q) return items;
  return items.filter((item) => item.title.toLowerCase().includes(q) || item.keywords.some((k) => k.includes(q)));
}

export const NO_MATCH = "No matching blocks";
