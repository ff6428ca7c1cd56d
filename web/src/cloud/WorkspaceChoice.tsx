// The full-window question the sign-in binding asks when the plan cannot take every workspace.
import { useRef, useState } from "react";
import { Button, useModalFocus } from "../kit";
import { ALREADY_IN_CLOUD, answerWorkspaceChoice, candidateLine, CHOICE_FOOTNOTE, CHOICE_TITLE, choiceBody, limitsWithChecked } from "./binding";
import { usePlanDialogs, type WorkspaceChoiceRequest } from "./planGuards";
import { limitsPhrase } from "./planWording";
import "./cloud.css";

export function WorkspaceChoiceView({ request, onContinue }: { request: WorkspaceChoiceRequest; onContinue(ids: string[]): void }) {
  const card = useRef<HTMLDivElement>(null);
  const [checkedIds, setCheckedIds] = useState<string[]>(request.preChecked);
  const checked = request.candidates.filter((candidate) => checkedIds.includes(candidate.id));
  const finish = () => onContinue(checked.map((candidate) => candidate.id));
  useModalFocus(card, { onEnter: finish });
  const toggle = (id: string) => setCheckedIds((ids) => (ids.includes(id) ? ids.filter((one) => one !== id) : [...ids, id]));
  const counter = limitsWithChecked(request.usage, checked);
  return (
    <div className="nuvel-scrim" style={{ zIndex: 65 }}>
      <div ref={card} role="dialog" aria-modal="true" aria-labelledby="workspace-choice-title" className="nuvel-card nuvel-dialog" style={{ maxWidth: 520 }} data-modal-card="" tabIndex={-1}>
        <h2 id="workspace-choice-title" className="nuvel-dialog-title">{CHOICE_TITLE}</h2>
        <p className="nuvel-dialog-text">{choiceBody(limitsPhrase(request.usage), request.cloudNames)}</p>
        {counter ? <p className="nuvel-settings-note" aria-live="polite">{counter}</p> : null}
        <ul className="nuvel-choice-list" style={{ listStyle: "none", padding: 0 }}>
          {request.cloudNames.map((name) => (
            <li key={`cloud:${name}`}>
              <label>
                <input type="checkbox" checked disabled readOnly /> {name}
                <div className="nuvel-settings-note">{ALREADY_IN_CLOUD}</div>
              </label>
            </li>
          ))}
          {request.candidates.map((candidate) => {
            const line = candidateLine(request.usage, checked, candidate);
            return (
              <li key={candidate.id}>
                <label>
                  <input type="checkbox" checked={checkedIds.includes(candidate.id)} disabled={line.disabled} onChange={() => toggle(candidate.id)} /> {candidate.name}
                  <div className="nuvel-settings-note">{line.text}</div>
                </label>
              </li>
            );
          })}
        </ul>
        <p className="nuvel-settings-note">{CHOICE_FOOTNOTE}</p>
        <Button size="lg" data-primary="" autoFocus onClick={finish}>
          Continue
        </Button>
      </div>
    </div>
  );
}

export function WorkspaceChoiceScreen() {
  const request = usePlanDialogs((state) => state.choice);
  if (!request) return null;
  // A newer question with other figures starts from its own pre-checked set.
  return <WorkspaceChoiceView key={JSON.stringify(request.preChecked)} request={request} onContinue={answerWorkspaceChoice} />;
}
