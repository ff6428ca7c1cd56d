// The account session with the cloud: the first settled session and later changes reach the
// store-switch hooks; sign-up, sign-in, sign-out; and dropping a session on this computer.
import type { AuthChangeEvent, Session, SupabaseClient } from "@supabase/supabase-js";
import { useAccountQuestion, type AccountQuestion } from "./accountQuestion";
import { useWorkspaces } from "../vault/workspaces";
import { errorText } from "../shell";
import { metaDelete } from "../commands/store";
import { CLIENT_PLATFORM, isSupabaseConfigured } from "../cloud/config";
import { create } from "zustand";
import { cloudClient, cloudClientLoaded, loadCloudClient, onRefreshRefused, supabase } from "../cloud/client";
import { forgetTeardownsForTests, registerTeardown, tearDownTracks } from "../cloud/teardown";
import { onSessionEndedElsewhere, setVersionAuthor, useAuthState, type AuthState, type CloudUser } from "../vault/authStore";
import { authErrorMessage, classifyAuthError, type AuthErrorClass } from "./codeRules";

export { useAuthState as useAuth } from "../vault/authStore";

export { CLIENT_PLATFORM };

export interface AuthHooks {
  resolveSession(uid: string | null): unknown;
  onSignedIn(uid: string): unknown;
  onSignedOut(): unknown;
  afterSignIn?(uid: string): unknown;
  afterSignOut?(): unknown;
  waitingBeforeSignOut?(uid: string): Promise<number>;
  signingOut?(): unknown;
}

export type AuthAnswer = { ok: true } | { ok: false; error: string; kind: AuthErrorClass };
export type SignUpAnswer = { ok: true; needsConfirmation: boolean } | { ok: false; error: string; kind: AuthErrorClass };

let hooks: AuthHooks | null = null;
let started = false;
let settled = false;
let appVersion: () => Promise<string | null> = async () => {
  const version = (import.meta.env as Record<string, unknown>).VITE_NUVEL_APP_VERSION;
  return typeof version === "string" && version !== "" ? version : null;
};

/** The integrator may give the app's version (sent with a sign-up). */
export function setAppVersionReader(reader: () => Promise<string | null>): void {
  appVersion = reader;
}

export function userOf(session: Session | null): CloudUser | null {
  if (!session) return null;
  const name = session.user.user_metadata?.name;
  return { id: session.user.id, email: session.user.email ?? null, name: typeof name === "string" ? name : null };
}

function stateOf(session: Session | null): AuthState {
  const user = userOf(session);
  return {
    status: session && user ? "signedIn" : "signedOut",
    user,
    session: session && user ? { accessToken: session.access_token, refreshToken: session.refresh_token, user } : null,
  };
}

function applySession(session: Session | null): AuthState {
  const next = stateOf(session);
  useAuthState.setState(next);
  setVersionAuthor(next.user?.id ?? null);
  return next;
}

// Hooks run outside the client's change callback: the library holds its session lock there, and
// a hook that calls the client again would wait on it for ever.
function later(run: () => unknown): void {
  setTimeout(() => {
    Promise.resolve()
      .then(run)
      .catch((error) => console.warn("[auth] a session hook failed:", errorText(error)));
  }, 0);
}

function settle(uid: string | null): void {
  if (settled) return;
  settled = true;
  const current = hooks;
  later(() => current?.resolveSession(uid));
}

export { registerTeardown, tearDownTracks };

/** Starts following the session; a later call only replaces the hooks. */
export function init(nextHooks: AuthHooks, client: () => SupabaseClient = supabase): void {
  hooks = nextHooks;
  if (started) return;
  started = true;
  onSessionEndedElsewhere(() => void checkSessionStillGood(client));
  if (!isSupabaseConfigured()) {
    useAuthState.setState({ status: "signedOut", user: null, session: null });
    return;
  }
  useAuthState.setState({ status: "loading" });
  // The stored session is read once the client's library has loaded; until then nobody is signed in.
  if (client !== supabase || cloudClientLoaded()) {
    follow(client().auth);
    return;
  }
  loadCloudClient().then(
    () => follow(client().auth),
    (error: unknown) => {
      console.warn("[auth] the cloud client could not be loaded:", errorText(error));
      applySession(null);
      settle(null);
    },
  );
}

function follow(auth: SupabaseClient["auth"]): void {
  onRefreshRefused(() => void checkSessionStillGood());
  auth.onAuthStateChange((_event: AuthChangeEvent, session: Session | null) => {
    const wasSignedIn = useAuthState.getState().status === "signedIn";
    const next = applySession(session);
    if (!settled) {
      settle(next.user?.id ?? null);
      return;
    }
    const uid = next.user?.id;
    if (uid && !wasSignedIn) {
      useSessionNotice.setState({ notice: null });
      later(async () => {
        await hooks?.onSignedIn(uid);
        await hooks?.afterSignIn?.(uid);
      });
    } else if (!uid && wasSignedIn) {
      // Not the user's own sign-out (that leaves the state signed out first): the session ended elsewhere.
      useSessionNotice.setState({ notice: SESSION_ENDED_NOTICE });
      tearDownTracks();
      later(async () => {
        await hooks?.onSignedOut();
        await hooks?.afterSignOut?.();
      });
    }
  });
  void auth.getSession().then(
    ({ data }) => {
      const next = applySession(data.session);
      const uid = next.user?.id ?? null;
      if (uid) later(() => hooks?.afterSignIn?.(uid));
      settle(uid);
    },
    (error: unknown) => {
      console.warn("[auth] the stored session could not be read:", errorText(error));
      applySession(null);
      settle(null);
    },
  );
}

/** Shown on the sign-in form once this computer's session has ended elsewhere. */
export const SESSION_ENDED_NOTICE = "You were signed out here because your session ended on another computer, for example after a password reset. Sign in again to keep syncing.";
export const useSessionNotice = create<{ notice: string | null }>()(() => ({ notice: null }));

let checking = false;

/** Asks the service whether this computer's session still stands (a password reset or change
 * elsewhere ends it); one that ended signs out here, with the notice. */
export async function checkSessionStillGood(client: () => SupabaseClient = supabase): Promise<boolean> {
  if (checking || useAuthState.getState().status !== "signedIn") return true;
  checking = true;
  try {
    const { error } = await client().auth.getUser();
    if (!error || classifyAuthError(error) !== "session-missing") return true;
    console.info("[auth] this computer's session ended elsewhere: signing out here");
    useSessionNotice.setState({ notice: SESSION_ENDED_NOTICE });
    // The library may have dropped the session itself, and the sign-out it announced ran the hooks.
    if (useAuthState.getState().status !== "signedIn") return false;
    await dropSessionLocally("local", client);
    await hooks?.onSignedOut();
    await hooks?.afterSignOut?.();
    return false;
  } catch (error) {
    console.warn("[auth] the session could not be checked:", errorText(error));
    return true;
  } finally {
    checking = false;
  }
}

function failure(error: unknown): { ok: false; error: string; kind: AuthErrorClass } {
  return { ok: false, error: authErrorMessage(error), kind: classifyAuthError(error) };
}

export async function signUp(email: string, password: string, name: string): Promise<SignUpAnswer> {
  let version: string | null = null;
  try {
    version = await appVersion();
  } catch {
    version = null;
  }
  const data: Record<string, string> = { name, signup_platform: CLIENT_PLATFORM };
  if (version) data.signup_version = version;
  const answer = await (await cloudClient()).auth.signUp({ email, password, options: { data } });
  if (answer.error) return failure(answer.error);
  if (answer.data.session) return { ok: true, needsConfirmation: false };
  if (answer.data.user && (answer.data.user.identities ?? []).length === 0) {
    return { ok: false, error: "User already registered", kind: "already-registered" };
  }
  return { ok: true, needsConfirmation: true };
}

export async function signIn(email: string, password: string): Promise<AuthAnswer> {
  const answer = await (await cloudClient()).auth.signInWithPassword({ email, password });
  return answer.error ? failure(answer.error) : { ok: true };
}

export const SIGN_OUT_QUESTION: AccountQuestion = {
  title: "Some changes haven't synced yet.",
  body: "They'll stay on this computer and sync the next time you sign in here.",
  other: "Stay signed in",
  primary: "Sign out",
};

export const ask = (question: AccountQuestion): Promise<boolean> => useAccountQuestion.getState().ask(question);

/** False when the user chose to stay signed in. */
export async function signOut(): Promise<boolean> {
  const { status, user } = useAuthState.getState();
  if (status === "signedIn" && user) {
    let owed = 1;
    try {
      if (hooks?.waitingBeforeSignOut) owed = await hooks.waitingBeforeSignOut(user.id);
    } catch {
      owed = 1;
    }
    if (owed > 0 && !(await ask(SIGN_OUT_QUESTION))) return false;
  }
  await hooks?.signingOut?.();
  await dropSessionLocally("global");
  useWorkspaces.getState().lock();
  return true;
}

/** Never fails: the session is gone from the page whatever the service or the store says. */
export async function dropSessionLocally(scope: "global" | "local" = "global", client: () => SupabaseClient = supabase): Promise<void> {
  const token = useAuthState.getState().session?.accessToken ?? null;
  useAuthState.setState({ status: "signedOut", user: null, session: null });
  setVersionAuthor(null);
  tearDownTracks();
  if (!isSupabaseConfigured()) return;
  let auth: SupabaseClient["auth"];
  try {
    if (client === supabase) await loadCloudClient();
    auth = client().auth;
  } catch (error) {
    console.warn("[auth] the cloud client is not available:", errorText(error));
    return;
  }
  const storageKey = (auth as unknown as { storageKey?: string }).storageKey;
  if (storageKey) {
    await metaDelete(storageKey).catch((error) =>
      console.warn("[auth] could not remove the stored session:", errorText(error)),
    );
  }
  void auth.signOut({ scope: "local" }).catch(() => {});
  if (token) void auth.admin.signOut(token, scope).catch(() => {});
}

// ---- the adopt question

export interface UnownedWork {
  workspace: { id: string; name: string };
  docs: number;
  bytes: number;
}

export const SHOWN_BY_NAME = 3;

export function formatBytes(bytes: number): string {
  if (bytes < 1000) return `${bytes} bytes`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value >= 10 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}

function nameList(names: string[]): string {
  if (names.length <= SHOWN_BY_NAME + 1) return names.join(", ");
  return `${names.slice(0, SHOWN_BY_NAME).join(", ")} and ${names.length - SHOWN_BY_NAME} more`;
}

export function adoptQuestion(unowned: UnownedWork[], email: string | null): AccountQuestion {
  const docs = unowned.reduce((sum, entry) => sum + entry.docs, 0);
  const bytes = unowned.reduce((sum, entry) => sum + entry.bytes, 0);
  const names = unowned.map((entry) => entry.workspace.name || "Workspace");
  return {
    title: "Add this computer's workspaces to your account?",
    body:
      `This computer has workspaces that aren't in any account yet: ${nameList(names)} (${docs} ${docs === 1 ? "doc" : "docs"}, ` +
      `${formatBytes(bytes)}). Adding them uploads them to ${email ?? "your account"}. If you don't sign in, they stay on this computer as they are.`,
    other: "Don't sign in",
    primary: "Add to my account",
  };
}

/** Tests only. */
export function resetSessionForTests(): void {
  hooks = null;
  started = false;
  settled = false;
  forgetTeardownsForTests();
  useAuthState.setState({ status: "signedOut", user: null, session: null });
  useSessionNotice.setState({ notice: null });
  checking = false;
}
