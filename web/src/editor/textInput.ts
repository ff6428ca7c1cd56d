// Typed characters go into the document as a transaction instead of through the web view's own
// text insertion: that lays the page out several times per key before the editor sees the change,
// and keeps an undo step per key, holding the nodes it touched, for as long as the window lives.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, TextSelection } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

/** Whether the editor takes this input itself; composition and replacement stay the web view's. */
export function handlesTextInput(view: EditorView, event: InputEvent): boolean {
  if (event.inputType !== "insertText" || !event.data || event.isComposing || view.composing || !view.editable) return false;
  // Fields inside blocks (a picture's caption, a link's text box) type on their own.
  const target = event.target;
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!element || element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) return false;
  return element.closest("[contenteditable]") === view.dom;
}

export const TypedTextInput = Extension.create({
  name: "typedTextInput",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("typedTextInput"),
        props: {
          handleDOMEvents: {
            beforeinput(view, event) {
              if (!handlesTextInput(view, event)) return false;
              // A click just before the key may not have reached the editor's selection yet.
              (view as unknown as { domObserver?: { flush(): void } }).domObserver?.flush();
              const { selection } = view.state;
              if (!(selection instanceof TextSelection)) return false;
              const text = event.data!;
              const { from, to } = selection;
              event.preventDefault();
              const typed = () => view.state.tr.insertText(text, from, to);
              if (!view.someProp("handleTextInput", (handle) => handle(view, from, to, text, typed))) view.dispatch(typed().scrollIntoView());
              return true;
            },
          },
        },
      }),
    ];
  },
});
