// The start of the plan figures: who reads them, when they are read again, and whose kept copy
// is loaded. Reads happen only while someone is signed in (the reader answers nothing otherwise).
import { useAuthState } from "../vault/authStore";
import { registerTeardown } from "./teardown";
import { onRowLanded } from "./outbox";
import { listenDoorbell, onPlanRefused } from "./plan";
import { noteRowLanded, planUsageLaunch, readPlanUsage, refreshPlanUsage, resetPlanUsage, setPlanReader, usePlanUsage } from "./planUsage";

export const FOCUS_EVERY_MS = 300_000;
export const DOORBELL_EVERY_MS = 60_000;

export function onWindowFocus(): void {
  void refreshPlanUsage({ maxAgeMs: FOCUS_EVERY_MS });
}

export function installPlanUsageTriggers(): () => void {
  if (typeof window === "undefined") return () => {};
  const online = () => void refreshPlanUsage({ force: true });
  window.addEventListener("online", online);
  window.addEventListener("focus", onWindowFocus);
  return () => {
    window.removeEventListener("online", online);
    window.removeEventListener("focus", onWindowFocus);
  };
}

let started = false;
export function initPlanLimits(): void {
  if (started) return;
  started = true;
  setPlanReader(readPlanUsage);
  installPlanUsageTriggers();
  onRowLanded((page) => noteRowLanded(page));
  onPlanRefused(() => void refreshPlanUsage({ force: true }));
  listenDoorbell(() => void refreshPlanUsage({ maxAgeMs: DOORBELL_EVERY_MS }));
  registerTeardown("plan usage", resetPlanUsage);
  const follow = () => {
    const { status, user } = useAuthState.getState();
    if (status === "signedIn" && user && usePlanUsage.getState().uid !== user.id) void planUsageLaunch(user.id).catch(() => {});
  };
  follow();
  useAuthState.subscribe(follow);
}
