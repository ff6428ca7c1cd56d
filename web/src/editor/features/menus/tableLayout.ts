// How tables sit in the page: the wrapper's marks for adaptive, sticky and sized tables, and sized
// tables that fill the text column drawing their stored widths as shares of it.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { readColumnWidths } from "../../tableOps";

export const tableLayoutKey = new PluginKey<DecorationSet>("tableLayout");

/** Shares of a sum, in percent with four decimals. */
export function percentages(widths: number[]): string[] {
  const sum = widths.reduce((a, b) => a + b, 0);
  return widths.map((width) => `${sum > 0 ? Math.round((width / sum) * 1_000_000) / 10_000 : 0}%`);
}

/** Sized tables that are not adaptive: no fixed table width, columns as shares of their sum. */
export function refitCappedTables(root: ParentNode): void {
  for (const wrapper of root.querySelectorAll<HTMLElement>(".tableWrapper[data-col-widths]:not([data-adaptive-width])")) {
    if (wrapper.classList.contains("is-col-resizing")) continue;
    const table = wrapper.querySelector("table");
    if (!table) continue;
    table.style.width = "";
    table.style.minWidth = "";
    const cols = [...table.querySelectorAll<HTMLElement>(":scope > colgroup > col")];
    const widths = cols.map((col) => (col.style.width.endsWith("px") ? parseFloat(col.style.width) : NaN));
    if (widths.length === 0 || widths.some((width) => !Number.isFinite(width))) continue;
    percentages(widths).forEach((share, i) => (cols[i]!.style.width = share));
  }
}

function wrapperMarks(doc: PMNode): DecorationSet {
  const decorations: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name !== "table") return node.isBlock && !node.isTextblock;
    const attrs: Record<string, string> = {};
    if (node.attrs.adaptiveWidth) attrs["data-adaptive-width"] = "true";
    if (node.attrs.stickyHeader) attrs["data-sticky-header"] = "true";
    const widths = readColumnWidths(node);
    if (widths.length > 0 && widths.every((width) => width !== null)) attrs["data-col-widths"] = "true";
    if (Object.keys(attrs).length > 0) decorations.push(Decoration.node(pos, pos + node.nodeSize, attrs));
    return false;
  });
  return DecorationSet.create(doc, decorations);
}

export const TableLayout = Extension.create({
  name: "tableLayout",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: tableLayoutKey,
        state: {
          init: (_config, state) => wrapperMarks(state.doc),
          apply: (tr, old) => (tr.docChanged ? wrapperMarks(tr.doc) : old),
        },
        props: {
          decorations: (state) => tableLayoutKey.getState(state),
        },
        view: (view) => {
          refitCappedTables(view.dom);
          return { update: () => refitCappedTables(view.dom) };
        },
      }),
    ];
  },
});
