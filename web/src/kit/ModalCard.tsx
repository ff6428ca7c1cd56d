// The scrim and card a question dialog sits in: focus held inside, Enter and Escape answered, and
// a click beside the card taken as Escape where the dialog may be dismissed.
import { useRef, type CSSProperties, type ReactNode, type RefObject } from "react";
import { useModalFocus } from "./useModalFocus";

export function ModalCard({ labelledBy, zIndex, maxWidth, className, tone, onDismiss, onEnter, cardRef, children }: {
  /** The id of the dialog's title. */
  labelledBy: string;
  zIndex: number;
  maxWidth?: number;
  className?: string;
  tone?: string;
  /** Escape and a click on the scrim; without it the dialog must be answered. */
  onDismiss?: () => void;
  onEnter?: () => void;
  cardRef?: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}) {
  const ownCard = useRef<HTMLDivElement>(null);
  const card = cardRef ?? ownCard;
  useModalFocus(card, { onEnter, onEscape: onDismiss });
  const style: CSSProperties | undefined = maxWidth === undefined ? undefined : { maxWidth };
  return (
    <div className="nuvel-scrim" style={{ zIndex }} onClick={onDismiss}>
      <div
        ref={card}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        className={className ? `nuvel-card nuvel-dialog ${className}` : "nuvel-card nuvel-dialog"}
        data-tone={tone}
        style={style}
        data-modal-card=""
        tabIndex={-1}
        onClick={onDismiss ? (event) => event.stopPropagation() : undefined}
      >
        {children}
      </div>
    </div>
  );
}
