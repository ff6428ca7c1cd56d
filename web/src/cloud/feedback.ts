// Feedback from the help menu. A message is stored in the local outbox first, so it survives
// being offline, a quit or a crash; the page then sends pending messages one at a time, oldest
// first, and records each one's final state in the outbox.
import type { SupabaseClient } from "@supabase/supabase-js";
import { useAuthState } from "../vault/authStore";
import { CLIENT_PLATFORM } from "./config";
import { feedbackOutboxAdd, feedbackOutboxAttempt, feedbackOutboxPending, feedbackOutboxSettle } from "../commands/cloud";
import type { FeedbackItem } from "../commands/records";
import { platformInfo } from "../commands/shell";
import { errorText } from "../shell";
import { getVersion } from "../shell/plugins";
import type { ToastInput } from "../vault/vault";
import { createSideAuthClient, loadCloudClient, supabase } from "./client";
import { cloudOn } from "./config";
import { classify } from "./errors";

export { CLIENT_PLATFORM };

export const FEEDBACK_MAX_CHARS = 5_000;
export const BACKOFF_BASE = 1_000;
export const BACKOFF_CAP = 60_000;
export const FEEDBACK_PROCEDURE = "submit_feedback";

export type RefusalReason = "rate_limited" | "too_long" | "invalid";
export type SubmitAnswer = "saved-offline" | "on-its-way";
export type FeedbackToast = Required<Pick<ToastInput, "title" | "status">> & Pick<ToastInput, "description">;

/** The service's refusals, compared with the whole error message. */
export const REFUSAL_WORDS: Record<string, RefusalReason> = {
  feedback_rate_limited: "rate_limited",
  feedback_too_long: "too_long",
  feedback_empty: "invalid",
  feedback_no_id: "invalid",
  feedback_bad_platform: "invalid",
};

export const SAVED_OFFLINE_TOAST: FeedbackToast = {
  title: "Saved",
  description: "It’ll be sent when you’re back online.",
  status: "warning",
};
export const ON_ITS_WAY_TOAST: FeedbackToast = { title: "Thanks, it’s on its way.", status: "success" };
export const SAVE_FAILED_TOAST: FeedbackToast = {
  title: "Couldn’t save your feedback",
  description: "Try again.",
  status: "error",
};

export function refusalToast(reason: RefusalReason): FeedbackToast {
  if (reason === "rate_limited") {
    return {
      title: "Your feedback wasn’t sent",
      description: "You’ve sent several messages in a short time. Try again a little later.",
      status: "error",
    };
  }
  if (reason === "too_long") {
    return { title: "Your feedback wasn’t sent", description: "It’s longer than 5,000 characters.", status: "error" };
  }
  return { title: "Your feedback couldn’t be sent.", status: "error" };
}

export type SendOutcome =
  | { kind: "sent" }
  | { kind: "refused"; reason: RefusalReason; detail: string }
  | { kind: "retry"; detail: string };

/** How one answer of the procedure settles its message. */
export function outcomeOf(error: { message?: unknown; code?: unknown } | null, status: number): SendOutcome {
  if (!error) return { kind: "sent" };
  const message = typeof error.message === "string" ? error.message : String(error.message);
  const code = typeof error.code === "string" ? error.code : "";
  const reason = Object.hasOwn(REFUSAL_WORDS, message) ? REFUSAL_WORDS[message] : undefined;
  if (reason) return { kind: "refused", reason, detail: message };
  if (classify({ status, code }) === "permanent") return { kind: "refused", reason: "invalid", detail: `${status} ${code}` };
  return { kind: "retry", detail: `${status} ${message}` };
}

// ---- the help menu

export interface HelpMenuItem {
  id: "getting-started" | "whats-new" | "changelog" | "feedback";
  label: string;
  external: boolean;
}

export function helpMenuItems({
  gettingStarted = false,
  whatsNew,
  web = false,
  webChangelog = false,
}: {
  gettingStarted?: boolean;
  whatsNew: boolean;
  web?: boolean;
  webChangelog?: boolean;
}): HelpMenuItem[] {
  const items: HelpMenuItem[] = [];
  if (gettingStarted && !web) items.push({ id: "getting-started", label: "Getting started with Nuvel", external: false });
  if (whatsNew) items.push({ id: "whats-new", label: "What’s new", external: false });
  if (!web || webChangelog) items.push({ id: "changelog", label: "View changelog", external: true });
  items.push({ id: "feedback", label: "Send feedback…", external: false });
  return items;
}

// ---- refusals reach the user through one listener

let refusalListener: ((toast: FeedbackToast) => void) | null = null;

export function onFeedbackRefused(listener: (toast: FeedbackToast) => void): () => void {
  refusalListener = listener;
  return () => {
    if (refusalListener === listener) refusalListener = null;
  };
}

// ---- storing a message

const isOffline = (): boolean => typeof navigator !== "undefined" && navigator.onLine === false;

/** Stores the message in the outbox and starts a send; rejects only when it could not be stored. */
export async function submitFeedback({ message, includeEmail }: { message: string; includeEmail: boolean }): Promise<SubmitAnswer> {
  const auth = useAuthState.getState();
  const account = auth.status === "signedIn" ? (auth.user?.id ?? null) : null;
  const [appVersion, osVersion] = await Promise.all([
    getVersion(),
    platformInfo().then(
      (info) => info.os_version ?? null,
      () => null,
    ),
  ]);
  const item: FeedbackItem = {
    id: crypto.randomUUID(),
    createdAt: Date.now(),
    message,
    includeEmail: account !== null && includeEmail,
    account,
    appVersion,
    osVersion,
    attempts: 0,
  };
  await feedbackOutboxAdd(item);
  void flushFeedbackOutbox();
  return isOffline() ? "saved-offline" : "on-its-way";
}

// ---- sending

let sideClient: SupabaseClient | null = null;

/** A client with no session: a message whose author is no longer signed in goes out anonymously. */
function anonymousClient(): SupabaseClient {
  sideClient ??= createSideAuthClient();
  return sideClient;
}

async function sendOne(item: FeedbackItem): Promise<SendOutcome> {
  const sessionUser = useAuthState.getState().session?.user.id ?? null;
  const ownSession = item.account !== null && item.account === sessionUser;
  try {
    await loadCloudClient();
    const client = ownSession ? supabase() : anonymousClient();
    const { error, status } = await client.rpc(FEEDBACK_PROCEDURE, {
      p_id: item.id,
      p_message: item.message,
      p_app_version: item.appVersion,
      p_os_version: item.osVersion,
      p_include_email: ownSession && item.includeEmail,
      p_platform: CLIENT_PLATFORM,
    });
    return outcomeOf(error, status);
  } catch (error) {
    return { kind: "retry", detail: errorText(error) };
  }
}

let backoff = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

function cancelRetry(): void {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
}

function scheduleRetry(): void {
  backoff = backoff === 0 ? BACKOFF_BASE : Math.min(backoff * 2, BACKOFF_CAP);
  const delay = backoff + Math.random() * (backoff / 4);
  cancelRetry();
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void flushFeedbackOutbox();
  }, delay);
}

async function settle(id: string, state: "sent" | "failed", error: string | null): Promise<void> {
  try {
    await feedbackOutboxSettle(id, state, error);
  } catch (failure) {
    console.warn("[feedback] couldn't record the result:", errorText(failure));
  }
}

async function pass(): Promise<void> {
  if (!cloudOn()) return;
  let pending: FeedbackItem[];
  try {
    pending = await feedbackOutboxPending();
  } catch (error) {
    console.warn("[feedback] couldn't read the outbox:", errorText(error));
    return;
  }
  for (const item of pending) {
    const outcome = await sendOne(item);
    if (outcome.kind === "sent") {
      await settle(item.id, "sent", null);
      backoff = 0;
    } else if (outcome.kind === "refused") {
      await settle(item.id, "failed", outcome.detail);
      refusalListener?.(refusalToast(outcome.reason));
    } else {
      await feedbackOutboxAttempt(item.id, outcome.detail).catch(() => {});
      // Later messages wait, so none is sent ahead of an earlier one.
      scheduleRetry();
      return;
    }
  }
}

let running: Promise<void> | null = null;
let passAsked = false;

/** One flush at a time; asking during a flush adds one more pass and answers the running flush. */
export function flushFeedbackOutbox(): Promise<void> {
  if (running) {
    passAsked = true;
    return running;
  }
  running = (async () => {
    try {
      do {
        passAsked = false;
        try {
          await pass();
        } catch (error) {
          console.warn("[feedback] sending stopped:", errorText(error));
        }
      } while (passAsked);
    } finally {
      running = null;
    }
  })();
  return running;
}

export function retryFeedbackNow(): Promise<void> {
  backoff = 0;
  cancelRetry();
  return flushFeedbackOutbox();
}

let started = false;

/** Once per page load: send what is pending, and again whenever the machine comes online. */
export function startFeedbackOutbox(): void {
  if (started) return;
  started = true;
  window.addEventListener("online", onOnline);
  void flushFeedbackOutbox();
}

function onOnline(): void {
  void retryFeedbackNow();
}

/** Tests only. */
export function resetFeedbackForTests(client: SupabaseClient | null = null): void {
  if (started) window.removeEventListener("online", onOnline);
  started = false;
  cancelRetry();
  backoff = 0;
  running = null;
  passAsked = false;
  refusalListener = null;
  sideClient = client;
}

/** Tests only: the back-off the next retry doubles from. */
export const feedbackBackoffForTests = (): number => backoff;
