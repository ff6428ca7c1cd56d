// How tables sit in the page: the wrapper's marks for adaptive, sticky and sized tables, and sized
// tables that fill the text column drawing their stored widths as shares of it.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, type DecorationSet, type EditorView } from "@tiptap/pm/view";
import { decorateNodes, redecorateNodes } from "../../changedRanges";
import { readColumnWidths } from "../../tableOps";

export const tableLayoutKey = new PluginKey<DecorationSet>("tableLayout");

/** Shares of a sum, in percent with four decimals. */
export function percentages(widths: number[]): string[] {
  const sum = widths.reduce((a, b) => a + b, 0);
  return widths.map((width) => `${sum > 0 ? Math.round((width / sum) * 1_000_000) / 10_000 : 0}%`);
}

const CAPPED = ".tableWrapper[data-col-widths]:not([data-adaptive-width])";

/** Sized tables that are not adaptive: no fixed table width, columns as shares of their sum. */
export function refitCappedTables(root: ParentNode): void {
  for (const wrapper of root.querySelectorAll<HTMLElement>(CAPPED)) refitCappedTable(wrapper);
}

function refitCappedTable(wrapper: HTMLElement): void {
  if (!wrapper.matches(CAPPED) || wrapper.classList.contains("is-col-resizing")) return;
  const table = wrapper.querySelector("table");
  if (!table) return;
  table.style.width = "";
  table.style.minWidth = "";
  const cols = [...table.querySelectorAll<HTMLElement>(":scope > colgroup > col")];
  const widths = cols.map((col) => (col.style.width.endsWith("px") ? parseFloat(col.style.width) : NaN));
  if (widths.length === 0 || widths.some((width) => !Number.isFinite(width))) return;
  percentages(widths).forEach((share, i) => (cols[i]!.style.width = share));
}

function wrapperMarks(node: PMNode, pos: number): Decoration | null {
  if (node.type.name !== "table") return null;
  const attrs: Record<string, string> = {};
  if (node.attrs.adaptiveWidth) attrs["data-adaptive-width"] = "true";
  if (node.attrs.stickyHeader) attrs["data-sticky-header"] = "true";
  const widths = readColumnWidths(node);
  if (widths.length > 0 && widths.every((width) => width !== null)) attrs["data-col-widths"] = "true";
  return Object.keys(attrs).length > 0 ? Decoration.node(pos, pos + node.nodeSize, attrs) : null;
}

/** The tables of the page that changed from `before` to `after`: their columns are drawn anew. */
function changedTables(view: EditorView, before: PMNode): HTMLElement[] {
  const after = view.state.doc;
  const start = after.content.findDiffStart(before.content);
  if (start === null) return [];
  const end = after.content.findDiffEnd(before.content);
  const to = Math.max(start, end ? end.a : after.content.size);
  const found: HTMLElement[] = [];
  after.nodesBetween(Math.max(0, start - 1), Math.min(after.content.size, to + 1), (node, pos) => {
    if (node.type.name !== "table") return !node.isTextblock;
    const dom = view.nodeDOM(pos);
    if (dom instanceof HTMLElement) found.push(dom);
    // A table inside a cell sits in the outer table's drawing.
    if (dom instanceof HTMLElement) found.push(...dom.querySelectorAll<HTMLElement>(".tableWrapper"));
    return false;
  });
  return found;
}

export const TableLayout = Extension.create({
  name: "tableLayout",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: tableLayoutKey,
        state: {
          init: (_config, state) => decorateNodes(state.doc, wrapperMarks),
          apply: (tr, old) => redecorateNodes(old, tr, wrapperMarks),
        },
        props: {
          decorations: (state) => tableLayoutKey.getState(state),
        },
        view: (view) => {
          refitCappedTables(view.dom);
          return {
            update: (updated, previous) => {
              if (updated.state.doc === previous.doc) return;
              for (const wrapper of changedTables(updated, previous.doc)) refitCappedTable(wrapper);
            },
          };
        },
      }),
    ];
  },
});
