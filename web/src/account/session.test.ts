import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { adoptQuestion, checkSessionStillGood, formatBytes, init, registerTeardown, resetSessionForTests, SESSION_ENDED_NOTICE, signOut, useSessionNotice, type AuthHooks } from "./session";
import { useAuthState } from "../vault/authStore";
import { setCloudConfigForTests } from "../cloud/config";
import { useAccountQuestion } from "./accountQuestion";
import { useWorkspaces } from "../vault/workspaces";

type Change = (event: string, session: unknown) => void;

function fakeClient(stored: unknown) {
  let listener: Change | null = null;
  let answerSession: (value: unknown) => void = () => {};
  const client = {
    auth: {
      onAuthStateChange: (callback: Change) => {
        listener = callback;
        return { data: { subscription: { unsubscribe() {} } } };
      },
      getSession: () => new Promise((resolve) => (answerSession = () => resolve({ data: { session: stored } }))),
    },
  };
  return {
    client: () => client as unknown as SupabaseClient,
    answer: () => answerSession(undefined),
    change: (event: string, session: unknown) => listener!(event, session),
  };
}

const session = (id: string) => ({
  access_token: "at",
  refresh_token: "rt",
  user: { id, email: `${id}@example.test`, user_metadata: { name: "Ada" } },
});

function recordingHooks() {
  const seen: string[] = [];
  const hooks: AuthHooks = {
    resolveSession: (uid) => void seen.push(`resolve ${uid}`),
    onSignedIn: (uid) => void seen.push(`in ${uid}`),
    onSignedOut: () => void seen.push("out"),
    afterSignIn: (uid) => void seen.push(`after-in ${uid}`),
    afterSignOut: () => void seen.push("after-out"),
  };
  return { seen, hooks };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 5));
// The hooks run behind promise chains; a busy machine may need longer than one short tick.
const settled = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 5 });

beforeEach(() => setCloudConfigForTests({ url: "https://cloud.test", key: "k", configured: true, mismatch: false }));
afterEach(() => {
  resetSessionForTests();
  setCloudConfigForTests(null);
});

describe("session start-up", () => {
  it("settles once from the stored session, then follows later changes", async () => {
    const fake = fakeClient(session("u1"));
    const { seen, hooks } = recordingHooks();
    init(hooks, fake.client);
    expect(useAuthState.getState().status).toBe("loading");
    fake.answer();
    await settled(() => expect(seen).toEqual(["after-in u1", "resolve u1"]));
    expect(useAuthState.getState()).toMatchObject({ status: "signedIn", user: { id: "u1", name: "Ada" } });

    const torn: string[] = [];
    registerTeardown("log", () => torn.push("log"));
    fake.change("TOKEN_REFRESHED", session("u1"));
    fake.change("SIGNED_OUT", null);
    await settled(() => expect(torn).toEqual(["log"]));
    fake.change("SIGNED_IN", session("u2"));
    await settled(() => expect(seen.slice(2)).toEqual(["out", "after-out", "in u2", "after-in u2"]));
  });

  it("lets the first change settle when it comes before the stored session", async () => {
    const fake = fakeClient(null);
    const { seen, hooks } = recordingHooks();
    init(hooks, fake.client);
    fake.change("INITIAL_SESSION", null);
    fake.answer();
    await settled(() => expect(seen).toEqual(["resolve null"]));
    await tick();
    expect(seen).toEqual(["resolve null"]);
  });

  it("is signed out from the start, with no hook, when the cloud is off", () => {
    setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
    const { seen, hooks } = recordingHooks();
    init(hooks, () => {
      throw new Error("no client with the cloud off");
    });
    expect(useAuthState.getState().status).toBe("signedOut");
    expect(seen).toEqual([]);
  });
});

describe("signing out", () => {
  it("asks when work is owed, and staying keeps the session", async () => {
    const fake = fakeClient(session("u1"));
    init({ ...recordingHooks().hooks, waitingBeforeSignOut: async () => 1 }, fake.client);
    fake.answer();
    await settled(() => expect(useAuthState.getState().status).toBe("signedIn"));
    const answer = signOut();
    await settled(() => expect(useAccountQuestion.getState().question?.title).toBe("Some changes haven't synced yet."));
    useAccountQuestion.getState().answer!(false);
    expect(await answer).toBe(false);
    expect(useAuthState.getState().status).toBe("signedIn");
  });

  it("asks nothing with nothing owed", async () => {
    setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
    useAuthState.setState({ status: "signedIn", user: { id: "u1", email: null, name: null }, session: null });
    init({ ...recordingHooks().hooks, waitingBeforeSignOut: async () => 0 });
    const lock = vi.spyOn(useWorkspaces.getState(), "lock");
    expect(await signOut()).toBe(true);
    expect(useAccountQuestion.getState().question).toBeNull();
    expect(useAuthState.getState().status).toBe("signedOut");
    expect(lock).toHaveBeenCalled();
  });
});

describe("a session ended elsewhere", () => {
  it("signs out here with the notice when the service no longer knows the session, and not when it only fails", async () => {
    const fake = fakeClient(session("u1"));
    const { seen, hooks } = recordingHooks();
    init(hooks, fake.client);
    fake.answer();
    await settled(() => expect(useAuthState.getState().status).toBe("signedIn"));
    const auth = fake.client().auth as unknown as Record<string, unknown>;
    auth.signOut = async () => ({ error: null });
    auth.admin = { signOut: async () => ({ error: null }) };

    auth.getUser = async () => ({ data: { user: null }, error: { name: "AuthApiError", status: 503, message: "down" } });
    expect(await checkSessionStillGood(fake.client)).toBe(true);
    expect(useAuthState.getState().status).toBe("signedIn");

    auth.getUser = async () => ({ data: { user: null }, error: { name: "AuthApiError", status: 403, code: "session_not_found", message: "Session from session_id claim in JWT does not exist" } });
    expect(await checkSessionStillGood(fake.client)).toBe(false);
    expect(useAuthState.getState().status).toBe("signedOut");
    expect(useSessionNotice.getState().notice).toBe(SESSION_ENDED_NOTICE);
    await settled(() => expect(seen).toContain("out"));

    // Signing in again takes the notice away.
    fake.change("SIGNED_IN", session("u1"));
    expect(useSessionNotice.getState().notice).toBeNull();
  });
});

describe("the adopt question", () => {
  const work = (names: string[]) => names.map((name) => ({ workspace: { id: name, name }, docs: 1, bytes: 300 }));
  it("names three of five workspaces", () => {
    const question = adoptQuestion(work(["A", "B", "C", "D", "E"]), "a@example.test");
    expect(question.body).toBe(
      "This computer has workspaces that aren't in any account yet: A, B, C and 2 more (5 docs, 1.5 KB). Adding them uploads them to a@example.test. If you don't sign in, they stay on this computer as they are.",
    );
  });

  it("names four workspaces and says doc for one page", () => {
    expect(adoptQuestion(work(["A", "B", "C", "D"]), null).body).toContain("A, B, C, D (4 docs");
    expect(adoptQuestion(work(["A"]), null).body).toContain("(1 doc, 300 bytes). Adding them uploads them to your account.");
  });

  it.each([
    [999, "999 bytes"],
    [1500, "1.5 KB"],
    [15_000_000, "15 MB"],
    [2_000_000_000_000_000, "2000 TB"],
  ])("writes %i bytes as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});
