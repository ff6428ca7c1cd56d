// The cloud's dialogs and covers that live above every screen. Each shows itself from its own
// store, so with the cloud off they stay empty.
import { ErrorBoundary } from "../kit";
import { PlanLimitDialogs } from "./PlanViews";
import { WorkspaceChoiceScreen } from "./WorkspaceChoice";

export function CloudHost() {
  return (
    <ErrorBoundary label="cloud" fallback={() => null}>
      <PlanLimitDialogs />
      <WorkspaceChoiceScreen />
    </ErrorBoundary>
  );
}
