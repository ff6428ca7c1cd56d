// The collaborative binding between the editor and the page's Yjs fragment, with undo through
// the Yjs undo manager, and the guard that keeps the editor from writing before it is drawn.
import { Extension, type Editor } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { defaultDeleteFilter, defaultProtectedNodes, redo, undo, ySyncPlugin, ySyncPluginKey, yUndoPlugin } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { YJS_FIELD } from "../vault/liveDocs";
import { markOpen } from "../vault/openMarks";

export interface CollaborationOptions {
  ydoc: Y.Doc | null;
  /** False: the binding is created with an empty mapping and draws only when asked (`drawYDoc`). */
  drawOnMount: boolean;
}

/**
 * The undo history lives as long as the editor. The undo plugin destroys its manager with the
 * view, but the framework may replace the view while the editor (and its state) stays.
 */
class EditorUndoManager extends Y.UndoManager {
  override destroy(): void {}
  end(): void {
    super.destroy();
  }
}

export const Collaboration = Extension.create<CollaborationOptions, { undoManager: EditorUndoManager | null }>({
  name: "collaboration",
  priority: 1000,
  addOptions() {
    return { ydoc: null, drawOnMount: true };
  },
  addStorage() {
    return { undoManager: null };
  },
  onDestroy() {
    this.storage.undoManager?.end();
    this.storage.undoManager = null;
  },
  addProseMirrorPlugins() {
    const { ydoc, drawOnMount } = this.options;
    if (!ydoc) return [];
    const fragment = ydoc.getXmlFragment(YJS_FIELD);
    this.storage.undoManager?.end();
    const undoManager = new EditorUndoManager(fragment, {
      trackedOrigins: new Set([ySyncPluginKey]),
      deleteFilter: (item) => defaultDeleteFilter(item, defaultProtectedNodes),
      captureTransaction: (transaction) => transaction.meta.get("addToHistory") !== false,
    });
    this.storage.undoManager = undoManager;
    return [
      ySyncPlugin(fragment, drawOnMount ? {} : { mapping: new Map() }),
      yUndoPlugin({ undoManager }),
      // The window's Edit menu owns Ctrl+Z: its Undo and Redo reach the page as history input.
      new Plugin({
        key: new PluginKey("historyInput"),
        props: {
          handleDOMEvents: {
            beforeinput(view, event) {
              const type = (event as InputEvent).inputType;
              if (type !== "historyUndo" && type !== "historyRedo") return false;
              event.preventDefault();
              (type === "historyUndo" ? undo : redo)(view.state);
              return true;
            },
          },
        },
      }),
    ];
  },
  addKeyboardShortcuts() {
    return {
      "Mod-z": () => undo(this.editor.state) ?? false,
      "Mod-y": () => redo(this.editor.state) ?? false,
      "Shift-Mod-z": () => redo(this.editor.state) ?? false,
    };
  },
});

const waitKey = new PluginKey<boolean>("waitForYDoc");

/** Until the document is drawn, only the binding may change the editor's document. */
export const WaitForYDoc = Extension.create({
  name: "waitForYDoc",
  addProseMirrorPlugins() {
    return [
      new Plugin<boolean>({
        key: waitKey,
        state: {
          init: () => false,
          apply: (tr, drawn) => {
            if (tr.getMeta(ySyncPluginKey)?.binding) markOpen("converted");
            return drawn || tr.getMeta(waitKey) === true;
          },
        },
        view: () => {
          markOpen("view");
          return {};
        },
        filterTransaction: (tr, state) =>
          waitKey.getState(state) === true || tr.getMeta(waitKey) === true || !tr.docChanged || tr.getMeta(ySyncPluginKey) !== undefined,
        // An undrawn page is not an empty one: its placeholder stays hidden until the text is in.
        props: { attributes: (state): Record<string, string> => (waitKey.getState(state) === true ? {} : { "data-drawing": "" }) },
      }),
    ];
  },
});

/** Marks the document drawn and redraws the editor from the fragment, the first time it is asked. */
export function drawYDoc(editor: Editor): void {
  if (editor.isDestroyed || waitKey.getState(editor.state) === true) return;
  markOpen("drawing");
  const sync = ySyncPluginKey.getState(editor.state);
  if (!sync?.binding || typeof sync.binding._forceRerender !== "function") {
    throw new Error("drawYDoc needs a collaborative binding that can redraw the editor");
  }
  editor.view.dispatch(editor.state.tr.setMeta(waitKey, true).setMeta("addToHistory", false));
  // The view keeps the first line on screen where it was across a redraw; in an empty page that
  // line is reused as the page's last one, and following it would open the page at its end.
  const kept: [Element, number, number][] = [];
  for (let box: Element | null = editor.view.dom; box; box = box.parentElement) kept.push([box, box.scrollTop, box.scrollLeft]);
  sync.binding._forceRerender();
  markOpen("drawn");
  for (const [box, top, left] of kept) {
    if (box.scrollTop !== top) box.scrollTop = top;
    if (box.scrollLeft !== left) box.scrollLeft = left;
  }
}
