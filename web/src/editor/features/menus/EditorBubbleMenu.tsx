// The bar over a text selection: turn into, marks, highlight, link and placeholder.
import { useEffect, useRef, useState, type ComponentType } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { CodeIcon, LinkSimpleIcon, SelectionIcon, TextBIcon, TextItalicIcon, TextStrikethroughIcon, type IconProps } from "@phosphor-icons/react";
import { TurnIntoMenu } from "./TurnIntoMenu";
import { HighlightMenu } from "./HighlightMenu";
import { isBubblePanel, useSelectionTick } from "./hooks";

type MarkButton = { id: "bold" | "italic" | "strike" | "code"; label: string; Icon: ComponentType<IconProps> };
const MARK_BUTTONS: MarkButton[] = [
  { id: "bold", label: "Bold", Icon: TextBIcon },
  { id: "italic", label: "Italic", Icon: TextItalicIcon },
  { id: "strike", label: "Strikethrough", Icon: TextStrikethroughIcon },
  { id: "code", label: "Inline code", Icon: CodeIcon },
];
export const BUBBLE_BUTTONS = [...MARK_BUTTONS.map((b) => b.id), "highlight", "link", "placeholder"] as const;

/** Whether a mark covers every character of the selection. */
export function markOverSelection(editor: Editor, name: string): boolean {
  const { from, to, empty } = editor.state.selection;
  const type = editor.schema.marks[name];
  if (empty || !type) return false;
  let text = 0;
  let covered = 0;
  editor.state.doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isText) return true;
    const length = Math.min(to, pos + node.nodeSize) - Math.max(from, pos);
    text += length;
    if (type.isInSet(node.marks)) covered += length;
    return false;
  });
  return text > 0 && covered === text;
}

const toggle = (editor: Editor, id: MarkButton["id"]) => {
  const chain = editor.chain().focus();
  if (id === "bold") chain.toggleBold().run();
  else if (id === "italic") chain.toggleItalic().run();
  else if (id === "strike") chain.toggleStrike().run();
  else chain.toggleCode().run();
};

export function EditorBubbleMenu({ editor, element, onEditLink }: { editor: Editor; element: HTMLElement; onEditLink(): void }) {
  useSelectionTick(editor);
  const [bar, setBar] = useState<HTMLDivElement | null>(null);
  const latest = useRef(editor);
  useEffect(() => {
    latest.current = editor;
  });

  // A press outside the bubble, the editor and its panels drops the selection (and the bubble).
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const current = latest.current;
      const target = event.target;
      if (current.isDestroyed || current.state.selection.empty || !(target instanceof Element)) return;
      if (element.contains(target) || current.view.dom.contains(target) || isBubblePanel(target)) return;
      const { state } = current;
      current.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, state.selection.to)));
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [element]);

  return createPortal(
    <div ref={setBar} className="nuvel-bubble" data-testid="bubble-menu" role="toolbar" aria-label="Format">
      <TurnIntoMenu editor={editor} bar={bar} />
      <span className="nuvel-bubble-separator" role="separator" />
      {MARK_BUTTONS.map(({ id, label, Icon }) => (
        <button
          key={id}
          type="button"
          className="nuvel-bubble-button"
          aria-label={label}
          title={label}
          aria-pressed={markOverSelection(editor, id)}
          data-testid={`bubble-${id}`}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => toggle(editor, id)}
        >
          <Icon size={16} />
        </button>
      ))}
      <HighlightMenu editor={editor} bar={bar} />
      <span className="nuvel-bubble-separator" role="separator" />
      <button
        type="button"
        className="nuvel-bubble-button"
        aria-label="Link"
        title="Link"
        aria-pressed={markOverSelection(editor, "link")}
        data-testid="bubble-link"
        onMouseDown={(event) => event.preventDefault()}
        onClick={onEditLink}
      >
        <LinkSimpleIcon size={16} />
      </button>
      <button
        type="button"
        className="nuvel-bubble-button"
        aria-label="Turn into placeholder"
        title="Turn into placeholder"
        data-testid="bubble-placeholder"
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => editor.chain().focus().setPlaceholderFromSelection().run()}
      >
        <SelectionIcon size={16} />
      </button>
    </div>,
    element,
  );
}
