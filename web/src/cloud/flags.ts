// Features switched on per account from the cloud: the registry with defaults, the last answer
// kept in the meta table for the next launch, and reads on a ring, a wake or after failures.
import { create } from "zustand";
import type { RealtimeChannel } from "@supabase/supabase-js";
import { getMeta, setMeta } from "../commands/store";
import { useAuthState } from "../vault/authStore";
import { isSupabaseConfigured } from "./config";
import { supabase } from "./client";
import { classify } from "./errors";

export const FLAG_REGISTRY = {
  "test-flag": { default: false, description: "Gates nothing — the flag the feature-flag eye checks turn on and off." },
  "shared-sync": {
    default: false,
    description: "Pages other accounts share with this one are pulled to this Mac and kept in sync (NUV-284).",
  },
} as const;
export type FlagKey = keyof typeof FLAG_REGISTRY;

export interface FlagAnswer {
  on: boolean;
  variant: string | null;
  bucket: number | null;
  source: string;
}
export interface FlagsState {
  account: string | null;
  answers: Record<string, FlagAnswer>;
  origin: "defaults" | "cache" | "server";
  fetchedAt: number | null;
}

export const CACHE_VERSION = 1;
export const BROADCAST_JITTER_MS = 5000;
export const FOCUS_THROTTLE_MS = 30_000;
const RETRY_BASE_MS = 5000;
const RETRY_CAP_MS = 300_000;
export const DEFAULTS: FlagsState = { account: null, answers: {}, origin: "defaults", fetchedAt: null };
export const useFlags = create<FlagsState>()(() => DEFAULTS);
export const cacheKey = (account: string) => `feature-flags:${account}`;

export function flagValue(key: FlagKey): boolean {
  return useFlags.getState().answers[key]?.on ?? FLAG_REGISTRY[key].default;
}
export const useFlag = (key: FlagKey): boolean => useFlags((state) => state.answers[key]?.on ?? FLAG_REGISTRY[key].default);

/** Rows of "my_flags" as answers; rows without a text key or a boolean `enabled` do not count. */
export function answersOf(rows: unknown): Record<string, FlagAnswer> {
  const answers: Record<string, FlagAnswer> = {};
  for (const row of Array.isArray(rows) ? (rows as Record<string, unknown>[]) : []) {
    if (typeof row?.key !== "string" || typeof row.enabled !== "boolean") continue;
    answers[row.key] = {
      on: row.enabled,
      variant: typeof row.variant === "string" ? row.variant : null,
      bucket: typeof row.bucket === "number" ? row.bucket : null,
      source: typeof row.source === "string" ? row.source : "",
    };
  }
  return answers;
}

/** The kept copy when it is usable for this account, else null. */
export function parseCache(text: string | null, account: string): { answers: Record<string, FlagAnswer>; fetchedAt: number } | null {
  if (!text) return null;
  let value: { v?: unknown; account?: unknown; answers?: unknown; fetchedAt?: unknown };
  try {
    value = JSON.parse(text) as typeof value;
  } catch {
    return null;
  }
  if (value?.v !== CACHE_VERSION || value.account !== account || typeof value.answers !== "object" || value.answers === null) return null;
  const answers: Record<string, FlagAnswer> = {};
  for (const [key, answer] of Object.entries(value.answers as Record<string, FlagAnswer>)) if (typeof answer?.on === "boolean") answers[key] = answer;
  return { answers, fetchedAt: typeof value.fetchedAt === "number" ? value.fetchedAt : 0 };
}

let account: string | null = null;
let generation = 0;
let inFlight: Promise<void> | null = null;
let askAgain = false;
let lastReadAt = 0;
let retryDelay = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let ringTimer: ReturnType<typeof setTimeout> | null = null;
let channel: RealtimeChannel | null = null;
let channelSubscribed = 0;
let started = false;

async function readOnce(): Promise<void> {
  const who = account;
  const gen = generation;
  lastReadAt = Date.now();
  let status = 0;
  let failure: { message: string; code?: string } | null = null;
  let rows: unknown = null;
  try {
    const answer = await supabase().rpc("my_flags");
    status = answer.status;
    if (answer.error) failure = { message: answer.error.message, code: answer.error.code };
    else rows = answer.data;
  } catch (error) {
    failure = { message: error instanceof Error ? error.message : String(error) };
  }
  if (gen !== generation || who === null) return;
  if (failure) {
    const kind = classify({ status, code: failure.code });
    console.warn(`[flags] not fetched (${kind}, ${status}): ${failure.message}`);
    if (kind === "transient") scheduleRetry();
    return;
  }
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  retryDelay = 0;
  const answers = answersOf(rows);
  const fetchedAt = Date.now();
  useFlags.setState({ account: who, answers, origin: "server", fetchedAt });
  await setMeta(cacheKey(who), JSON.stringify({ v: CACHE_VERSION, account: who, fetchedAt, answers })).catch((error) =>
    console.warn("[flags] cache not written:", error),
  );
}

export function refreshFlags(): Promise<void> {
  if (account === null) return Promise.resolve();
  if (inFlight) {
    askAgain = true;
    return inFlight;
  }
  inFlight = (async () => {
    do {
      askAgain = false;
      await readOnce();
    } while (askAgain && account !== null);
  })().finally(() => (inFlight = null));
  return inFlight;
}

function scheduleRetry(): void {
  if (retryTimer) return;
  retryDelay = retryDelay === 0 ? RETRY_BASE_MS : Math.min(RETRY_CAP_MS, retryDelay * 2);
  const gen = generation;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    if (gen === generation) void refreshFlags();
  }, retryDelay + Math.random() * retryDelay * 0.25);
}

function ring(): void {
  if (account === null || ringTimer) return;
  const gen = generation;
  ringTimer = setTimeout(() => {
    ringTimer = null;
    if (gen === generation) void refreshFlags();
  }, Math.random() * BROADCAST_JITTER_MS);
}

export function wakeFlags(): void {
  if (account !== null && Date.now() - lastReadAt >= FOCUS_THROTTLE_MS) void refreshFlags();
}

function closeChannel(): void {
  if (channel) void Promise.resolve(supabase().removeChannel(channel)).catch(() => {});
  channel = null;
}

async function openChannel(gen: number): Promise<void> {
  closeChannel();
  try {
    const token = useAuthState.getState().session?.accessToken;
    if (token) await supabase().realtime.setAuth(token);
  } catch {
    // The subscription answers for the token.
  }
  if (gen !== generation) return;
  channelSubscribed = 0;
  const open = supabase()
    .channel("flags", { config: { private: true } })
    .on("broadcast", { event: "changed" }, () => gen === generation && channel === open && ring())
    .subscribe((status) => {
      if (gen !== generation || channel !== open) return;
      if (status === "SUBSCRIBED" && ++channelSubscribed > 1) void refreshFlags();
    });
  channel = open;
}

export async function followAccount(): Promise<void> {
  const state = useAuthState.getState();
  const next = isSupabaseConfigured() && state.status === "signedIn" ? (state.user?.id ?? null) : null;
  if (next === account) return;
  account = next;
  const gen = ++generation;
  if (retryTimer) clearTimeout(retryTimer);
  if (ringTimer) clearTimeout(ringTimer);
  retryTimer = ringTimer = null;
  askAgain = false;
  lastReadAt = 0;
  closeChannel();
  useFlags.setState({ ...DEFAULTS, account: next });
  if (next === null) return;
  const cached = parseCache(await getMeta(cacheKey(next)).catch(() => null), next);
  if (gen !== generation) return;
  if (cached) useFlags.setState({ account: next, answers: cached.answers, origin: "cache", fetchedAt: cached.fetchedAt });
  void openChannel(gen);
  await refreshFlags();
}

export function initFeatureFlags(): void {
  if (started) return;
  started = true;
  useAuthState.subscribe(() => void followAccount());
  void followAccount();
  if (typeof window !== "undefined") {
    window.addEventListener("focus", wakeFlags);
    window.addEventListener("online", wakeFlags);
  }
}

/** Tests only. */
export function resetFlagsForTests(): void {
  account = null;
  generation += 1;
  inFlight = null;
  useFlags.setState(DEFAULTS, true);
}
