// The floating link form: text and address, applied over the range it was opened for.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { Button } from "../../../kit";
import { applyLinkForm, removeLink } from "../../linkEditing";
import { CARET_MENU_GAP, CARET_MENU_MARGIN, CARET_MENU_Z_INDEX } from "../../caretMenuPlacement";
import { rectAt } from "./caretMenu";

export interface LinkEditorProps {
  editor: Editor;
  from: number;
  to: number;
  initialText: string;
  initialHref: string | null;
  onClose(): void;
}

export function LinkEditor({ editor, from, to, initialText, initialHref, onClose }: LinkEditorProps) {
  const [text, setText] = useState(initialText);
  const [href, setHref] = useState(initialHref ?? "");
  const box = useRef<HTMLDivElement>(null);
  const textField = useRef<HTMLInputElement>(null);
  const linkField = useRef<HTMLInputElement>(null);
  const latestClose = useRef(onClose);
  useEffect(() => {
    latestClose.current = onClose;
  });

  useLayoutEffect(() => {
    const element = box.current;
    const anchor = rectAt(editor.view, from);
    if (!element || !anchor) return;
    // The box's laid-out size: while it pops in, its drawn box is scaled down and would let it past the window's edge.
    const { offsetWidth: width, offsetHeight: height } = element;
    const left = Math.min(Math.max(anchor.left, CARET_MENU_MARGIN), window.innerWidth - CARET_MENU_MARGIN - width);
    const top = Math.min(Math.max(anchor.bottom + CARET_MENU_GAP, CARET_MENU_MARGIN), window.innerHeight - CARET_MENU_MARGIN - height);
    element.style.left = `${Math.max(left, CARET_MENU_MARGIN)}px`;
    element.style.top = `${Math.max(top, CARET_MENU_MARGIN)}px`;
  }, [editor, from]);

  useEffect(() => {
    (initialText ? linkField : textField).current?.focus();
    const onPress = (event: PointerEvent) => {
      if (event.target instanceof Node && box.current?.contains(event.target)) return;
      latestClose.current();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [initialText]);

  const apply = () => {
    onClose();
    applyLinkForm(editor, { from, to, initialText, initialHref, text, href });
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      apply();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      editor.commands.focus();
    }
  };

  return createPortal(
    <div
      ref={box}
      className="nuvel-menu nuvel-link-editor"
      data-testid="link-editor"
      role="dialog"
      aria-label="Link"
      style={{ position: "fixed", left: 0, top: 0, zIndex: CARET_MENU_Z_INDEX }}
      onKeyDown={onKeyDown}
    >
      <label className="nuvel-link-field">
        <span>Text</span>
        <input ref={textField} dir="auto" placeholder="Link text" value={text} onChange={(event) => setText(event.target.value)} data-testid="link-text" />
      </label>
      <label className="nuvel-link-field">
        <span>Link</span>
        <input ref={linkField} dir="ltr" placeholder="Paste or type a URL…" value={href} onChange={(event) => setHref(event.target.value)} data-testid="link-href" />
      </label>
      <div className="nuvel-link-actions">
        {initialHref ? (
          <Button
            variant="ghost"
            size="sm"
            data-testid="link-remove"
            onClick={() => {
              onClose();
              removeLink(editor, from, to);
            }}
          >
            Remove link
          </Button>
        ) : null}
        <span className="nuvel-link-spacer" />
        <Button variant="ghost" size="sm" onClick={() => { onClose(); editor.commands.focus(); }}>
          Cancel
        </Button>
        <Button size="sm" data-testid="link-apply" onClick={apply}>
          {initialHref ? "Save" : "Add"}
        </Button>
      </div>
    </div>,
    document.body,
  );
}
