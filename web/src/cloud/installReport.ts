// This installation's report to the cloud after sign-in, and the "releases" channel that makes
// the app look for an update soon after a release.
import type { RealtimeChannel } from "@supabase/supabase-js";
import { currentUserId, useAuthState } from "../vault/authStore";
import { platformInfo } from "../commands/shell";
import { getMeta, setMeta } from "../commands/store";
import { isSupabaseConfigured } from "./config";
import { supabase, syncEnabled } from "./client";
import { rejoinsOnItsOwn } from "./channelRejoin";

export const INSTALL_ID_KEY = "install_id";
export const KNOWN_PLATFORMS = ["macos", "windows", "linux", "web", "ios", "android"];
export const RELEASE_TOPIC = "releases";
export const RELEASE_EVENT = "release";
export const RELEASE_JITTER_MS = 30_000;
const RETRY_BASE = 2_000;
const RETRY_CAP = 60_000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** What the updater lends this module: its versions and where the account's floor goes. */
export interface UpdaterLink {
  appVersion: () => Promise<string | null>;
  floorVersion: () => string | null;
  storeAccountFloor: (userId: string, floor: string | null) => void;
  accountFloorOf: (userId: string) => string | null;
  setAccountFloor: (floor: string | null) => void;
}
let updater: UpdaterLink = {
  appVersion: async () => null,
  floorVersion: () => null,
  storeAccountFloor: () => {},
  accountFloorOf: () => null,
  setAccountFloor: () => {},
};
export function setUpdaterLink(link: Partial<UpdaterLink>): void {
  updater = { ...updater, ...link };
}

let installId: string | null = null;

async function theInstallId(): Promise<string | null> {
  if (installId) return installId;
  try {
    const stored = await getMeta(INSTALL_ID_KEY);
    if (stored && UUID.test(stored)) return (installId = stored);
    const made = crypto.randomUUID();
    await setMeta(INSTALL_ID_KEY, made);
    return (installId = made);
  } catch {
    return null;
  }
}

export async function reportInstall(requiredVersion: string | null): Promise<boolean> {
  if (!syncEnabled()) return false;
  const id = await theInstallId();
  if (!id) return false;
  let platform: string;
  let osVersion: string | null;
  try {
    const info = await platformInfo();
    platform = info.platform;
    osVersion = info.os_version ?? null;
  } catch {
    return false;
  }
  if (!KNOWN_PLATFORMS.includes(platform)) return false;
  const appVersion = await updater.appVersion().catch(() => null);
  try {
    const { data, error } = await supabase().rpc("report_install", {
      p_install_id: id,
      p_platform: platform,
      p_app_version: appVersion,
      p_os_version: osVersion,
      p_required_version: requiredVersion,
    });
    if (error) {
      console.warn("[installs] report failed:", error.message);
      return false;
    }
    const floor = typeof data === "string" && data !== "" ? data : null;
    const uid = currentUserId();
    if (uid) updater.storeAccountFloor(uid, floor);
    return true;
  } catch (error) {
    console.warn("[installs] report failed:", error);
    return false;
  }
}

export function reportAndResolve(): void {
  void reportInstall(updater.floorVersion()).then((reported) => {
    const uid = currentUserId();
    if (reported && uid) updater.setAccountFloor(updater.accountFloorOf(uid));
  });
}

export function afterSignOutFloor(userId: string | null): void {
  if (userId) updater.storeAccountFloor(userId, null);
  updater.setAccountFloor(null);
}

export function createReleaseHandler(options: { check: () => unknown; random?: () => number; jitterMs?: number }) {
  const random = options.random ?? Math.random;
  const jitter = options.jitterMs ?? RELEASE_JITTER_MS;
  let pending = false;
  return (payload: unknown): void => {
    const v = typeof payload === "object" && payload !== null ? (payload as { v?: unknown }).v : undefined;
    const delay = Math.floor(random() * jitter);
    console.info(`[updater] release signal${typeof v === "string" ? ` (${v})` : ""} — checking in ${delay} ms`);
    if (pending) return;
    pending = true;
    setTimeout(() => {
      pending = false;
      options.check();
    }, delay);
  };
}

let channel: RealtimeChannel | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = 0;
let onRing: ((payload: unknown) => void) | null = null;
const wanted = () => isSupabaseConfigured() && useAuthState.getState().status === "signedIn";

function close(): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  if (channel) void supabase().removeChannel(channel).catch(() => {});
  channel = null;
}

async function subscribe(): Promise<void> {
  close();
  try {
    const { data } = await supabase().auth.getSession();
    if (data.session) await supabase().realtime.setAuth(data.session.access_token);
  } catch {
    // the channel still tries; a refusal is retried below
  }
  if (!wanted() || channel || !onRing) return;
  const ring = onRing;
  const mine = supabase()
    .channel(RELEASE_TOPIC, { config: { private: true } })
    .on("broadcast", { event: RELEASE_EVENT }, (message: { payload?: unknown }) => ring(message.payload));
  channel = mine;
  mine.subscribe((status: string) => {
    if (channel !== mine) return;
    if (status === "SUBSCRIBED") {
      retryDelay = 0;
      if (retryTimer) clearTimeout(retryTimer);
      retryTimer = null;
    } else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") scheduleRetry();
  });
}

function scheduleRetry(): void {
  retryDelay = retryDelay === 0 ? RETRY_BASE : Math.min(RETRY_CAP, retryDelay * 2);
  if (retryTimer) return;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    if (!wanted()) return;
    if (rejoinsOnItsOwn(channel)) scheduleRetry();
    else void subscribe();
  }, retryDelay + Math.random() * retryDelay * 0.25);
}

let started = false;
export function initReleaseSignal(check: () => unknown): void {
  if (started) return;
  started = true;
  onRing = createReleaseHandler({ check });
  let was = wanted();
  if (was) void subscribe();
  useAuthState.subscribe(() => {
    const now = wanted();
    if (now === was) return;
    was = now;
    if (now) void subscribe();
    else close();
  });
}

/** Tests only. */
export function resetInstallReportForTests(): void {
  installId = null;
  close();
  retryDelay = 0;
  started = false;
  onRing = null;
}
export const releaseChannelOpen = (): boolean => channel !== null;
