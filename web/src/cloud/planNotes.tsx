// The plan's notes in the trash and delete dialogs: shown only when the user is signed in with
// plan figures and the open workspace counts for the plan.
import { useEffect } from "react";
import { InfoIcon, WarningCircleIcon } from "@phosphor-icons/react";
import { countsForPlan } from "./planGuards";
import { refreshPlanUsage, STALE_FOR_REFUSAL_MS } from "./planUsage";
import { usePredictedUsage } from "./PlanViews";
import type { Note } from "./planWording";
import { useVault } from "../vault/vault";

/** The plan figures when the open workspace counts for the plan, else null. */
export function useCountingUsage() {
  const workspaceId = useVault((state) => state.activeWorkspaceId);
  const usage = usePredictedUsage();
  return countsForPlan(workspaceId) ? usage : null;
}

/** Old plan figures are read again when a dialog that shows them opens. */
export function useFreshPlanFigures(): void {
  useEffect(() => {
    if (countsForPlan(useVault.getState().activeWorkspaceId)) void refreshPlanUsage({ maxAgeMs: STALE_FOR_REFUSAL_MS }).catch(() => {});
  }, []);
}

export function PlanNoteCallout({ note, children }: { note: Note; children?: React.ReactNode }) {
  const Icon = note.tone === "warning" ? WarningCircleIcon : InfoIcon;
  return (
    <div className="nuvel-callout tree-note" data-tone={note.tone} data-testid="plan-note">
      <Icon size={16} aria-hidden />
      <div>
        {children}
        <p>{note.text}</p>
      </div>
    </div>
  );
}
