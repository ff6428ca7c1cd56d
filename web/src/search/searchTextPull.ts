// What search knows of the search texts the cloud holds for pages without local content. The
// pull itself needs the cloud client; until that exists there is never a target, so nothing
// runs and arrival is "complete". The store's shape and the arrival rule are the real ones.
import { create } from "zustand";
import { cloudOn } from "../cloud/config";

export interface SearchTextState {
  supported: boolean | null;
  workspace: string | null;
  missing: number;
  hasCursor: boolean;
  failingSince: number | null;
  stalled: boolean;
  manual: boolean;
  arrived: number;
}

export const INITIAL: SearchTextState = {
  supported: null,
  workspace: null,
  missing: 0,
  hasCursor: false,
  failingSince: null,
  stalled: false,
  manual: false,
  arrived: 0,
};

export type Arrival = "complete" | "offline" | "stalled" | "arriving";

export const useSearchText = create<SearchTextState>()(() => ({ ...INITIAL }));

export function searchTextArrival(
  state: SearchTextState,
  { signedIn, offline, activeWorkspace }: { signedIn: boolean; offline: boolean; activeWorkspace: string | null },
): Arrival {
  if (!signedIn || activeWorkspace === null || state.workspace !== activeWorkspace || state.missing === 0) return "complete";
  if (state.supported === false || (state.supported === null && !state.hasCursor)) return "complete";
  if (offline) return "offline";
  if (state.stalled && !state.manual) return "stalled";
  return "arriving";
}

// Stubs until the cloud client lands: with the cloud off there is no target.
const hasTarget = () => cloudOn();

export async function runSearchTextPass(): Promise<void> {
  if (!hasTarget()) return;
}

export async function refreshSearchTextMissing(): Promise<void> {
  if (!hasTarget()) return;
}

export function retrySearchTextNow(): Promise<void> {
  useSearchText.setState({ manual: true });
  return runSearchTextPass().finally(() => useSearchText.setState({ manual: false }));
}

export function resetSearchText(): void {
  useSearchText.setState({ ...INITIAL });
}
