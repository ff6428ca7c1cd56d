import { describe, expect, it } from "vitest";
import { checkDisplayName, COPY, flowReducer, formFailureMessage, INITIAL_FLOW, requestOut, type FlowEvent, type FlowState } from "./signInFlow";
import { authErrorMessage, classifyAuthError } from "./codeRules";

const run = (events: FlowEvent[], from: FlowState = INITIAL_FLOW) => events.reduce(flowReducer, from);

describe("display names", () => {
  it.each([
    ["   ", "Enter your name."],
    ["42", "Name needs at least one letter."],
    ["a".repeat(31), "Name must be 30 characters or fewer."],
    ["Ada <3", "Name can use letters, numbers, spaces, hyphens and apostrophes."],
    ["  Zoë   O’Brien-Smith 2 ", null],
    ["مریم", null],
  ])("%j gives %j", (name, problem) => {
    expect(checkDisplayName(name)).toBe(problem);
  });
});

describe("the sign-in flow", () => {
  it("goes from a reset request through the code to the new password and back", () => {
    const state = run([
      { type: "openReset" },
      { type: "sendStarted" },
      { type: "codeSent", purpose: "reset", email: "a@example.test" },
      { type: "verifyStarted" },
      { type: "codeAccepted" },
    ]);
    expect(state).toEqual({ step: "resetPassword", purpose: "reset", email: "a@example.test", busy: false, error: null });
    expect(run([{ type: "codeLost" }], state)).toMatchObject({ step: "code", purpose: "reset", error: COPY.badCode });
    expect(run([{ type: "finished", notice: "passwordUpdated" }], state)).toEqual({ step: "form", notice: "passwordUpdated" });
  });

  it("ignores a start while busy and a second resend while one runs", () => {
    const busy = run([{ type: "codeSent", purpose: "signin", email: "a" }, { type: "verifyStarted" }]);
    expect(run([{ type: "verifyStarted" }], busy)).toBe(busy);
    expect(run([{ type: "resendStarted" }], busy)).toBe(busy);
    const resending = run([{ type: "codeSent", purpose: "signin", email: "a" }, { type: "resendStarted" }]);
    expect(requestOut(resending)).toBe(true);
    expect(run([{ type: "resendStarted" }], resending)).toBe(resending);
    expect(run([{ type: "resendSucceeded" }], resending)).toMatchObject({ resending: false, notice: COPY.resent });
  });

  it("offers another address only for sign-up and reset codes", () => {
    const code = (purpose: "signin" | "signup" | "reset") =>
      run([...(purpose === "reset" ? [{ type: "openReset" } as FlowEvent] : []), { type: "codeSent", purpose, email: "a" }]);
    expect(run([{ type: "useDifferentEmail" }], code("signup"))).toEqual(INITIAL_FLOW);
    expect(run([{ type: "useDifferentEmail" }], code("reset"))).toMatchObject({ step: "resetEmail" });
    expect(run([{ type: "useDifferentEmail" }], code("signin"))).toMatchObject({ step: "code" });
  });

  it("keeps a refused sign-up password in the password step", () => {
    const state = run([{ type: "codeSent", purpose: "signup", email: "a" }, { type: "verifyStarted" }, { type: "passwordRefused", error: "weak" }]);
    expect(state).toEqual({ step: "resetPassword", purpose: "signup", email: "a", busy: false, error: "weak" });
  });
});

describe("the form's failures", () => {
  it.each([
    [{ code: "invalid_credentials", status: 400, message: "Invalid login credentials" }, "That password isn’t right."],
    [{ code: "user_already_exists", status: 422, message: "User already registered" }, "This email is already registered."],
    [{ code: "unexpected_failure", status: 400, message: "Something the service said" }, "Something the service said"],
  ])("%j reads %j", (error, words) => {
    expect(formFailureMessage({ kind: classifyAuthError(error), message: authErrorMessage(error) })).toBe(words);
  });
});
