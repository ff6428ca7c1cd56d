// The page's half of the quit handshake: save what is pending, clean up, then tell the back
// end to go on; when saving fails, ask the user.
import { create } from "zustand";
import { quitPageReady, quitSaved, quitSaveFailed, quitUpdateBegin, quitUpdateFailed, quitWithoutSaving } from "../commands";
import { errorText, listen } from "../shell";
import { flushPending } from "./saveRegistry";

export const SAVE_EVENT = "quit:save";
export const CANCELLED_EVENT = "quit:cancelled";
export const RETRY_DELAYS_MS = [100, 300, 700] as const;
export const SAVE_DEADLINE_MS = 10_000;
export const QUIT_CLEANUP_MS = 2_000;
export const KINDS = ["locked", "permission-needed", "disk-full", "already-running", "access-denied", "unavailable"] as const;

export type SaveFailure = (typeof KINDS)[number] | "timeout";
export type SaveResult = { ok: true } | { ok: false; failure: SaveFailure };
export type QuitReason = "quit" | "close" | "update";
export type UpdateSaveAnswer = "cancelled" | "saved" | "quit-anyway";

export interface QuitCleanup {
  run(): Promise<void>;
  afterCancel(): Promise<void> | void;
}

interface SaveOnQuitState {
  failure: SaveFailure | null;
  reason: QuitReason | null;
  trying: boolean;
}

export const useSaveOnQuit = create<SaveOnQuitState>()(() => ({ failure: null, reason: null, trying: false }));

let saveInFlight: Promise<SaveResult> | null = null;
let closingRun: Promise<void> | null = null;
let cancelled = false;
let pendingUpdateAnswer: ((answer: UpdateSaveAnswer) => void) | null = null;
let cleanup: QuitCleanup | null = null;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The lock kind of a store save error ("[disk-full] saving …"), else "unavailable". */
export function failureOf(error: unknown): SaveFailure {
  const match = /^\[([a-z-]+)\]/.exec(errorText(error));
  const kind = match?.[1];
  return (KINDS as readonly string[]).includes(kind ?? "") ? (kind as SaveFailure) : "unavailable";
}

async function retryLoop(): Promise<SaveResult> {
  let lastError: unknown = null;
  for (let attempt = 0; attempt <= RETRY_DELAYS_MS.length; attempt++) {
    if (attempt > 0) await sleep(RETRY_DELAYS_MS[attempt - 1]!);
    try {
      await flushPending();
      return { ok: true };
    } catch (error) {
      lastError = error;
    }
  }
  return { ok: false, failure: failureOf(lastError) };
}

/** Saves everything still pending; one save at a time, shared by every caller. */
export function saveEverything(): Promise<SaveResult> {
  if (saveInFlight) return saveInFlight;
  const save = new Promise<SaveResult>((resolve) => {
    const deadline = setTimeout(() => resolve({ ok: false, failure: "timeout" }), SAVE_DEADLINE_MS);
    void retryLoop().then((result) => {
      clearTimeout(deadline);
      resolve(result);
    });
  });
  saveInFlight = save;
  void save.finally(() => {
    if (saveInFlight === save) saveInFlight = null;
  });
  return save;
}

export function registerQuitCleanup(next: QuitCleanup): void {
  cleanup = next;
}

async function runCleanup(): Promise<void> {
  if (!cleanup) return;
  const current = cleanup;
  const run = current.run().catch((error) => {
    console.warn("[quit] clean-up failed (the next launch finishes it):", errorText(error));
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<void>((resolve) => {
    timer = setTimeout(() => {
      console.warn("[quit] clean-up failed (the next launch finishes it):", "it took too long");
      resolve();
    }, QUIT_CLEANUP_MS);
  });
  await Promise.race([run, timeout]);
  clearTimeout(timer);
}

const closeDialog = () => useSaveOnQuit.setState({ failure: null, reason: null, trying: false });
const report = (what: string) => (error: unknown) => console.warn(`[quit] ${what} failed:`, errorText(error));

function onQuitRequest(reason: QuitReason): Promise<void> {
  closeDialog();
  if (closingRun) return closingRun;
  cancelled = false;
  const run = (async () => {
    const result = await saveEverything();
    if (cancelled) return;
    if (result.ok) {
      await runCleanup();
      if (cancelled) {
        await cleanup?.afterCancel();
        return;
      }
      await quitSaved().catch(report("quit_saved"));
    } else {
      useSaveOnQuit.setState({ failure: result.failure, reason, trying: false });
      await quitSaveFailed().catch(report("quit_save_failed"));
    }
  })();
  closingRun = run;
  void run.finally(() => {
    if (closingRun === run) closingRun = null;
  });
  return run;
}

/** Arms the handshake: listens first, then tells the back end the page is ready. */
export async function startSaveOnQuit(): Promise<() => void> {
  const offSave = listen<unknown>(SAVE_EVENT, (payload) => {
    void onQuitRequest(payload === "close" ? "close" : "quit");
  });
  const offCancel = listen(CANCELLED_EVENT, () => {
    cancelled = true;
  });
  try {
    await quitPageReady();
  } catch (error) {
    offSave();
    offCancel();
    throw error;
  }
  return () => {
    offSave();
    offCancel();
  };
}

export async function saveBeforeUpdate(): Promise<UpdateSaveAnswer> {
  cancelled = false;
  await quitUpdateBegin();
  const result = await saveEverything();
  if (cancelled) return "cancelled";
  if (result.ok) {
    await quitSaved().catch(report("quit_saved"));
    return "saved";
  }
  const answer = new Promise<UpdateSaveAnswer>((resolve) => {
    pendingUpdateAnswer = resolve;
  });
  useSaveOnQuit.setState({ failure: result.failure, reason: "update", trying: false });
  await quitSaveFailed().catch(report("quit_save_failed"));
  return answer;
}

export const updateInstallFailed = () => quitUpdateFailed();

function answerUpdate(answer: UpdateSaveAnswer): void {
  const resolve = pendingUpdateAnswer;
  pendingUpdateAnswer = null;
  resolve?.(answer);
}

export async function tryAgain(): Promise<void> {
  const { reason } = useSaveOnQuit.getState();
  if (!reason) return;
  useSaveOnQuit.setState({ trying: true });
  const result = await saveEverything();
  if (!result.ok) {
    useSaveOnQuit.setState({ failure: result.failure, trying: false });
    return;
  }
  closeDialog();
  await quitSaved().catch(report("quit_saved"));
  if (reason === "update") answerUpdate("saved");
}

export async function quitAnyway(): Promise<void> {
  const { reason } = useSaveOnQuit.getState();
  if (!reason) return;
  closeDialog();
  await quitWithoutSaving().catch(report("quit_anyway"));
  if (reason === "update") answerUpdate("quit-anyway");
}
