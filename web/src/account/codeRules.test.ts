import { describe, expect, it } from "vitest";
import {
  classifyAuthError,
  createSendLedger,
  formatCountdown,
  normalizeCode,
  parseServerWaitSeconds,
  retryTransient,
  waitAfterSend,
} from "./codeRules";

describe("code rules", () => {
  it.each([
    ["۱۲۳٤٥٦", "123456"],
    ["12 34-567", "123456"],
    ["abc", ""],
    ["1234567890", "123456"],
  ])("normalizes %s to %s", (typed, code) => {
    expect(normalizeCode(typed)).toBe(code);
  });

  it("waits 60, 120, 300 and then 3,600 s between sends", () => {
    expect([1, 2, 3, 4, 9].map(waitAfterSend)).toEqual([60, 120, 300, 3600, 3600]);
  });

  it("keeps sends per purpose and address, and takes the service's wait", () => {
    let now = 0;
    const ledger = createSendLedger(() => now);
    ledger.recordSend("signup", " A@Example.test ");
    expect(ledger.remainingMs("signup", "a@example.test")).toBe(60_000);
    expect(ledger.remainingMs("recovery", "a@example.test")).toBe(0);
    for (let send = 0; send < 3; send++) ledger.recordSend("signup", "a@example.test");
    expect(ledger.remainingMs("signup", "a@example.test")).toBe(3_600_000);
    ledger.recordServerWait("recovery", "b@example.test", parseServerWaitSeconds("try again after 42 seconds")!);
    expect(ledger.remainingMs("recovery", "b@example.test")).toBe(42_000);
    now = 50_000;
    expect(ledger.remainingMs("recovery", "b@example.test")).toBe(0);
  });

  it.each([
    ["For security purposes, you can only request this after 42 seconds.", 42],
    ["after 1 second", 1],
    ["after 0 seconds", null],
    ["after 99999 SECONDS", 3600],
    ["soon", null],
  ])("reads the wait in %s", (message, seconds) => {
    expect(parseServerWaitSeconds(message)).toBe(seconds);
  });

  it("formats countdowns with the seconds rounded up", () => {
    expect([formatCountdown(65_000), formatCountdown(64_001), formatCountdown(0)]).toEqual(["1:05", "1:05", "0:00"]);
  });
});

describe("classifyAuthError", () => {
  it.each([
    [{ name: "AuthRetryableFetchError", status: 0 }, "offline"],
    [{ name: "AuthApiError", status: 503 }, "offline"],
    [{ code: "request_timeout", status: 400 }, "offline"],
    [{ name: "AuthSessionMissingError" }, "session-missing"],
    [{ code: "session_expired", status: 403 }, "session-missing"],
    [{ code: "over_email_send_rate_limit", message: "Email rate limit exceeded" }, "send-cap"],
    [{ code: "over_email_send_rate_limit", message: "only after 30 seconds" }, "send-interval"],
    [{ status: 429 }, "rate-limited"],
    [{ code: "otp_expired" }, "bad-code"],
    [{ name: "AuthWeakPasswordError" }, "weak-password"],
    [{ code: "same_password" }, "same-password"],
    [{ code: "current_password_mismatch" }, "wrong-current-password"],
    [{ code: "invalid_credentials", status: 400, message: "Invalid login credentials" }, "wrong-password"],
    [{ code: "email_not_confirmed" }, "email-not-confirmed"],
    [{ code: "email_exists" }, "already-registered"],
    [{ code: "validation_failed", message: "Unable to validate email address: invalid format" }, "invalid-email"],
    [{ code: "validation_failed", message: "password" }, "unknown"],
    ["text", "unknown"],
  ])("%j is %s", (error, kind) => {
    expect(classifyAuthError(error)).toBe(kind);
  });
});

describe("retryTransient", () => {
  it("retries offline failures after about 0.4, 1.2 and 3.6 s", async () => {
    const waits: number[] = [];
    let runs = 0;
    const answer = await retryTransient(
      async () => ({ error: { name: "AuthApiError", status: 503 }, run: ++runs }),
      3,
      async (ms) => void waits.push(ms),
      () => 0.5,
    );
    expect(waits).toEqual([400, 1200, 3600]);
    expect(answer.run).toBe(4);
  });

  it("answers other failures at once", async () => {
    let runs = 0;
    await retryTransient(async () => ({ error: { status: 429 }, run: ++runs }), 3, async () => {});
    expect(runs).toBe(1);
  });
});
