// The slash menu's blocks: what each inserts and how a typed query finds it.
import type { Editor, Range } from "@tiptap/core";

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

export function buildItems(requests: SlashRequests = {}): SlashItem[] {
  return [
    { title: "Text", subtitle: "Plain paragraph", keywords: ["paragraph", "body", "p"], run: (e, r) => at(e, r).setParagraph().run() },
    { title: "Heading 1", subtitle: "Large section heading", keywords: ["h1", "title", "big"], run: (e, r) => at(e, r).setHeading({ level: 1 }).run() },
    { title: "Heading 2", subtitle: "Medium section heading", keywords: ["h2", "subtitle"], run: (e, r) => at(e, r).setHeading({ level: 2 }).run() },
    { title: "Heading 3", subtitle: "Small section heading", keywords: ["h3"], run: (e, r) => at(e, r).setHeading({ level: 3 }).run() },
    { title: "Bullet list", subtitle: "A simple bulleted list", keywords: ["ul", "unordered", "bullets"], run: (e, r) => at(e, r).toggleBulletList().run() },
    { title: "Numbered list", subtitle: "An ordered, numbered list", keywords: ["ol", "ordered", "numbers"], run: (e, r) => at(e, r).toggleOrderedList().run() },
    { title: "Checklist", subtitle: "A to-do list with checkboxes", keywords: ["task", "todo", "checkbox", "check", "tasklist"], run: (e, r) => at(e, r).toggleTaskList().run() },
    { title: "Quote", subtitle: "Capture a quotation", keywords: ["blockquote", "citation"], run: (e, r) => at(e, r).toggleBlockquote().run() },
    {
      title: "Callout",
      subtitle: "A note, tip, or warning box",
      keywords: ["note", "tip", "warning", "caution", "important", "alert", "admonition", "hint"],
      run: (e, r) => at(e, r).wrapIn("callout", { calloutType: "note" }).run(),
    },
    { title: "Code block", subtitle: "A fenced code snippet", keywords: ["pre", "fenced", "snippet"], run: (e, r) => at(e, r).toggleCodeBlock().run() },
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
