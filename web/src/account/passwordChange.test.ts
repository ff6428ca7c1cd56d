import { afterEach, describe, expect, it, vi } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { setSupabaseForTests } from "../cloud/client";
import { changePassword, NO_ERRORS, passwordFlowReducer, REST, saveFailureErrors, type PasswordFlow } from "./passwordChange";

afterEach(() => setSupabaseForTests(null));

function fakeAuth(update: unknown, signOut: unknown) {
  const auth = { updateUser: vi.fn(async () => update), signOut: vi.fn(async () => signOut) };
  setSupabaseForTests({ auth } as unknown as SupabaseClient);
  return auth;
}

describe("password change flow", () => {
  it("walks open → busy → code → new and back to code when the code was lost", () => {
    let state: PasswordFlow = passwordFlowReducer(REST, { type: "open" });
    state = passwordFlowReducer(state, { type: "submitStarted" });
    expect(passwordFlowReducer(state, { type: "submitStarted" })).toBe(state);
    state = passwordFlowReducer(state, { type: "codeSent" });
    expect(state).toMatchObject({ step: "code", busy: false });
    state = passwordFlowReducer(state, { type: "resendStarted" });
    expect(passwordFlowReducer(state, { type: "submitStarted" })).toBe(state);
    state = passwordFlowReducer(state, { type: "resendSucceeded" });
    expect(state).toMatchObject({ notice: "New code sent. Use the latest email." });
    state = passwordFlowReducer(passwordFlowReducer(state, { type: "codeAccepted" }), { type: "codeLost" });
    expect(state).toMatchObject({ step: "code", errors: { code: expect.stringMatching(/^That code isn't right/) } });
    state = passwordFlowReducer(state, { type: "edited", field: "code" });
    expect(state).toMatchObject({ errors: NO_ERRORS });
    expect(passwordFlowReducer(state, { type: "fold" })).toBe(REST);
    expect(passwordFlowReducer(REST, { type: "codeSent" })).toBe(REST);
  });

  it("puts a wrong current password under its field and a weak one under the new", () => {
    expect(saveFailureErrors({ kind: "wrong-current-password", message: "x" })).toEqual({ current: "That password isn’t right." });
    expect(saveFailureErrors({ kind: "weak-password", message: "Too short" })).toEqual({ next: "Too short" });
    expect(saveFailureErrors({ kind: "rate-limited", message: "x" }).general).toMatch(/^Too many attempts/);
  });
});

describe("changing with the current password", () => {
  it("ends the other sessions after a change, ignoring their failure", async () => {
    const auth = fakeAuth({ error: null }, { error: { code: "unexpected", status: 400, message: "nope" } });
    expect(await changePassword("old", "new")).toEqual({ ok: true });
    expect(auth.updateUser).toHaveBeenCalledWith({ password: "new", current_password: "old" });
    expect(auth.signOut).toHaveBeenCalledWith({ scope: "others" });
  });

  it("counts the same password as done only when the others could be ended", async () => {
    fakeAuth({ error: { code: "same_password", status: 422, message: "same" } }, { error: null });
    expect(await changePassword("pw", "pw")).toEqual({ ok: true });
    fakeAuth({ error: { code: "same_password", status: 422, message: "same" } }, { error: { code: "x", status: 400, message: "nope" } });
    expect(await changePassword("pw", "pw")).toMatchObject({ ok: false, message: "nope" });
    fakeAuth({ error: { code: "current_password_mismatch", status: 400, message: "bad" } }, { error: null });
    expect(await changePassword("bad", "pw")).toMatchObject({ ok: false, kind: "wrong-current-password" });
  });
});
