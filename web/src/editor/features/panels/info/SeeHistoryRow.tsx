// The information panel's way into the page's history, drawn with the history list's row styles.
import { ClockCounterClockwiseIcon } from "@phosphor-icons/react";

export function SeeHistoryRow({ onClick }: { onClick(): void }) {
  return (
    <button type="button" className="nuvel-pi-row nuvel-pi-see-history" data-size="desktop" onClick={onClick}>
      <ClockCounterClockwiseIcon size={16} weight="bold" />
      <span className="nuvel-pi-row-title">See history</span>
    </button>
  );
}
