// Changing the signed-in account's password, with the current password or an e-mail code; the
// user stays signed in here and every other session ends.
import type { SupabaseClient } from "@supabase/supabase-js";
import { cloudClient, createSideAuthClient, loadCloudClient, supabase } from "../cloud/client";
import { classifyAuthError, authErrorMessage, CODE_EXPIRY_MINUTES, CODE_LENGTH, retryTransient } from "./codeRules";
import { COPY, sendCodeTo, verifyRecoveryCode, type Failure, type OpAnswer, type Ticket } from "./signInFlow";

export const PASSWORD_COPY = {
  title: "Account password",
  explanation: "Used to sign in to Nuvel Cloud on all your devices.",
  change: "Change password",
  callout: "You’ll stay signed in here and be signed out everywhere else.",
  currentLabel: "Current password",
  newLabel: "New password",
  codeLabel: "Code",
  forgot: "Forgot your current password?",
  cancel: "Cancel",
  codeSent: (email: string) => `We’ve sent a ${CODE_LENGTH}-digit code to ${email}. It expires in ${CODE_EXPIRY_MINUTES} minutes.`,
  continue: "Continue",
  setPassword: "Set password",
  toast: "Password updated.",
  emptyCurrent: "Enter your current password.",
  wrongCurrent: "That password isn’t right.",
  emptyNew: "Enter a new password.",
};

export interface PasswordErrors {
  current: string | null;
  next: string | null;
  code: string | null;
  general: string | null;
}
export const NO_ERRORS: PasswordErrors = { current: null, next: null, code: null, general: null };

export type PasswordFlow =
  | { step: "rest" }
  | { step: "form"; busy: boolean; errors: PasswordErrors }
  | { step: "code"; busy: boolean; resending: boolean; errors: PasswordErrors; notice: string | null }
  | { step: "new"; busy: boolean; errors: PasswordErrors };
export const REST: PasswordFlow = { step: "rest" };

export type PasswordEvent =
  | { type: "open" }
  | { type: "fold" }
  | { type: "done" }
  | { type: "submitStarted" }
  | { type: "failed"; errors: Partial<PasswordErrors> }
  | { type: "codeSent" }
  | { type: "codeAccepted" }
  | { type: "resendStarted" }
  | { type: "resendSucceeded" }
  | { type: "resendFailed"; error: string }
  | { type: "codeLost" }
  | { type: "edited"; field: keyof PasswordErrors };

export const busyStep = (state: PasswordFlow): boolean => state.step !== "rest" && (state.busy || (state.step === "code" && state.resending));

export function passwordFlowReducer(state: PasswordFlow, event: PasswordEvent): PasswordFlow {
  if (event.type === "open") return state.step === "rest" ? { step: "form", busy: false, errors: NO_ERRORS } : state;
  if (state.step === "rest") return state;
  switch (event.type) {
    case "fold":
    case "done":
      return REST;
    case "submitStarted":
      if (busyStep(state)) return state;
      return state.step === "code" ? { ...state, busy: true, errors: NO_ERRORS, notice: null } : { ...state, busy: true, errors: NO_ERRORS };
    case "failed":
      return { ...state, busy: false, errors: { ...NO_ERRORS, ...event.errors } };
    case "codeSent":
      return state.step === "form" ? { step: "code", busy: false, resending: false, errors: NO_ERRORS, notice: null } : state;
    case "codeAccepted":
      return state.step === "code" ? { step: "new", busy: false, errors: NO_ERRORS } : state;
    case "resendStarted":
      return state.step === "code" && !busyStep(state) ? { ...state, resending: true, errors: NO_ERRORS, notice: null } : state;
    case "resendSucceeded":
      return state.step === "code" ? { ...state, resending: false, notice: COPY.resent } : state;
    case "resendFailed":
      return state.step === "code" ? { ...state, resending: false, errors: { ...NO_ERRORS, code: event.error } } : state;
    case "codeLost":
      return state.step === "new" ? { step: "code", busy: false, resending: false, errors: { ...NO_ERRORS, code: COPY.badCode }, notice: null } : state;
    case "edited":
      return { ...state, errors: { ...state.errors, [event.field]: null } };
    default:
      return state;
  }
}

export function general({ kind, message }: Failure): string {
  if (kind === "offline") return COPY.offline;
  if (kind === "rate-limited") return COPY.tooMany;
  if (kind === "send-cap" || kind === "send-interval") return COPY.mailLimit;
  return message;
}

export function saveFailureErrors(failure: Failure): Partial<PasswordErrors> {
  if (failure.kind === "wrong-current-password" || failure.kind === "wrong-password") return { current: PASSWORD_COPY.wrongCurrent };
  if (failure.kind === "weak-password") return { next: failure.message };
  return { general: general(failure) };
}

export function codeFailureMessage(failure: Failure): string {
  if (failure.kind === "bad-code") return COPY.badCode;
  return general(failure) || failure.message;
}

const fail = (error: unknown): { ok: false } & Failure => ({ ok: false, kind: classifyAuthError(error), message: authErrorMessage(error) });

export async function signOutOthers(given?: SupabaseClient): Promise<OpAnswer> {
  const client = given ?? (await cloudClient());
  const answer = await retryTransient(async () => {
    try {
      return await client.auth.signOut({ scope: "others" });
    } catch (error) {
      return { error };
    }
  });
  return answer.error ? fail(answer.error) : { ok: true };
}

export async function changePassword(current: string, next: string): Promise<OpAnswer> {
  await loadCloudClient();
  const answer = await retryTransient(() => supabase().auth.updateUser({ password: next, current_password: current }));
  let same = false;
  if (answer.error) {
    if (classifyAuthError(answer.error) !== "same-password") return fail(answer.error);
    same = true;
  }
  const others = await signOutOthers();
  // after a real change the others are ended by the service's own rules anyway
  return !others.ok && same ? others : { ok: true };
}

export const sendChangeCode = (email: string, manual: boolean): Promise<OpAnswer> => sendCodeTo("recovery", email, manual);
export const verifyChangeCode = (email: string, code: string) => verifyRecoveryCode(email, code);

export async function finishForgotChange(ticket: Ticket, password: string): Promise<OpAnswer> {
  const answer = await retryTransient(() => ticket.side.auth.updateUser({ password }));
  let same = false;
  if (answer.error) {
    if (classifyAuthError(answer.error) !== "same-password") return fail(answer.error);
    same = true;
  }
  let installed = false;
  try {
    await loadCloudClient();
    const fresh = createSideAuthClient();
    const signed = await retryTransient(() => fresh.auth.signInWithPassword({ email: ticket.email, password }));
    const session = signed.data?.session;
    if (!signed.error && session) {
      const set = await supabase().auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
      installed = !set.error;
    }
    void fresh.auth.signOut({ scope: "local" }).catch(() => {});
  } catch {
    installed = false;
  }
  if (!installed) {
    try {
      const { data } = await ticket.side.auth.getSession();
      if (data.session) await supabase().auth.setSession({ access_token: data.session.access_token, refresh_token: data.session.refresh_token });
    } catch {
      // the answer is ok either way: the password is set
    }
    return { ok: true };
  }
  const others = await signOutOthers();
  return !others.ok && same ? others : { ok: true };
}
