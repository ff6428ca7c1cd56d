// The content format of every page: one list of extensions, used with a view by the editor and
// without one by importers and converters, so both build the identical schema.
import { Extension, Node, mergeAttributes, type AnyExtension } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import Highlight from "@tiptap/extension-highlight";
import Bold from "@tiptap/extension-bold";
import Italic from "@tiptap/extension-italic";
import Strike from "@tiptap/extension-strike";
import Link from "@tiptap/extension-link";
import { OrderedList, TaskItem, TaskList } from "@tiptap/extension-list";
import { Table, TableCell, TableHeader, TableRow } from "@tiptap/extension-table";
import Placeholder from "@tiptap/extension-placeholder";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, type PluginSpec, type Transaction } from "@tiptap/pm/state";
import { AddMarkStep, AttrStep, RemoveMarkStep, ReplaceAroundStep, ReplaceStep, type Step } from "@tiptap/pm/transform";
import { ySyncPluginKey } from "@tiptap/y-tiptap";
import type * as Y from "yjs";
import { BlockId, BlockPulse } from "./blockIds";
import { Collaboration, WaitForYDoc } from "./schemaCollab";
import { flankedRules, KeepTabInEditor } from "./keys";
import { PasteRulesWhereLanded } from "./pasteRulesWhereLanded";
import { PlaceholderBlock } from "./placeholderBlock";
import { TableGapCursor, TableSelectAll } from "./tableKeys";
import { ListItemOutdent } from "./listOutdent";
import { parseDocLink } from "./links";
import { CopiedLinks } from "./copiedLinks";
import { BlockNodeArrows, BoundarySelection } from "./selectionFixes";
import { TabStops } from "./tabStops";
import { TypedTextInput } from "./textInput";
import { CALLOUT_TYPES, type CalloutType } from "./calloutTypes";

export { YJS_FIELD } from "../vault/liveDocs";

export const DIR_NODE_TYPES = [
  "paragraph", "heading", "bulletList", "orderedList", "listItem", "taskItem", "tableCell", "tableHeader", "blockquote", "codeBlock",
];
export const PRESERVED_TYPES = ["codeBlock"];
export { CALLOUT_TYPES, type CalloutType } from "./calloutTypes";
export const HIGHLIGHT_COLORS = ["red", "orange", "yellow", "green", "blue", "purple", "pink"];
export const EMPTY_LINE_PLACEHOLDER = "Write something, or press \"/\" for commands…";
const MENTION_HREF = "nuvel://doc/";

export function normaliseCalloutType(value: unknown): CalloutType {
  const lower = typeof value === "string" ? value.toLowerCase() : "";
  return (CALLOUT_TYPES as readonly string[]).includes(lower) ? (lower as CalloutType) : "note";
}

/** `dir` on the text-bearing blocks: read from "dir" ("auto" when missing or empty), always written. */
export const DirAutoAttribute = Extension.create({
  name: "dirAutoAttribute",
  addGlobalAttributes() {
    return [
      {
        types: DIR_NODE_TYPES,
        attributes: {
          dir: {
            default: "auto",
            parseHTML: (element) => element.getAttribute("dir") || "auto",
            renderHTML: (attributes) => ({ dir: attributes.dir ?? "auto" }),
          },
        },
      },
    ];
  },
});

/** The source of a block the editor cannot show, kept in a code block: "kind" or "kind:file". */
export const PreservedBlock = Extension.create({
  name: "preservedBlock",
  addGlobalAttributes() {
    return [
      {
        types: PRESERVED_TYPES,
        attributes: {
          preserved: {
            default: null,
            keepOnSplit: false,
            parseHTML: (element) => {
              const kind = element.getAttribute("data-preserved");
              if (!kind) return null;
              const file = element.getAttribute("data-preserved-file");
              return file ? `${kind}:${file}` : kind;
            },
            renderHTML: (attributes) => {
              const value = attributes.preserved as string | null;
              if (!value) return {};
              const colon = value.indexOf(":", 1);
              return colon > 0
                ? { "data-preserved": value.slice(0, colon), "data-preserved-file": value.slice(colon + 1) }
                : { "data-preserved": value };
            },
          },
        },
      },
    ];
  },
});

/** Paragraph attributes for placeholder prompts. */
export const PlaceholderAttributes = Extension.create({
  name: "placeholderAttributes",
  addGlobalAttributes() {
    return [
      {
        types: ["paragraph"],
        attributes: {
          placeholder: {
            default: false,
            parseHTML: (element) => element.getAttribute("data-placeholder-block") === "true",
            renderHTML: (attributes) => (attributes.placeholder ? { "data-placeholder-block": "true" } : {}),
          },
          authoring: { default: false, parseHTML: () => false, renderHTML: () => ({}) },
        },
      },
    ];
  },
});

/** Highlight with a palette colour; unknown colours and "default" read as the default (null). */
export const NuvelHighlight = Highlight.extend({
  priority: 1001,
  addAttributes() {
    return {
      color: {
        default: null,
        parseHTML: (element) => {
          const color = element.getAttribute("data-color");
          return color && HIGHLIGHT_COLORS.includes(color) ? color : null;
        },
        renderHTML: (attributes) => (attributes.color ? { "data-color": attributes.color } : {}),
      },
    };
  },
  addInputRules() {
    return flankedRules(this.type, ["=="]).input;
  },
  addPasteRules() {
    return flankedRules(this.type, ["=="]).paste;
  },
}).configure({ multicolor: true });

export const Callout = Node.create({
  name: "callout",
  group: "block",
  content: "block+",
  defining: true,
  addAttributes() {
    return {
      calloutType: {
        default: "note",
        parseHTML: (element) => normaliseCalloutType(element.getAttribute("data-callout-type")),
        renderHTML: (attributes) => ({ "data-callout-type": normaliseCalloutType(attributes.calloutType) }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-type="callout"]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["div", mergeAttributes({ "data-type": "callout", class: "nuvel-callout" }, HTMLAttributes), 0];
  },
});

/** The page id a whole-page address names, or null for anything else (a block link included). */
export function mentionDocId(href: string | null): string | null {
  if (!href || !href.startsWith(MENTION_HREF)) return null;
  const id = href.slice(MENTION_HREF.length);
  return id && !id.includes("#") && !id.includes("/") ? id : null;
}

/** A pill's page: a program page address, or a marked pill's web page address without a block anchor. */
function pillDocId(element: HTMLElement): string | null {
  const href = element.getAttribute("href");
  const own = mentionDocId(href);
  if (own || element.getAttribute("data-mention") !== "true" || !href || href.includes("#")) return own;
  return parseDocLink(href)?.docId ?? null;
}

export const Mention = Node.create({
  name: "mention",
  group: "inline",
  inline: true,
  atom: true,
  selectable: false,
  draggable: false,
  addAttributes() {
    return {
      docId: { default: null, parseHTML: (element) => pillDocId(element), renderHTML: () => ({}) },
      label: { default: "", parseHTML: (element) => element.textContent ?? "", renderHTML: () => ({}) },
    };
  },
  parseHTML() {
    return [
      {
        tag: "a[href]",
        priority: 100,
        getAttrs: (element) => (pillDocId(element as HTMLElement) ? null : false),
      },
    ];
  },
  renderHTML({ node }) {
    const docId = node.attrs.docId as string | null;
    return ["a", { href: docId ? `${MENTION_HREF}${docId}` : "#", "data-mention": "true", class: "nuvel-mention" }, node.attrs.label as string];
  },
  renderText({ node }) {
    return node.attrs.label as string;
  },
});

/**
 * The picture node's stored form. The picture area supplies the full node (with its view) through
 * the `pictureNode` option; this one keeps every attribute so no picture is lost without it.
 */
export const SchemaImage = Node.create({
  name: "image",
  group: "block",
  atom: true,
  draggable: true,
  addAttributes() {
    const plain = (name: string) => ({ default: null, parseHTML: (element: HTMLElement) => element.getAttribute(name) });
    return {
      src: plain("src"),
      alt: plain("alt"),
      title: plain("title"),
      width: plain("width"),
      height: plain("height"),
      dataRel: { default: null, parseHTML: (element) => element.getAttribute("data-rel"), renderHTML: (a) => (a.dataRel ? { "data-rel": a.dataRel } : {}) },
      hash: { default: null, parseHTML: (element) => element.getAttribute("data-hash"), renderHTML: (a) => (a.hash ? { "data-hash": a.hash } : {}) },
      w: { default: null, parseHTML: (element) => numberOrNull(element.getAttribute("data-w")), renderHTML: (a) => (a.w != null ? { "data-w": String(a.w) } : {}) },
      h: { default: null, parseHTML: (element) => numberOrNull(element.getAttribute("data-h")), renderHTML: (a) => (a.h != null ? { "data-h": String(a.h) } : {}) },
      blurhash: { default: null, parseHTML: (element) => element.getAttribute("data-blurhash"), renderHTML: (a) => (a.blurhash ? { "data-blurhash": a.blurhash } : {}) },
      metaV: { default: null, parseHTML: (element) => numberOrNull(element.getAttribute("data-meta-v")), renderHTML: (a) => (a.metaV != null ? { "data-meta-v": String(a.metaV) } : {}) },
      metaPending: { default: null, parseHTML: (element) => element.getAttribute("data-meta-pending") === "true" || null, renderHTML: (a) => (a.metaPending ? { "data-meta-pending": "true" } : {}) },
      downloadFrom: { default: null, parseHTML: () => null, renderHTML: () => ({}) },
      localOnly: { default: null, parseHTML: (element) => (element.getAttribute("data-local-only") === "tooLarge" ? "tooLarge" : null), renderHTML: (a) => (a.localOnly === "tooLarge" ? { "data-local-only": "tooLarge" } : {}) },
    };
  },
  parseHTML() {
    return [{ tag: "img[src]:not([src^='data:'])" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["img", mergeAttributes(HTMLAttributes)];
  },
});

function numberOrNull(value: string | null): number | null {
  if (value === null || value.trim() === "") return null;
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
}

/** The table's stored form: a table holding tbody, no column group, no width style. */
const TableWithSettings = Table.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      adaptiveWidth: {
        default: false,
        parseHTML: (element) => element.getAttribute("data-adaptive-width") === "true",
        renderHTML: (attributes) => (attributes.adaptiveWidth ? { "data-adaptive-width": "true" } : {}),
      },
      stickyHeader: {
        default: false,
        parseHTML: (element) => element.getAttribute("data-sticky-header") === "true",
        renderHTML: (attributes) => (attributes.stickyHeader ? { "data-sticky-header": "true" } : {}),
      },
    };
  },
  renderHTML({ HTMLAttributes }) {
    return ["table", mergeAttributes(this.options.HTMLAttributes, HTMLAttributes), ["tbody", 0]];
  },
  addProseMirrorPlugins() {
    return withAppend(this.parent?.() ?? [], "selectingCells$", fixesOnlyWithTables);
  },
}).configure({ resizable: false });

const keyOf = (plugin: Plugin) => (plugin as unknown as { key: string }).key;
type Append = NonNullable<PluginSpec<unknown>["appendTransaction"]>;

/** The plugins, with the `appendTransaction` of the one whose key starts with `keyPrefix` wrapped. */
function withAppend(plugins: Plugin[], keyPrefix: string, wrap: (append: Append) => Append): Plugin[] {
  return plugins.map((plugin) =>
    keyOf(plugin).startsWith(keyPrefix) ? new Plugin({ ...plugin.spec, appendTransaction: wrap(plugin.spec.appendTransaction!) }) : plugin,
  );
}

// Whether a document holds a table, kept per document: most transactions can be answered from the
// document before them and the steps between, without walking the page.
const tableHeld = new WeakMap<PMNode, boolean>();

function walkForTable(node: PMNode): boolean {
  let found = node.type.spec.tableRole === "table";
  node.descendants((child) => {
    if (found || child.isTextblock) return false;
    if (child.type.spec.tableRole === "table") found = true;
    return !found;
  });
  return found;
}

/** Only a step that places content can bring a table; a step of a kind not known here might. */
function mayBringTable(step: Step): boolean {
  if (step instanceof ReplaceStep || step instanceof ReplaceAroundStep) {
    let found = false;
    step.slice.content.forEach((node) => (found ||= walkForTable(node)));
    return found;
  }
  return !(step instanceof AddMarkStep || step instanceof RemoveMarkStep || step instanceof AttrStep);
}

function holdsTable(doc: PMNode, before: PMNode, transactions: readonly Transaction[]): boolean {
  let held = tableHeld.get(doc);
  if (held !== undefined) return held;
  held = tableHeld.get(before) === false && !transactions.some((tr) => tr.steps.some(mayBringTable)) ? false : walkForTable(doc);
  tableHeld.set(doc, held);
  return held;
}

/**
 * The table plugin compares every changed node, text included, looking for tables to repair; on a
 * page drawn whole that is the whole page. Without a table there is nothing to repair, and only its
 * selection check runs (it reads the states' documents as unchanged).
 */
function fixesOnlyWithTables(append: Append): Append {
  return function (this: Plugin, transactions, oldState, newState) {
    const unchanged = oldState.doc === newState.doc || !holdsTable(newState.doc, oldState.doc, transactions);
    return append.call(this, transactions, unchanged ? newState : oldState, newState);
  };
}

const alignAttribute = {
  align: {
    default: null,
    parseHTML: (element: HTMLElement) => {
      const align = element.getAttribute("align");
      return align === "left" || align === "center" || align === "right" ? align : null;
    },
    renderHTML: (attributes: Record<string, unknown>) => (attributes.align ? { align: attributes.align } : {}),
  },
};

const emptyCellParse = (tag: string) => [{ tag }];

export const AlignedTableCell = TableCell.extend({
  addAttributes() {
    return { ...this.parent?.(), ...alignAttribute };
  },
  parseHTML() {
    return emptyCellParse("td");
  },
});

export const AlignedTableHeader = TableHeader.extend({
  addAttributes() {
    return { ...this.parent?.(), ...alignAttribute };
  },
  parseHTML() {
    return emptyCellParse("th");
  },
});

export interface EditorExtensionOptions {
  ydoc?: Y.Doc | null;
  onRequestImage?: () => void;
  onRequestLink?: () => void;
  requestImageBytes?: unknown;
  drawYDocOnMount?: boolean;
  bubbleMenu?: AnyExtension | null;
  /** The picture node with its view; the stored form stands in without it. */
  pictureNode?: AnyExtension | null;
  /** The callout node with its view; the stored form stands in without it. */
  calloutNode?: AnyExtension | null;
}

/** The editor's extension list, in the order later behaviour relies on. */
export function buildEditorExtensions(options: EditorExtensionOptions = {}): AnyExtension[] {
  const { ydoc = null, drawYDocOnMount = false, bubbleMenu = null, pictureNode = null, calloutNode = null } = options;
  const list: AnyExtension[] = [
    StarterKit.configure({
      undoRedo: ydoc ? false : { depth: 100, newGroupDelay: 500 },
      // Explicit roles: the web view passes over the own meaning of a text field's children, so
      // without them assistive technology hears the page's blocks as flat text instead of
      // headings, paragraphs and lists (a heading's level still comes from its tag).
      heading: { HTMLAttributes: { class: "nuvel-heading", role: "heading" } },
      paragraph: { HTMLAttributes: { role: "paragraph" } },
      bulletList: { HTMLAttributes: { role: "list" } },
      link: false,
      bold: false,
      italic: false,
      strike: false,
      trailingNode: { node: "paragraph", notAfter: ["paragraph"] },
      orderedList: false,
    }),
    // Plain text that the Markdown check declines is pasted as text: the list's own paste handler,
    // which makes numbered lines a list anywhere (inside code too), never decides.
    OrderedList.extend({ addProseMirrorPlugins: () => [] }).configure({ HTMLAttributes: { role: "list" } }),
    ...flankedMarks(),
    NuvelLink,
    DirAutoAttribute,
    BlockId,
    PreservedBlock,
    PlaceholderAttributes,
    pictureNode ?? SchemaImage,
    BlockPulse,
    NuvelHighlight,
    TaskList.configure({ HTMLAttributes: { role: "list" } }),
    TaskItem.configure({ nested: true }),
    TableWithSettings,
    TableRow,
    AlignedTableHeader,
    AlignedTableCell,
    BlockNodeArrows,
    BoundarySelection,
    calloutNode ?? Callout,
    Mention,
    CopiedLinks,
    Placeholder.configure({ placeholder: EMPTY_LINE_PLACEHOLDER, showOnlyCurrent: true, showOnlyWhenEditable: true }),
    KeepTabInEditor,
    TypedTextInput,
    TabStops,
    PlaceholderBlock,
    TableGapCursor,
    TableSelectAll,
    ListItemOutdent,
    PasteRulesWhereLanded,
  ];
  if (ydoc) {
    list.push(Collaboration.configure({ ydoc, drawOnMount: !drawYDocOnMount }));
    if (drawYDocOnMount) list.push(WaitForYDoc);
  }
  if (bubbleMenu) list.push(bubbleMenu);
  return list;
}

/** The same schema with no document, no bubble menu and no user interface requests. */
export function headlessExtensions(): AnyExtension[] {
  return buildEditorExtensions({ ydoc: null, bubbleMenu: null, onRequestImage: () => {}, onRequestLink: () => {} });
}

/** Links carry only their address: target, rel and class are never read nor written. */
const never = { default: null, parseHTML: () => null, renderHTML: () => ({}) };
export const NuvelLink = Link.extend({
  // The link finder is one per process. The framework adds the "nuvel" scheme as an editor starts,
  // which counts only before the finder's first use, and drops every scheme when any editor closes:
  // a page open while a preview or the page before it closed stopped linking program addresses.
  // Each editor starts the finder afresh with the scheme, and closing one leaves the finder alone.
  onCreate(event) {
    Link.config.onDestroy?.call(this as never);
    this.parent?.(event);
  },
  onDestroy() {},
  addAttributes() {
    return {
      href: { default: null, parseHTML: (element) => element.getAttribute("href") },
      target: never,
      rel: never,
      class: never,
    };
  },
  renderHTML({ HTMLAttributes }) {
    return ["a", { href: HTMLAttributes.href }, 0];
  },
  addProseMirrorPlugins() {
    return withAppend(this.parent?.() ?? [], "autolink$", typedOnly);
  },
}).configure({ openOnClick: false, autolink: true, protocols: ["nuvel"] });

/**
 * Only what the user typed or pasted here is made a link. Text drawn from the stored page, changes
 * from another device and Yjs undo come through the binding: linking them would write to a page
 * that was only read (and undo the user's own undo of a link).
 */
function typedOnly(append: Append): Append {
  return function (this: Plugin, transactions, oldState, newState) {
    if (transactions.some((tr) => tr.getMeta(ySyncPluginKey) !== undefined)) return null;
    return append.call(this, transactions, oldState, newState);
  };
}

/** Bold, italic and strike with the flanked shorthand instead of the framework's own rules. */
function flankedMarks(): AnyExtension[] {
  const withRules = (mark: typeof Bold | typeof Italic | typeof Strike, delimiters: string[]) =>
    mark.extend({
      addInputRules() {
        return flankedRules(this.type, delimiters).input;
      },
      addPasteRules() {
        return flankedRules(this.type, delimiters).paste;
      },
    });
  return [withRules(Bold, ["**", "__"]), withRules(Italic, ["*", "_"]), withRules(Strike, ["~~"])];
}
