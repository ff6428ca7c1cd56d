import { ArrowClockwiseIcon, WarningIcon } from "@phosphor-icons/react";
import { Button } from "./Button";
import { WINDOW_DRAG } from "./layout";
import { useModalFocus } from "./useModalFocus";
import { useRef } from "react";

export function AppCrashFallback() {
  return (
    <main className="nuvel-screen" {...WINDOW_DRAG}>
      <div className="nuvel-screen-body">
        <div className="nuvel-screen-badge" data-tone="warning"><WarningIcon size={22} /></div>
        <h1 className="nuvel-screen-title">Something went wrong</h1>
        <p className="nuvel-screen-text">
          Nuvel hit an unexpected problem and had to stop what it was showing. Your documents are saved on this
          device — reloading should bring you back.
        </p>
        <Button size="xl" className="nuvel-screen-action" onClick={() => location.reload()}>Reload Nuvel</Button>
      </div>
    </main>
  );
}

export function ModalCrashCard({ what, onClose }: { what: string; onClose(): void }) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, { onEscape: onClose, onEnter: onClose });
  return (
    <div className="nuvel-scrim" style={{ zIndex: 50 }} onClick={onClose}>
      <div
        ref={card}
        role="alertdialog"
        aria-label={`${what} couldn't be opened`}
        className="nuvel-card nuvel-crash-card"
        data-modal-card=""
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        <WarningIcon size={22} className="nuvel-crash-icon" />
        <h2 className="nuvel-dialog-title">{what} couldn't be opened</h2>
        <p className="nuvel-dialog-text">
          Something went wrong displaying this. Nothing was changed, and the rest of Nuvel is still working.
        </p>
        <Button variant="ghost" size="lg" onClick={onClose}>Close</Button>
      </div>
    </div>
  );
}

export function SectionErrorFallback({ what, hint, onRetry, retryLabel = "Try again", className = "" }: {
  what: string;
  hint?: string;
  onRetry?: () => void;
  retryLabel?: string;
  className?: string;
}) {
  return (
    <div role="alert" className={`nuvel-section-fallback ${className}`.trim()}>
      <WarningIcon size={20} />
      <div className="nuvel-section-fallback-title">{what} couldn't be displayed</div>
      {hint ? <div className="nuvel-section-fallback-hint">{hint}</div> : null}
      {onRetry ? (
        <Button variant="shade" size="sm" onClick={onRetry}>
          <ArrowClockwiseIcon size={14} weight="bold" />
          {retryLabel}
        </Button>
      ) : null}
    </div>
  );
}
