// The one shared client of the cloud, the short-lived side clients of e-mail codes, and the small
// pieces of shared sync state: the pause, the last-synced time, the wake registry, the bind hook.
import type { createClient as CreateClient, SupabaseClient } from "@supabase/supabase-js";
import { create } from "zustand";
import { getMeta, metaStorage, setMeta } from "../commands/store";
import { isSignedIn } from "../vault/authStore";
import { anonKey, CLOUD_OFF_KEY, CLOUD_OFF_URL, isSupabaseConfigured, url } from "./config";

export const ALLOWED_WHILE_PAUSED = ["/auth/v1/", "/rest/v1/rpc/report_install", "/rest/v1/rpc/my_flags"];
export const SYNC_APIS = ["/rest/v1/", "/storage/v1/"];
export const FIRST_REPLY_MS = 30_000;
export const UPLOAD_FIRST_REPLY_MS = 300_000;
export const SLOW_UPLOAD_BYTES_PER_S = 25_000;
export const LAST_SYNCED_KEY = "cloud_last_synced_at";
export const PAUSED_MESSAGE = "Sync is paused until Nuvel updates";

type Fetch = typeof fetch;

export const useSyncPaused = create<{ paused: boolean }>()(() => ({ paused: false }));
export const useLastSynced = create<{ at: number | null }>()(() => ({ at: null }));

export const isSyncPaused = (): boolean => useSyncPaused.getState().paused;

/** Only the updater sets this, to whether an update is required now. */
export function setSyncPaused(paused: boolean): void {
  if (useSyncPaused.getState().paused === paused) return;
  console.info(paused ? "[sync] paused — a required update is pending" : "[sync] resumed");
  useSyncPaused.setState({ paused });
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

/** Whether the pause holds this request back: tables, procedures and storage, but not sign-in. */
export function blockedWhilePaused(input: RequestInfo | URL): boolean {
  let path: string;
  try {
    path = new URL(requestUrl(input)).pathname;
  } catch {
    return false;
  }
  if (ALLOWED_WHILE_PAUSED.some((prefix) => path.startsWith(prefix))) return false;
  return SYNC_APIS.some((prefix) => path.startsWith(prefix));
}

export function pausableFetch(inner?: Fetch): Fetch {
  return (input, init) => {
    if (isSyncPaused() && blockedWhilePaused(input)) return Promise.reject(new TypeError(PAUSED_MESSAGE));
    return (inner ?? fetch)(input, init);
  };
}

let refreshRefused: (() => void) | null = null;

/** Told when the service refuses to renew this computer's session: it may have ended elsewhere. */
export function onRefreshRefused(listener: (() => void) | null): void {
  refreshRefused = listener;
}

export function refreshWatch(inner: Fetch): Fetch {
  return async (input, init) => {
    const response = await inner(input, init);
    if (response.status >= 400 && response.status < 500 && refreshRefused) {
      let renewal = false;
      try {
        const url = new URL(requestUrl(input));
        renewal = url.pathname.endsWith("/auth/v1/token") && url.searchParams.get("grant_type") === "refresh_token";
      } catch {
        renewal = false;
      }
      if (renewal) refreshRefused();
    }
    return response;
  };
}

function bodySize(body: unknown): number {
  if (body === null || body === undefined) return 0;
  if (typeof body === "string") return body.length;
  if (body instanceof ArrayBuffer) return body.byteLength;
  if (ArrayBuffer.isView(body)) return body.byteLength;
  if (typeof Blob !== "undefined" && body instanceof Blob) return body.size;
  return 0;
}

/** How long a request may wait for the head of its reply. */
export function replyLimitMs(input: RequestInfo | URL, init?: RequestInit): number {
  const method = (init?.method ?? (input instanceof Request ? input.method : "GET")).toUpperCase();
  const upload = (method === "POST" || method === "PUT") && requestUrl(input).includes("/storage/v1/object/");
  return (upload ? UPLOAD_FIRST_REPLY_MS : FIRST_REPLY_MS) + (bodySize(init?.body) / SLOW_UPLOAD_BYTES_PER_S) * 1000;
}

export function timedFetch(inner: Fetch): Fetch {
  return async (input, init) => {
    const limit = replyLimitMs(input, init);
    const controller = new AbortController();
    const callerSignal = init?.signal;
    if (callerSignal) {
      if (callerSignal.aborted) controller.abort(callerSignal.reason);
      else callerSignal.addEventListener("abort", () => controller.abort(callerSignal.reason), { once: true });
    }
    const timer = setTimeout(() => {
      const error = new Error(`the server did not answer within ${Math.round(limit / 1000)} s`);
      error.name = "AbortError";
      controller.abort(error);
    }, limit);
    try {
      return await inner(input, { ...init, signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
  };
}

let shared: SupabaseClient | null = null;

// The client library is a large part of the page's code and no first page needs it: it is loaded
// once the start is drawn (the account session and every cloud track wait for it) or when an
// action needs it first.
let createClient: typeof CreateClient | null = null;
let loading: Promise<void> | null = null;

export const CLIENT_NOT_LOADED = "the cloud client is not loaded yet";

export function loadCloudClient(): Promise<void> {
  loading ??= import("@supabase/supabase-js").then(
    (library) => {
      createClient = library.createClient;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** Whether `supabase()` can answer now. */
export const cloudClientLoaded = (): boolean => shared !== null || createClient !== null;

/** The shared client, once its library has loaded. */
export async function cloudClient(): Promise<SupabaseClient> {
  if (!cloudClientLoaded()) await loadCloudClient();
  return supabase();
}

function makeClient(): typeof CreateClient {
  if (!createClient) throw new Error(CLIENT_NOT_LOADED);
  return createClient;
}

/**
 * The shared client, made on first use. With the cloud off it points at an address that cannot
 * leave the machine, and no track asks for it anyway (`syncEnabled` is false). Every track that
 * calls it runs after the library has loaded: the session and the tracks start only then.
 */
export function supabase(): SupabaseClient {
  if (shared) return shared;
  const configured = isSupabaseConfigured();
  shared = makeClient()(configured ? url() : CLOUD_OFF_URL, configured ? anonKey() : CLOUD_OFF_KEY, {
    auth: {
      storage: metaStorage,
      persistSession: true,
      autoRefreshToken: configured,
      detectSessionInUrl: false,
    },
    global: { fetch: refreshWatch(timedFetch(pausableFetch((input, init) => fetch(input, init)))) },
  });
  // The library would retry failed reads on its own (about 7 s); every track has its own back-off,
  // and a paused read must fail at once. This library version takes no client-wide option for it.
  (shared as unknown as { rest: { retry?: boolean } }).rest.retry = false;
  return shared;
}

/** Tests only: put a client (usually over a fake request function) in place of the shared one. */
export function setSupabaseForTests(client: SupabaseClient | null): void {
  shared = client;
}

let sideClients = 0;

/** A client whose session lives in memory only; for verifying e-mail codes and for feedback. Needs the
 * library loaded (`loadCloudClient`). */
export function createSideAuthClient(): SupabaseClient {
  const make = makeClient();
  sideClients += 1;
  const configured = isSupabaseConfigured();
  return make(configured ? url() : CLOUD_OFF_URL, configured ? anonKey() : CLOUD_OFF_KEY, {
    auth: {
      storageKey: `nuvel-email-code-${sideClients}`,
      persistSession: false,
      autoRefreshToken: false,
      detectSessionInUrl: false,
    },
  });
}

export const syncEnabled = (): boolean => isSupabaseConfigured() && isSignedIn();

// ---- wake registry and the bind hook

const wakes = new Map<string, () => unknown>();

export function registerWake(name: string, wake: () => unknown): void {
  wakes.set(name, wake);
}

export function wakeWaitingTracks(): void {
  for (const [name, wake] of wakes) {
    try {
      wake();
    } catch (error) {
      console.warn(`[cloud wake] waking ${name} failed:`, error);
    }
  }
}

let bindHook: (workspaceId: string) => unknown = () => {};
export function registerUnboundWorkspaceHook(hook: (workspaceId: string) => unknown): void {
  bindHook = hook;
}
export function requestWorkspaceBind(workspaceId: string): void {
  bindHook(workspaceId);
}

// ---- last synced

let hydrated = false;

export function stampLastSynced(at: number = Date.now()): void {
  useLastSynced.setState({ at });
  setTimeout(() => void setMeta(LAST_SYNCED_KEY, String(at)).catch(() => {}), 0);
}

export async function hydrateLastSynced(): Promise<void> {
  if (hydrated) return;
  hydrated = true;
  try {
    const text = await getMeta(LAST_SYNCED_KEY);
    const value = text === null || text.trim() === "" ? NaN : Number(text);
    if (Number.isFinite(value) && useLastSynced.getState().at === null) useLastSynced.setState({ at: value });
  } catch {
    // The time is only shown; a failed read leaves it unknown.
  }
}

export function clearLastSynced(): void {
  useLastSynced.setState({ at: null });
}

/** Tests only. */
export function resetClientStateForTests(): void {
  wakes.clear();
  bindHook = () => {};
  hydrated = false;
  sideClients = 0;
  useSyncPaused.setState({ paused: false });
  useLastSynced.setState({ at: null });
}
