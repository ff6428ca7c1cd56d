// The sign-in form's steps and the cloud operations behind them. A ticket is a side client that
// verified an e-mail code and holds the new session until it is handed to the shared client.
import type { SupabaseClient } from "@supabase/supabase-js";
import { create } from "zustand";
import { cloudClient, createSideAuthClient, loadCloudClient } from "../cloud/client";
import { useAuthState } from "../vault/authStore";
import {
  authErrorMessage,
  classifyAuthError,
  CODE_EXPIRY_MINUTES,
  CODE_LENGTH,
  parseServerWaitSeconds,
  retryTransient,
  sendLedger,
  type AuthErrorClass,
  type CodePurpose,
} from "./codeRules";
import { signIn, signUp } from "./session";

export type FlowPurpose = "signin" | "signup" | "reset";
export type FlowNotice = "passwordUpdated" | "emailConfirmed" | null;

export type FlowState =
  | { step: "form"; notice: FlowNotice }
  | { step: "resetEmail"; busy: boolean; error: string | null }
  | { step: "code"; purpose: FlowPurpose; email: string; busy: boolean; resending: boolean; error: string | null; notice: string | null }
  | { step: "resetPassword"; purpose: "reset" | "signup"; email: string; busy: boolean; error: string | null };

export const INITIAL_FLOW: FlowState = { step: "form", notice: null };

export type FlowEvent =
  | { type: "openReset" }
  | { type: "backToSignIn" }
  | { type: "sendStarted" }
  | { type: "sendFailed"; error: string }
  | { type: "codeSent"; purpose: FlowPurpose; email: string; error?: string | null }
  | { type: "useDifferentEmail" }
  | { type: "verifyStarted" }
  | { type: "verifyFailed"; error: string }
  | { type: "codeAccepted" }
  | { type: "passwordRefused"; error: string }
  | { type: "resendStarted" }
  | { type: "resendSucceeded" }
  | { type: "resendFailed"; error: string }
  | { type: "saveStarted" }
  | { type: "saveFailed"; error: string }
  | { type: "codeLost" }
  | { type: "finished"; notice?: FlowNotice }
  | { type: "noticeCleared" };

export const COPY = {
  forgot: "Forgot password?",
  back: "Back to sign in",
  updateRequired: "Update required before you can sign in.",
  resetTitle: "Reset your password",
  resetText: `Enter your account email and we'll send you a ${CODE_LENGTH}-digit code.`,
  sendCode: "Send code",
  codeTitle: "Check your email",
  codeLabel: "Code",
  continue: "Continue",
  resend: "Resend code",
  resendIn: "Resend code in ",
  resent: "New code sent. Use the latest email.",
  differentEmail: "Use a different email",
  codeTextReset: (email: string) =>
    `If ${email} has a Nuvel account, we've sent it a ${CODE_LENGTH}-digit code. It expires in ${CODE_EXPIRY_MINUTES} minutes.`,
  codeTextSignup: (email: string) =>
    `We've sent a ${CODE_LENGTH}-digit code to ${email}. Enter it to finish creating your account. It expires in ${CODE_EXPIRY_MINUTES} minutes.`,
  codeTextSignin: (email: string) =>
    `Confirm your email to finish creating your account. We've sent a ${CODE_LENGTH}-digit code to ${email}. It expires in ${CODE_EXPIRY_MINUTES} minutes.`,
  newPasswordTitle: "Choose a new password",
  newPasswordText: "You'll be signed in here and signed out everywhere else.",
  newPasswordLabel: "New password",
  setPassword: "Set password",
  signupPasswordTitle: "Choose a password",
  signupPasswordText: "Your email is confirmed. Choose a password to finish creating your account.",
  emptyEmail: "Enter your email.",
  invalidEmail: "Enter a valid email address.",
  shortCode: `Enter the ${CODE_LENGTH}-digit code.`,
  badCode: "That code isn't right or has expired. Check the latest email, or send a new code.",
  tooMany: "Too many attempts. Wait a few minutes and try again.",
  mailLimit: "Nuvel can't send more emails right now. Try again in a few minutes.",
  offline: "Can’t reach the cloud. Check your connection and try again.",
  emptyPassword: "Enter a new password.",
  registered: "This email is already registered.",
  wrongPassword: "That password isn’t right.",
  passwordUpdatedNotice: "Password updated. Sign in with your new password.",
  emailConfirmedNotice: "Your email is confirmed. Sign in to continue.",
  signedIn: "Signed in.",
  welcome: "Welcome to Nuvel Cloud.",
  passwordUpdated: "Password updated.",
};

export const MISSING_CREDENTIALS = "Enter your email and password.";

export interface Failure {
  kind: AuthErrorClass | "signed-in";
  message: string;
}

const FORM_FAILURES: Partial<Record<Failure["kind"], string>> = {
  offline: COPY.offline,
  "already-registered": COPY.registered,
  "send-cap": COPY.mailLimit,
  "wrong-password": COPY.wrongPassword,
};

export const formFailureMessage = ({ kind, message }: Failure): string => FORM_FAILURES[kind] ?? message;

export function sendFailureMessage({ kind, message }: Failure): string {
  if (kind === "offline") return COPY.offline;
  if (kind === "send-cap" || kind === "send-interval") return COPY.mailLimit;
  if (kind === "rate-limited") return COPY.tooMany;
  if (kind === "invalid-email") return COPY.invalidEmail;
  return message;
}

export const stepFailureMessage = ({ kind, message }: Failure): string =>
  kind === "offline" ? COPY.offline : kind === "bad-code" ? COPY.badCode : kind === "rate-limited" ? COPY.tooMany : message;

export const NAME_MAX_LENGTH = 30;

export const normalizeDisplayName = (name: string): string => name.trim().replace(/ {2,}/g, " ");

export function checkDisplayName(raw: string): string | null {
  const name = normalizeDisplayName(raw);
  if (name === "") return "Enter your name.";
  if (name.length > NAME_MAX_LENGTH) return `Name must be ${NAME_MAX_LENGTH} characters or fewer.`;
  if (!/^[\p{L}\p{M}\p{Nd} '’-]+$/u.test(name)) return "Name can use letters, numbers, spaces, hyphens and apostrophes.";
  if (!/\p{L}/u.test(name)) return "Name needs at least one letter.";
  return null;
}

function busyOf(state: FlowState): boolean {
  return state.step !== "form" && state.busy;
}

export function requestOut(state: FlowState): boolean {
  return busyOf(state) || (state.step === "code" && state.resending);
}

export function flowReducer(state: FlowState, event: FlowEvent): FlowState {
  const started = event.type === "sendStarted" || event.type === "verifyStarted" || event.type === "saveStarted";
  if (started && busyOf(state)) return state;
  switch (event.type) {
    case "openReset":
      return state.step === "form" ? { step: "resetEmail", busy: false, error: null } : state;
    case "backToSignIn":
      return state.step === "form" ? state : INITIAL_FLOW;
    case "sendStarted":
      return state.step === "resetEmail" ? { ...state, busy: true, error: null } : state;
    case "sendFailed":
      return state.step === "resetEmail" ? { ...state, busy: false, error: event.error } : state;
    case "codeSent": {
      const allowed = event.purpose === "reset" ? state.step === "resetEmail" : state.step === "form";
      if (!allowed) return state;
      return { step: "code", purpose: event.purpose, email: event.email, busy: false, resending: false, error: event.error ?? null, notice: null };
    }
    case "useDifferentEmail":
      if (state.step !== "code" || state.busy) return state;
      if (state.purpose === "reset") return { step: "resetEmail", busy: false, error: null };
      if (state.purpose === "signup") return INITIAL_FLOW;
      return state;
    case "verifyStarted":
      return state.step === "code" ? { ...state, busy: true, error: null, notice: null } : state;
    case "verifyFailed":
      return state.step === "code" ? { ...state, busy: false, error: event.error } : state;
    case "codeAccepted":
      return state.step === "code" && state.purpose === "reset"
        ? { step: "resetPassword", purpose: "reset", email: state.email, busy: false, error: null }
        : state;
    case "passwordRefused":
      return state.step === "code" && state.purpose === "signup"
        ? { step: "resetPassword", purpose: "signup", email: state.email, busy: false, error: event.error }
        : state;
    case "resendStarted":
      return state.step === "code" && !state.resending && !state.busy ? { ...state, resending: true, error: null, notice: null } : state;
    case "resendSucceeded":
      return state.step === "code" ? { ...state, resending: false, notice: COPY.resent } : state;
    case "resendFailed":
      return state.step === "code" ? { ...state, resending: false, error: event.error } : state;
    case "saveStarted":
      return state.step === "resetPassword" ? { ...state, busy: true, error: null } : state;
    case "saveFailed":
      return state.step === "resetPassword" ? { ...state, busy: false, error: event.error } : state;
    case "codeLost":
      return state.step === "resetPassword" && state.purpose === "reset"
        ? { step: "code", purpose: "reset", email: state.email, busy: false, resending: false, error: COPY.badCode, notice: null }
        : state;
    case "finished":
      return state.step === "form" ? state : { step: "form", notice: event.notice ?? null };
    case "noticeCleared":
      return state.step === "form" && state.notice ? INITIAL_FLOW : state;
  }
}

// ---- the sign-in wait shared by every form on screen

export const SLOW_AFTER_MS = 10_000;
interface AuthWait {
  count: number;
  slow: boolean;
  begin(): () => void;
}
let slowTimer: ReturnType<typeof setTimeout> | null = null;
export const useAuthWait = create<AuthWait>()((set, get) => ({
  count: 0,
  slow: false,
  begin() {
    if (get().count === 0) slowTimer = setTimeout(() => set({ slow: true }), SLOW_AFTER_MS);
    set((state) => ({ count: state.count + 1 }));
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const count = get().count - 1;
      if (count === 0 && slowTimer) {
        clearTimeout(slowTimer);
        slowTimer = null;
      }
      set(count === 0 ? { count, slow: false } : { count });
    };
  },
}));

// ---- cloud operations

export type OpAnswer<T = object> = ({ ok: true } & T) | ({ ok: false } & Failure);

export interface Ticket {
  email: string;
  side: SupabaseClient;
}

const fail = (error: unknown): { ok: false } & Failure => ({ ok: false, kind: classifyAuthError(error), message: authErrorMessage(error) });
const isSignedIn = () => useAuthState.getState().status === "signedIn";

export function abandonTicket(ticket: Ticket | null): void {
  if (ticket) void ticket.side.auth.signOut({ scope: "local" }).catch(() => {});
}

export async function sendCodeTo(purpose: CodePurpose, rawEmail: string, manual: boolean): Promise<OpAnswer> {
  const email = rawEmail.trim();
  if (sendLedger.remainingMs(purpose, email) > 0) {
    return manual ? { ok: false, kind: "send-interval", message: "" } : { ok: true };
  }
  const auth = (await cloudClient()).auth;
  const answer = await retryTransient<{ error: unknown }>(() =>
    purpose === "recovery" ? auth.resetPasswordForEmail(email) : auth.resend({ type: "signup", email }),
  );
  if (!answer.error) {
    sendLedger.recordSend(purpose, email);
    return { ok: true };
  }
  const failure = fail(answer.error);
  if (failure.kind === "send-interval") {
    sendLedger.recordServerWait(purpose, email, parseServerWaitSeconds(failure.message) ?? 60);
    if (!manual) return { ok: true };
  }
  return failure;
}

export async function sendCode(purpose: CodePurpose, email: string, manual: boolean): Promise<OpAnswer> {
  if (isSignedIn()) return { ok: false, kind: "signed-in", message: "" };
  return sendCodeTo(purpose, email, manual);
}

export type CreateAnswer = OpAnswer<{ next: "code" | "signedIn" }>;

export async function createAccount(rawEmail: string, password: string, name: string): Promise<CreateAnswer> {
  if (isSignedIn()) return { ok: false, kind: "signed-in", message: "" };
  const email = rawEmail.trim();
  if (sendLedger.remainingMs("signup", email) > 0) return { ok: true, next: "code" };
  // The retry reads the class through an error-like value; signUp answers classes already.
  const { result: answer } = await retryTransient(async () => {
    const result = await signUp(email, password, normalizeDisplayName(name));
    return { result, error: result.ok || result.kind !== "offline" ? null : { name: "AuthRetryableFetchError" } };
  });
  if (answer.ok) {
    if (!answer.needsConfirmation) return { ok: true, next: "signedIn" };
    sendLedger.recordSend("signup", email);
    return { ok: true, next: "code" };
  }
  if (answer.kind === "send-interval") {
    sendLedger.recordServerWait("signup", email, parseServerWaitSeconds(answer.error) ?? 60);
    return { ok: true, next: "code" };
  }
  return { ok: false, kind: answer.kind, message: answer.error };
}

export async function signInOrConfirm(email: string, password: string): Promise<OpAnswer> {
  if (isSignedIn()) return { ok: false, kind: "signed-in", message: "" };
  const answer = await signIn(email.trim(), password);
  return answer.ok ? { ok: true } : { ok: false, kind: answer.kind, message: answer.error };
}

async function verifyOn(type: "signup" | "recovery", email: string, code: string): Promise<OpAnswer<{ ticket: Ticket; userName: string | null }>> {
  await loadCloudClient();
  const side = createSideAuthClient();
  const answer = await retryTransient(() => side.auth.verifyOtp({ type, email, token: code }));
  if (answer.error) return fail(answer.error);
  const name = answer.data.user?.user_metadata?.name;
  return { ok: true, ticket: { email, side }, userName: typeof name === "string" ? name : null };
}

export const verifyRecoveryCode = (email: string, code: string) => verifyOn("recovery", email.trim(), code);
export const verifyResetCode = verifyRecoveryCode;

/** Sets the typed password (and name, when it differs) on the verified account. */
export async function applyTypedAccount(side: SupabaseClient, verifiedName: string | null | undefined, password: string, name: string): Promise<OpAnswer> {
  const typed = normalizeDisplayName(name);
  const nameDiffers = verifiedName === undefined || verifiedName !== typed;
  const answer = await retryTransient(() =>
    side.auth.updateUser(nameDiffers ? { password, data: { name: typed } } : { password }),
  );
  if (!answer.error) return { ok: true };
  const failure = fail(answer.error);
  if (failure.kind !== "same-password") return failure;
  if (nameDiffers) await side.auth.updateUser({ data: { name: typed } }).catch(() => {});
  return { ok: true };
}

/** Installs a side client's session in the shared client. */
export async function handOver(side: SupabaseClient): Promise<boolean> {
  try {
    const { data } = await side.auth.getSession();
    if (data.session && !isSignedIn()) {
      const answer = await (await cloudClient()).auth.setSession({
        access_token: data.session.access_token,
        refresh_token: data.session.refresh_token,
      });
      if (!answer.error) return true;
    }
  } catch {
    // Falls through to signing the side client out.
  }
  void side.auth.signOut({ scope: "local" }).catch(() => {});
  return false;
}

export type ConfirmAnswer = OpAnswer<{ signedIn: boolean }> | { ok: false; kind: "password-refused"; message: string; ticket: Ticket };

export async function confirmNewAccount(
  purpose: "signup" | "signin",
  email: string,
  code: string,
  typed: { password: string; name: string },
): Promise<ConfirmAnswer> {
  const verified = await verifyOn("signup", email.trim(), code);
  if (!verified.ok) return verified;
  sendLedger.clear("signup", email.trim());
  if (purpose === "signup") {
    const applied = await applyTypedAccount(verified.ticket.side, verified.userName, typed.password, typed.name);
    if (!applied.ok) {
      if (applied.kind === "session-missing") {
        abandonTicket(verified.ticket);
        return { ok: true, signedIn: false };
      }
      return { ok: false, kind: "password-refused", message: applied.message, ticket: verified.ticket };
    }
  }
  return { ok: true, signedIn: await handOver(verified.ticket.side) };
}

export async function finishReset(ticket: Ticket, password: string): Promise<OpAnswer<{ signedIn: boolean }>> {
  if (isSignedIn()) return { ok: false, kind: "signed-in", message: "" };
  const answer = await retryTransient(() => ticket.side.auth.updateUser({ password }));
  if (answer.error && classifyAuthError(answer.error) !== "same-password") return fail(answer.error);
  await ticket.side.auth.signOut({ scope: "others" }).catch(() => {});
  return { ok: true, signedIn: await handOver(ticket.side) };
}

export async function finishNewAccount(ticket: Ticket, password: string, name: string): Promise<OpAnswer<{ signedIn: boolean }>> {
  if (isSignedIn()) return { ok: false, kind: "signed-in", message: "" };
  const applied = await applyTypedAccount(ticket.side, undefined, password, name);
  if (!applied.ok) return applied;
  return { ok: true, signedIn: await handOver(ticket.side) };
}
