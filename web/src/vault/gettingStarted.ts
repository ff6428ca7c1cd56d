// The getting-started checklist: five steps that tick themselves wherever the user does them,
// kept in the store's meta table. Users who had workspaces before it first ran never see it.
import { create } from "zustand";
import { getMeta, setMeta } from "../commands";
import { errorText } from "../shell";
import { useAuthState } from "./authStore";

export const GETTING_STARTED_KEY = "gettingStarted.state";
export const POINT_MS = 2500;
export const HIDDEN_TOAST_MS = 3500;

export type StepId = "createDoc" | "addInside" | "slash" | "import" | "sync";
export type ChecklistStatus = "never" | "eligible" | "active" | "hidden" | "done";
export type PointTarget = "new-doc" | "add-inside" | "import" | "account";

export const STEPS: readonly { id: StepId; label: string; hint: string }[] = [
  { id: "createDoc", label: "Create a doc", hint: "Click New doc, or press Ctrl+N" },
  { id: "addInside", label: "Add a doc inside", hint: "Hover a doc, click its +" },
  { id: "slash", label: "Type / to add blocks", hint: "Headings, lists, tables" },
  { id: "import", label: "Import your notes", hint: "Click + by Docs → Import" },
  { id: "sync", label: "Sync across your computers", hint: "Sign in from Settings" },
];

export const HIDDEN_TOAST = { title: "Hidden", description: "Bring it back any time from ? → Getting started with Nuvel." };

export interface Checklist {
  status: ChecklistStatus;
  steps: Partial<Record<StepId, true>>;
  folded: boolean;
}

const STATUSES: readonly ChecklistStatus[] = ["never", "eligible", "active", "hidden", "done"];

/** Null for anything but a saved checklist with a known status; only `true` marks a step done. */
export function parseChecklist(text: string | null): Checklist | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object") return null;
  const record = value as { status?: unknown; steps?: unknown; folded?: unknown };
  if (!STATUSES.includes(record.status as ChecklistStatus)) return null;
  const steps: Partial<Record<StepId, true>> = {};
  const saved = record.steps && typeof record.steps === "object" ? (record.steps as Record<string, unknown>) : {};
  for (const step of STEPS) if (saved[step.id] === true) steps[step.id] = true;
  return { status: record.status as ChecklistStatus, steps, folded: record.folded === true };
}

export const doneCount = (checklist: Checklist): number => STEPS.filter((step) => checklist.steps[step.id]).length;
export const allDone = (checklist: Checklist): boolean => doneCount(checklist) === STEPS.length;
/** The help menu offers the checklist back while it is hidden and unfinished. */
export const offersChecklist = (checklist: Checklist | null): boolean => checklist?.status === "hidden" && !allDone(checklist);

export function withTick(checklist: Checklist, step: StepId): Checklist | null {
  if (checklist.status !== "active" && checklist.status !== "hidden") return null;
  if (checklist.steps[step]) return null;
  return { ...checklist, steps: { ...checklist.steps, [step]: true } };
}

export interface GettingStartedDeps {
  read(): Promise<string | null>;
  write(text: string): Promise<void>;
  signedIn(): boolean;
  toast(toast: { title: string; description: string }, durationMs: number): void;
}

const defaultDeps: GettingStartedDeps = {
  read: () => getMeta(GETTING_STARTED_KEY),
  write: async (text) => {
    await setMeta(GETTING_STARTED_KEY, text);
  },
  signedIn: () => useAuthState.getState().status === "signedIn",
  toast: (toast, durationMs) => void import("./vault").then(({ useVault }) => useVault.getState().showToast(toast, durationMs)),
};
let deps = defaultDeps;

interface GettingStartedState {
  checklist: Checklist | null;
  point: PointTarget | null;
}

export const useGettingStarted = create<GettingStartedState>()(() => ({ checklist: null, point: null }));

function save(next: Checklist): void {
  useGettingStarted.setState({ checklist: next });
  deps.write(JSON.stringify(next)).catch((error) => console.warn("[getting-started] couldn't save the checklist:", errorText(error)));
}

let launch: Promise<void> | null = null;

/** Run once after the store opened; later calls share the first run. */
export function initOnLaunch({ hadWorkspaces }: { hadWorkspaces: boolean }): Promise<void> {
  launch ??= (async () => {
    let saved: Checklist | null = null;
    try {
      saved = parseChecklist(await deps.read());
    } catch (error) {
      console.warn("[getting-started] couldn't read the checklist:", errorText(error));
    }
    if (saved) useGettingStarted.setState({ checklist: saved });
    else save({ status: hadWorkspaces ? "never" : "eligible", steps: {}, folded: false });
    if (deps.signedIn()) tick("sync");
  })();
  return launch;
}

/** After the welcome screen made the first workspace: whether the checklist became active. */
export async function armForFirstWorkspace(): Promise<boolean> {
  await launch;
  const checklist = useGettingStarted.getState().checklist;
  if (checklist?.status !== "eligible") return false;
  save({ ...checklist, status: "active", folded: false });
  if (deps.signedIn()) tick("sync");
  return true;
}

export function tick(step: StepId): void {
  const checklist = useGettingStarted.getState().checklist;
  const next = checklist && withTick(checklist, step);
  if (next) save(next);
}

export const noteGettingStartedStep = (step: StepId): void => tick(step);

export function hide(): void {
  const checklist = useGettingStarted.getState().checklist;
  if (checklist?.status !== "active") return;
  save({ ...checklist, status: "hidden" });
  deps.toast(HIDDEN_TOAST, HIDDEN_TOAST_MS);
}

export function show(): void {
  const checklist = useGettingStarted.getState().checklist;
  if (checklist?.status !== "hidden") return;
  save({ ...checklist, status: "active", folded: false });
}

export function finish(): void {
  const checklist = useGettingStarted.getState().checklist;
  if (checklist?.status !== "active" && checklist?.status !== "hidden") return;
  save({ ...checklist, status: "done" });
}

export function setFolded(folded: boolean): void {
  const checklist = useGettingStarted.getState().checklist;
  if (!checklist || checklist.folded === folded) return;
  save({ ...checklist, folded });
}

let pointTimer: ReturnType<typeof setTimeout> | null = null;

export function pointAt(target: PointTarget): void {
  if (pointTimer) clearTimeout(pointTimer);
  useGettingStarted.setState({ point: target });
  pointTimer = setTimeout(clearPoint, POINT_MS);
}

export function clearPoint(): void {
  if (pointTimer) clearTimeout(pointTimer);
  pointTimer = null;
  useGettingStarted.setState({ point: null });
}

let emptyLastLine: (() => boolean) | null = null;

/** The editor registers how to put the caret on an empty last line of the open page. */
export function onEmptyLastLineRequest(handler: (() => boolean) | null): () => void {
  emptyLastLine = handler;
  return () => {
    if (emptyLastLine === handler) emptyLastLine = null;
  };
}

export const requestEmptyLastLine = (): boolean => emptyLastLine?.() ?? false;

/** Pressing a step points at the control that does it. */
export function pressStep(step: StepId, page: { openId: string | null; revealOpen(): void }): void {
  switch (step) {
    case "createDoc":
      pointAt("new-doc");
      return;
    case "addInside":
      if (page.openId) {
        page.revealOpen();
        pointAt("add-inside");
      } else pointAt("new-doc");
      return;
    case "slash":
      if (!requestEmptyLastLine()) pointAt("new-doc");
      return;
    case "import":
      pointAt("import");
      return;
    case "sync":
      pointAt("account");
      return;
  }
}

// Signing in ticks "sync" on the change to signed in.
useAuthState.subscribe((state, previous) => {
  if (state.status === "signedIn" && previous.status !== "signedIn") tick("sync");
});

/** Test support. */
export function setGettingStartedDeps(next: Partial<GettingStartedDeps> | null): void {
  deps = next ? { ...defaultDeps, ...next } : defaultDeps;
}

export function resetGettingStartedForTests(): void {
  launch = null;
  emptyLastLine = null;
  clearPoint();
  useGettingStarted.setState({ checklist: null, point: null });
}
