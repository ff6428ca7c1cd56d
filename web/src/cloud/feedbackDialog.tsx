// The feedback form of the help menu. It holds no state of its own: the menu keeps the text and
// the e-mail choice so that closing the form loses nothing.
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { Button, ModalFooter, useModalFocus } from "../kit";
import { FEEDBACK_MAX_CHARS } from "./feedback";

export const FEEDBACK_TITLE = "Send feedback";
export const FEEDBACK_LINE = "Ideas, bugs, anything. It goes straight to the person who builds Nuvel.";
export const FEEDBACK_NOTE = "Nuvel’s version and your system version are added, nothing from your documents.";
export const includeEmailLabel = (email: string) => `Include my email (${email}) so I can reply`;

export interface FeedbackDialogProps {
  /** The signed-in user's address; null hides the choice. */
  email: string | null;
  message: string;
  includeEmail: boolean;
  onMessageChange(message: string): void;
  onIncludeEmailChange(include: boolean): void;
  onCancel(): void;
  onSend(): void;
}

export function FeedbackDialog({ email, message, includeEmail, onMessageChange, onIncludeEmailChange, onCancel, onSend }: FeedbackDialogProps) {
  const card = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLTextAreaElement>(null);
  useModalFocus(card, { onEscape: onCancel });
  // After the card has taken the focus, so the text area ends up with it.
  useEffect(() => {
    text.current?.focus({ preventScroll: true });
  }, []);
  const empty = message.trim() === "";
  return createPortal(
    <div className="nuvel-scrim" style={{ zIndex: 70 }} onClick={onCancel}>
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="feedback-title"
        className="nuvel-card nuvel-dialog"
        style={{ maxWidth: 480, position: "relative" }}
        data-modal-card=""
        data-testid="feedback-form"
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        <Button variant="ghost" size="icon-sm" aria-label="Close" style={{ position: "absolute", top: 12, right: 12 }} onClick={onCancel}>
          ×
        </Button>
        <h2 id="feedback-title" className="nuvel-dialog-title">
          {FEEDBACK_TITLE}
        </h2>
        <p className="nuvel-dialog-text">{FEEDBACK_LINE}</p>
        <textarea
          ref={text}
          className="nuvel-input"
          data-testid="feedback-text"
          aria-label="Your message"
          placeholder="What’s on your mind?"
          dir="auto"
          rows={6}
          maxLength={FEEDBACK_MAX_CHARS}
          value={message}
          style={{ marginTop: 16, height: "auto", minHeight: 120, padding: "10px 14px", resize: "vertical" }}
          onChange={(event) => onMessageChange(event.target.value)}
        />
        {email !== null ? (
          <label className="nuvel-dialog-text" style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 12 }}>
            <input type="checkbox" checked={includeEmail} onChange={(event) => onIncludeEmailChange(event.target.checked)} />
            {includeEmailLabel(email)}
          </label>
        ) : null}
        <p className="nuvel-dialog-text" style={{ marginTop: 12, fontSize: 12 }}>
          {FEEDBACK_NOTE}
        </p>
        <ModalFooter>
          <Button variant="ghost" size="lg" onClick={onCancel}>
            Cancel
          </Button>
          <Button size="lg" data-primary="" data-testid="feedback-send" disabled={empty} onClick={onSend}>
            Send
          </Button>
        </ModalFooter>
      </div>
    </div>,
    document.body,
  );
}
