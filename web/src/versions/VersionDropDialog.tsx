// The count-cap question: which old versions a save would remove.
import { useState } from "react";
import { CaretDownIcon } from "@phosphor-icons/react";
import { Button, ModalCard, ModalFooter } from "../kit";
import type { Victim } from "./retention";
import { versionDisplayLabel, versionDropPresentation, victimTimestamp } from "./wording";

export function VersionDropDialog({ victims, onCancel, onConfirm, now: givenNow }: {
  victims: Victim[];
  onCancel(): void;
  onConfirm(): void;
  now?: number;
}) {
  const [openedAt] = useState(() => Date.now());
  const now = givenNow ?? openedAt;
  const [expanded, setExpanded] = useState(false);
  const presentation = versionDropPresentation(victims, now);
  return (
    <ModalCard labelledBy="version-drop-title" zIndex={80} maxWidth={460} onDismiss={onCancel} onEnter={onConfirm}>
      <h2 id="version-drop-title" className="nuvel-dialog-title">{presentation.headline}</h2>
      <p className="nuvel-dialog-text">{presentation.body}</p>
      <ul className="vdrop-list">
        {presentation.manual.map((victim) => (
          <li key={victim.id} className="vdrop-item">
            <span className="vdrop-label">{versionDisplayLabel(victim)}</span>
            <span className="vdrop-time">{victimTimestamp(victim, now)}</span>
            <span className="nuvel-pi-row-tag">Saved by you</span>
          </li>
        ))}
        {presentation.automatic.length === 1 ? (
          <li className="vdrop-item">
            <span className="vdrop-label">{versionDisplayLabel(presentation.automatic[0]!)}</span>
            <span className="vdrop-time">{victimTimestamp(presentation.automatic[0]!, now)}</span>
          </li>
        ) : null}
        {presentation.summary ? (
          <li className="vdrop-item vdrop-summary">
            <button type="button" className="vdrop-disclosure" aria-expanded={expanded} onClick={() => setExpanded((open) => !open)}>
              <CaretDownIcon size={12} weight="bold" data-open={expanded ? "" : undefined} />
              {presentation.summary}
            </button>
            {expanded ? (
              <ul className="vdrop-times">
                {presentation.automatic.map((victim) => (
                  <li key={victim.id}>{victimTimestamp(victim, now)}</li>
                ))}
              </ul>
            ) : null}
          </li>
        ) : null}
      </ul>
      <ModalFooter>
        <Button variant="ghost" size="lg" onClick={onCancel}>Cancel</Button>
        <Button variant="destructive" size="lg" data-primary="" autoFocus onClick={onConfirm}>Save anyway</Button>
      </ModalFooter>
    </ModalCard>
  );
}
