// The question before a web address leaves the program for the default browser.
import { useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Button, ModalFooter, useModalFocus } from "../../../kit";

export function LeaveLinkDialog({ href, onCancel, onConfirm }: { href: string; onCancel(): void; onConfirm(remember: boolean): void }) {
  const card = useRef<HTMLDivElement>(null);
  const [remember, setRemember] = useState(false);
  useModalFocus(card, { onEnter: () => onConfirm(remember), onEscape: onCancel });
  return createPortal(
    <div className="nuvel-scrim" style={{ zIndex: 80 }} onMouseDown={(event) => event.target === event.currentTarget && onCancel()}>
      <div ref={card} role="dialog" aria-modal="true" aria-labelledby="leave-link-title" className="nuvel-card nuvel-dialog nuvel-leave-dialog"
        data-testid="leave-dialog" data-modal-card="" tabIndex={-1}>
        <h2 id="leave-link-title" className="nuvel-dialog-title">You’re leaving Nuvel</h2>
        <p className="nuvel-dialog-text">This link opens in your default browser:</p>
        <div className="nuvel-leave-address" dir="ltr" data-testid="leave-address">{href}</div>
        <label className="nuvel-leave-remember">
          <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} data-testid="leave-remember" />
          <span>Remember my choice</span>
        </label>
        <ModalFooter>
          <Button variant="ghost" onClick={onCancel} data-testid="leave-cancel">Cancel</Button>
          <Button data-primary="" onClick={() => onConfirm(remember)} data-testid="leave-open">Open link</Button>
        </ModalFooter>
      </div>
    </div>,
    document.body,
  );
}
