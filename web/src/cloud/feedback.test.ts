// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthState } from "../vault/authStore";
import { setCloudConfigForTests } from "./config";
import { endWorld, signIn, USER } from "./testSetup";
import { endFeedbackWorld, item, makeFeedbackWorld, type FeedbackWorld } from "./feedbackTestKit";
import {
  BACKOFF_BASE,
  BACKOFF_CAP,
  CLIENT_PLATFORM,
  feedbackBackoffForTests,
  flushFeedbackOutbox,
  onFeedbackRefused,
  outcomeOf,
  refusalToast,
  retryFeedbackNow,
  startFeedbackOutbox,
  submitFeedback,
  type FeedbackToast,
} from "./feedback";
import type { CloudAnswer, CloudCall } from "./fakeCloud";

let world: FeedbackWorld;
let toasts: FeedbackToast[];

const sentIds = () => [...world.cloud.of("submit_feedback"), ...world.anonymous.of("submit_feedback")].map((call) => call.args!.p_id);
const stateOf = (id: string) => world.rows.find((row) => row.id === id)!;
const answerBy = (byId: Record<string, CloudAnswer>) => (call: CloudCall) => byId[call.args!.p_id as string] ?? { data: null };
const setOnline = (online: boolean) => vi.spyOn(navigator, "onLine", "get").mockReturnValue(online);

beforeEach(() => {
  world = makeFeedbackWorld();
  toasts = [];
  onFeedbackRefused((toast) => toasts.push(toast));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(async () => {
  // A send started by a submit is not awaited there; let it end before the back end goes.
  await flushFeedbackOutbox();
  endFeedbackWorld();
  endWorld(world);
  vi.restoreAllMocks();
});

describe("the answer of one send", () => {
  it.each([
    ["feedback_rate_limited", 400, "P0001", { kind: "refused", reason: "rate_limited", detail: "feedback_rate_limited" }],
    ["feedback_too_long", 400, "P0001", { kind: "refused", reason: "too_long", detail: "feedback_too_long" }],
    ["feedback_empty", 400, "P0001", { kind: "refused", reason: "invalid", detail: "feedback_empty" }],
    ["feedback_no_id", 400, "P0001", { kind: "refused", reason: "invalid", detail: "feedback_no_id" }],
    ["feedback_bad_platform", 400, "P0001", { kind: "refused", reason: "invalid", detail: "feedback_bad_platform" }],
    // Words are compared with the whole message: a longer text falls to the status rules.
    ["feedback_too_long: 6000", 400, "P0001", { kind: "refused", reason: "invalid", detail: "400 P0001" }],
    ["feedback_rate_limited", 503, "", { kind: "refused", reason: "rate_limited", detail: "feedback_rate_limited" }],
    ["permission denied", 401, "42501", { kind: "refused", reason: "invalid", detail: "401 42501" }],
    ["Too many requests", 429, "", { kind: "retry", detail: "429 Too many requests" }],
    ["upstream down", 502, "", { kind: "retry", detail: "502 upstream down" }],
    ["TypeError: Failed to fetch", 0, "", { kind: "retry", detail: "0 TypeError: Failed to fetch" }],
    ["foreign key", 409, "23503", { kind: "retry", detail: "409 foreign key" }],
  ])("%s (%i %s)", (message, status, code, outcome) => {
    expect(outcomeOf({ message, code }, status)).toEqual(outcome);
  });

  it("no error is sent, and each reason has its toast", () => {
    expect(outcomeOf(null, 204)).toEqual({ kind: "sent" });
    expect(refusalToast("rate_limited")).toEqual({
      title: "Your feedback wasn’t sent",
      description: "You’ve sent several messages in a short time. Try again a little later.",
      status: "error",
    });
    expect(refusalToast("too_long")).toEqual({ title: "Your feedback wasn’t sent", description: "It’s longer than 5,000 characters.", status: "error" });
    expect(refusalToast("invalid")).toEqual({ title: "Your feedback couldn’t be sent.", status: "error" });
  });
});

describe("flushing the outbox", () => {
  it("sends oldest first, settles each outcome, and a refusal does not stop the pass", async () => {
    world.rows.push(item("c", { createdAt: 3 }), item("a", { createdAt: 1 }), item("b", { createdAt: 2 }));
    world.cloud.answer = answerBy({ b: { error: { message: "feedback_rate_limited", code: "P0001" }, status: 400 } });
    world.anonymous.answer = world.cloud.answer;
    await flushFeedbackOutbox();
    expect(sentIds()).toEqual(["a", "b", "c"]);
    expect(["a", "b", "c"].map((id) => [stateOf(id).state, stateOf(id).lastError])).toEqual([
      ["sent", null],
      ["failed", "feedback_rate_limited"],
      ["sent", null],
    ]);
    expect(toasts).toEqual([refusalToast("rate_limited")]);
    await flushFeedbackOutbox();
    expect(sentIds()).toHaveLength(3);
  });

  it("a transient failure records one attempt and holds back later messages", async () => {
    world.rows.push(item("a", { createdAt: 1 }), item("b", { createdAt: 2 }));
    world.anonymous.answer = answerBy({ a: { error: { message: "bad gateway" }, status: 502 } });
    await flushFeedbackOutbox();
    expect(sentIds()).toEqual(["a"]);
    expect(stateOf("a")).toMatchObject({ state: "pending", attempts: 1, lastError: "502 bad gateway" });
    expect(stateOf("b").state).toBe("pending");
    expect(toasts).toEqual([]);
  });

  it("a thrown send is retried with its text", async () => {
    world.rows.push(item("a"));
    world.anonymous.answer = () => {
      throw new Error("socket closed");
    };
    await flushFeedbackOutbox();
    expect(stateOf("a")).toMatchObject({ state: "pending", attempts: 1, lastError: "socket closed" });
  });

  it("backs off 1 s, doubling to 60 s plus up to a quarter, and a success resets it", async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0.999);
    world.rows.push(item("a"));
    world.anonymous.answer = () => ({ error: { message: "unavailable" }, status: 503 });
    await flushFeedbackOutbox();
    const waits: number[] = [];
    for (let round = 0; round < 8; round += 1) {
      const backoff = feedbackBackoffForTests();
      waits.push(backoff);
      const before = sentIds().length;
      // Timers run on whole milliseconds: the wait is the back-off plus the jitter's whole part.
      await vi.advanceTimersByTimeAsync(backoff + Math.floor((backoff * 0.999) / 4) - 1);
      expect(sentIds()).toHaveLength(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(sentIds()).toHaveLength(before + 1);
    }
    expect(waits).toEqual([BACKOFF_BASE, 2000, 4000, 8000, 16000, 32000, BACKOFF_CAP, BACKOFF_CAP]);
    world.anonymous.answer = () => ({ data: null });
    await vi.advanceTimersByTimeAsync(BACKOFF_CAP * 1.25 + 1);
    expect(stateOf("a").state).toBe("sent");
    expect(feedbackBackoffForTests()).toBe(0);
  });

  it("retrying now resets the back-off and cancels the waiting retry", async () => {
    vi.useFakeTimers();
    world.rows.push(item("a"));
    world.anonymous.answer = () => ({ error: { message: "unavailable" }, status: 503 });
    await flushFeedbackOutbox();
    await vi.advanceTimersByTimeAsync(2000);
    expect(feedbackBackoffForTests()).toBe(2000);
    world.anonymous.answer = () => ({ data: null });
    await retryFeedbackNow();
    expect(stateOf("a").state).toBe("sent");
    const calls = sentIds().length;
    await vi.advanceTimersByTimeAsync(BACKOFF_CAP * 2);
    expect(sentIds()).toHaveLength(calls);
  });

  it("a request during a flush joins it and adds exactly one more pass", async () => {
    let release!: () => void;
    world.rows.push(item("a"));
    world.anonymous.answer = () => new Promise<CloudAnswer>((resolve) => (release = () => resolve({ data: null })));
    const first = flushFeedbackOutbox();
    await vi.waitFor(() => expect(sentIds()).toEqual(["a"]));
    world.rows.push(item("b", { createdAt: 2 }));
    const second = flushFeedbackOutbox();
    const third = flushFeedbackOutbox();
    expect(second).toBe(first);
    expect(third).toBe(first);
    release();
    await vi.waitFor(() => expect(sentIds()).toEqual(["a", "b"]));
    release();
    await first;
    expect(world.backend.calls.filter((call) => call.command === "feedback_outbox_pending")).toHaveLength(2);
  });

  it("store failures are logged: an unreadable outbox ends the pass, an unrecorded result does not", async () => {
    world.rows.push(item("a", { createdAt: 1 }), item("b", { createdAt: 2 }));
    world.failing.set("feedback_outbox_pending", "database is locked");
    await flushFeedbackOutbox();
    expect(sentIds()).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith("[feedback] couldn't read the outbox:", "database is locked");
    world.failing.clear();
    world.failing.set("feedback_outbox_settle", "disk I/O error");
    await flushFeedbackOutbox();
    expect(sentIds()).toEqual(["a", "b"]);
    expect(console.warn).toHaveBeenCalledWith("[feedback] couldn't record the result:", "disk I/O error");
  });

  it("the author's own session carries the e-mail flag; anyone else's message goes out anonymously", async () => {
    world.rows.push(
      item("own", { createdAt: 1, account: USER, includeEmail: true }),
      item("other", { createdAt: 2, account: "99999999-2222-4333-8444-555555555555", includeEmail: true }),
      item("nobody", { createdAt: 3 }),
    );
    await flushFeedbackOutbox();
    expect(world.cloud.of("submit_feedback").map((call) => call.args)).toEqual([
      { p_id: "own", p_message: "message own", p_app_version: "1.4.0", p_os_version: "12", p_include_email: true, p_platform: CLIENT_PLATFORM },
    ]);
    expect(world.anonymous.of("submit_feedback").map((call) => [call.args!.p_id, call.args!.p_include_email])).toEqual([
      ["other", false],
      ["nobody", false],
    ]);
  });
});

describe("submitting and starting", () => {
  it("stores the message with the account, versions and a fresh id, then sends it", async () => {
    const answer = await submitFeedback({ message: "  Hello there ", includeEmail: true });
    expect(answer).toBe("on-its-way");
    expect(world.rows).toHaveLength(1);
    const [row] = world.rows;
    expect(row).toMatchObject({ message: "  Hello there ", includeEmail: true, account: USER, appVersion: "1.4.0", osVersion: "12" });
    expect(row!.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(Math.abs(row!.createdAt - Date.now())).toBeLessThan(5000);
    await vi.waitFor(() => expect(stateOf(row!.id).state).toBe("sent"));
    expect(world.cloud.of("submit_feedback")[0]!.args!.p_include_email).toBe(true);
  });

  it("signed out: no account and no e-mail flag; an unknown system version is left out", async () => {
    signIn(false);
    world.failing.set("platform_info", "no os-release");
    await submitFeedback({ message: "Hi", includeEmail: true });
    expect(world.rows[0]).toMatchObject({ account: null, includeEmail: false, osVersion: null });
  });

  it("a failed store rejects and sends nothing", async () => {
    world.failing.set("feedback_outbox_add", "database or disk is full");
    await expect(submitFeedback({ message: "Hi", includeEmail: false })).rejects.toBe("database or disk is full");
    expect(world.backend.calls.some((call) => call.command === "feedback_outbox_pending")).toBe(false);
  });

  it("offline it answers saved-offline, and the message goes out after the online event", async () => {
    vi.useFakeTimers();
    setOnline(false);
    world.cloud.answer = () => {
      throw new TypeError("Failed to fetch");
    };
    startFeedbackOutbox();
    expect(await submitFeedback({ message: "Later", includeEmail: false })).toBe("saved-offline");
    await vi.advanceTimersByTimeAsync(0);
    const id = world.rows[0]!.id;
    expect(stateOf(id)).toMatchObject({ state: "pending", attempts: 1 });
    setOnline(true);
    world.cloud.answer = () => ({ data: null });
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(stateOf(id).state).toBe("sent");
    expect(feedbackBackoffForTests()).toBe(0);
  });

  it("with the cloud off the message is kept and nothing goes out", async () => {
    setCloudConfigForTests({ url: "", key: "", configured: false, mismatch: false });
    useAuthState.setState({ status: "signedOut", user: null, session: null });
    startFeedbackOutbox();
    expect(await submitFeedback({ message: "Offline forever", includeEmail: false })).toBe("on-its-way");
    await retryFeedbackNow();
    window.dispatchEvent(new Event("online"));
    await flushFeedbackOutbox();
    expect(world.rows).toMatchObject([{ message: "Offline forever", state: "pending", attempts: 0 }]);
    expect(world.cloud.calls).toEqual([]);
    expect(world.anonymous.calls).toEqual([]);
    expect(world.backend.calls.map((call) => call.command)).not.toContain("feedback_outbox_pending");
  });
});
