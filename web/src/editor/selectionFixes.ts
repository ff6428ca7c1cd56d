// Selection fixes: pictures beside a line are reached by the arrow keys, and a selection that holds
// only block boundaries is neither drawn nor left behind by a click.
import { Extension } from "@tiptap/core";
import { NodeSelection, Plugin, PluginKey, Selection, TextSelection, type EditorState } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

export const BOUNDARY_SELECTION_CLASS = "nuvel-boundary-selection";

const isAtomBlock = (selection: Selection): selection is NodeSelection =>
  selection instanceof NodeSelection && selection.node.isBlock && selection.node.isAtom;

/** The computed writing direction of the text block starting at `pos`. */
function blockDirection(view: EditorView, pos: number): "ltr" | "rtl" {
  const element = view.nodeDOM(pos);
  if (!(element instanceof HTMLElement)) return "ltr";
  return getComputedStyle(element).direction === "rtl" ? "rtl" : "ltr";
}

/** Where the caret sat before an atom block was selected, so the next arrow reads the same way. */
let cameFrom: { atom: number; dir: "ltr" | "rtl" } | null = null;

function atomDirection(view: EditorView, selection: NodeSelection): "ltr" | "rtl" {
  if (cameFrom && cameFrom.atom === selection.from) return cameFrom.dir;
  const { doc } = view.state;
  const near = Selection.findFrom(doc.resolve(selection.from), -1, true) ?? Selection.findFrom(doc.resolve(selection.to), 1, true);
  return near ? blockDirection(view, near.$from.before()) : "ltr";
}

export function arrowBesideAtom(view: EditorView, key: "ArrowLeft" | "ArrowRight"): boolean {
  const { state } = view;
  const { selection, doc } = state;
  if (isAtomBlock(selection)) {
    const forward = (key === "ArrowRight") === (atomDirection(view, selection) === "ltr");
    const next = forward ? Selection.findFrom(doc.resolve(selection.to), 1) : Selection.findFrom(doc.resolve(selection.from), -1);
    if (!next) return false;
    cameFrom = isAtomBlock(next) ? { atom: next.from, dir: atomDirection(view, selection) } : null;
    view.dispatch(state.tr.setSelection(next).scrollIntoView());
    return true;
  }
  if (!(selection instanceof TextSelection) || !selection.empty) return false;
  const { $from } = selection;
  if (!$from.parent.isTextblock) return false;
  const dir = blockDirection(view, $from.before());
  const forward = (key === "ArrowRight") === (dir === "ltr");
  if (forward ? $from.parentOffset < $from.parent.content.size : $from.parentOffset > 0) return false;
  const next = forward ? Selection.findFrom(doc.resolve($from.after()), 1) : Selection.findFrom(doc.resolve($from.before()), -1);
  if (!next || !isAtomBlock(next)) return false;
  cameFrom = { atom: next.from, dir };
  view.dispatch(state.tr.setSelection(next).scrollIntoView());
  return true;
}

export const BlockNodeArrows = Extension.create({
  name: "blockNodeArrows",
  addKeyboardShortcuts() {
    return {
      ArrowLeft: () => arrowBesideAtom(this.editor.view, "ArrowLeft"),
      ArrowRight: () => arrowBesideAtom(this.editor.view, "ArrowRight"),
    };
  },
});

/** A non-empty text selection that touches no line of text, only the boundaries between blocks. */
export function isBoundaryOnly(state: EditorState): boolean {
  const { selection, doc } = state;
  if (!(selection instanceof TextSelection) || selection.empty) return false;
  const { from, to } = selection;
  let line = false;
  doc.nodesBetween(from, to, (node, pos) => {
    if (line) return false;
    if (!node.isTextblock) return true;
    const start = pos + 1;
    const end = start + node.content.size;
    // An empty line counts when the selection passes over it entirely.
    if (node.content.size === 0 ? from < start && end < to : Math.max(from, start) < Math.min(to, end)) line = true;
    return false;
  });
  return !line;
}

const boundaryKey = new PluginKey("boundarySelection");

export const BoundarySelection = Extension.create({
  name: "boundarySelection",
  addProseMirrorPlugins() {
    let pressed = false;
    return [
      new Plugin({
        key: boundaryKey,
        props: {
          attributes: (state): Record<string, string> => (isBoundaryOnly(state) ? { class: BOUNDARY_SELECTION_CLASS } : {}),
          handleDOMEvents: {
            mousedown: (_view, event) => {
              if (event.button === 0) pressed = true;
              return false;
            },
          },
        },
        view: (view) => {
          const onUp = (event: MouseEvent) => {
            if (event.button !== 0 || !pressed) return;
            pressed = false;
            // The view takes its last look at the mouse selection on this same release.
            setTimeout(() => {
              if (view.isDestroyed || !isBoundaryOnly(view.state)) return;
              const { doc, selection } = view.state;
              const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos ?? selection.head;
              const $at = doc.resolve(Math.min(Math.max(at, 0), doc.content.size));
              const caret = Selection.findFrom($at, -1, true) ?? Selection.findFrom($at, 1, true);
              if (caret) view.dispatch(view.state.tr.setSelection(caret).setMeta("pointer", true));
            }, 0);
          };
          window.addEventListener("mouseup", onUp);
          return { destroy: () => window.removeEventListener("mouseup", onUp) };
        },
      }),
    ];
  },
});
