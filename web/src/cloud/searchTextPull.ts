// Search texts the cloud keeps for pages whose content is not on this machine: pulled by revision
// into the local index, then the pages still without text asked for by id. Nothing runs with the
// cloud off, signed out or paused: there is no target then.
import { create } from "zustand";
import { registerTeardown } from "./teardown";
import { isSyncPaused, supabase, syncEnabled } from "./client";
import { cloudOn } from "./config";
import { classify } from "./errors";
import { host } from "./host";
import { ulidToUuid, uuidToUlid } from "../vault/cloudIds";
import { getMeta, searchTextApply, searchTextMissing, setMeta, type ServerText } from "../commands";
import { isSharedSpace, spaceCloudOf } from "./access";
import { foldForIndex, SEARCH_FOLD_VERSION } from "../search/fold";
import type { Arrival } from "../search/docSearchState";

export interface SearchTextState {
  supported: boolean | null;
  workspace: string | null;
  missing: number;
  hasCursor: boolean;
  failingSince: number | null;
  stalled: boolean;
  manual: boolean;
  arrived: number;
}

export const INITIAL: SearchTextState = {
  supported: null,
  workspace: null,
  missing: 0,
  hasCursor: false,
  failingSince: null,
  stalled: false,
  manual: false,
  arrived: 0,
};


export const PULL_LIMIT = 200;
export const GAP_IDS = 200;
export const GAP_ROUNDS = 10;
export const STALL_MS = 20000;
export const RETRY_BASE_MS = 2000;
export const RETRY_CAP_MS = 60000;
export const DOORBELL_DEBOUNCE_MS = 1000;
export const CURSOR_PREFIX = "search-text-cursor:";

export const useSearchText = create<SearchTextState>()(() => ({ ...INITIAL }));

export type { Arrival };

export function searchTextArrival(
  state: SearchTextState,
  { signedIn, offline, activeWorkspace }: { signedIn: boolean; offline: boolean; activeWorkspace: string | null },
): Arrival {
  if (!signedIn || activeWorkspace === null || state.workspace !== activeWorkspace || state.missing === 0) return "complete";
  if (state.supported === false || (state.supported === null && !state.hasCursor)) return "complete";
  if (offline) return "offline";
  if (state.stalled && !state.manual) return "stalled";
  return "arriving";
}

// ---- Target and cursor

interface Target {
  workspace: string;
  cloud: string;
}

function currentTarget(): Target | null {
  if (!cloudOn() || !syncEnabled() || isSyncPaused()) return null;
  const sync = host();
  const open = sync.openWorkspaceId();
  if (open && isSharedSpace(open)) {
    const cloud = spaceCloudOf(open);
    return cloud ? { workspace: open, cloud } : null;
  }
  const active = sync.activeWorkspaceId();
  const entry = active ? sync.workspaces().find((workspace) => workspace.id === active) : undefined;
  if (!entry?.cloudId || sync.isWorkspaceGone(entry.id) || sync.isWorkspaceGone(entry.cloudId)) return null;
  return { workspace: entry.id, cloud: entry.cloudId };
}

function stillTarget(target: Target): boolean {
  const now = currentTarget();
  return now !== null && now.workspace === target.workspace && now.cloud === target.cloud;
}

/** The last revision pulled; null when none is stored, 0 when the stored text is unusable. */
async function readCursor(workspace: string): Promise<number | null> {
  const text = await getMeta(CURSOR_PREFIX + workspace);
  if (text === null) return null;
  const value = text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(value) && value >= 0 ? value : 0;
}

const writeCursor = (workspace: string, rev: number) => setMeta(CURSOR_PREFIX + workspace, String(rev));

// ---- Cloud calls

export class SearchTextPullError extends Error {
  constructor(
    message: string,
    readonly status?: number,
    readonly code?: string,
  ) {
    super(message);
    this.name = "SearchTextPullError";
  }
}

type CloudRow = Record<string, unknown>;

async function callProcedure(name: string, args: Record<string, unknown>): Promise<CloudRow[]> {
  let answer: { data: unknown; error: { message?: string; code?: string; status?: number } | null; status?: number };
  try {
    answer = await supabase().rpc(name, args);
  } catch (error) {
    throw new SearchTextPullError(error instanceof Error ? error.message : String(error));
  }
  const { data, error, status } = answer;
  if (error) {
    const code = typeof error.code === "string" && error.code !== "" ? error.code : undefined;
    throw new SearchTextPullError(error.message || name, typeof error.status === "number" ? error.status : status, code);
  }
  return Array.isArray(data) ? (data.filter((row) => typeof row === "object" && row !== null) as CloudRow[]) : [];
}

function notSupported(error: unknown): boolean {
  const { code, status } = (typeof error === "object" && error !== null ? error : {}) as { code?: unknown; status?: unknown };
  return code === "PGRST202" || code === "42883" || status === 404;
}

const revOf = (row: CloudRow | undefined): number => {
  const value = Number(row?.rev);
  return Number.isFinite(value) ? value : 0;
};

const count = (value: unknown): number => {
  const number = Number(value ?? 0);
  return Number.isFinite(number) ? number : 0;
};

export function toApply(rows: readonly CloudRow[]): ServerText[] {
  const texts: ServerText[] = [];
  for (const row of rows) {
    if (typeof row.document_id !== "string" || typeof row.text !== "string") continue;
    let id: string;
    try {
      id = uuidToUlid(row.document_id);
    } catch {
      continue;
    }
    texts.push({ id, text: row.text, version: count(row.text_v), seq: count(row.built_seq), fold: foldForIndex(row.text), foldVersion: SEARCH_FOLD_VERSION });
  }
  return texts;
}

async function apply(rows: readonly CloudRow[]): Promise<number> {
  const texts = toApply(rows);
  if (texts.length === 0) return 0;
  const written = await searchTextApply(texts);
  if (written > 0) useSearchText.setState((state) => ({ arrived: state.arrived + 1 }));
  return written;
}

// ---- Progress, failure, retry

let backoff = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let stallTimer: ReturnType<typeof setTimeout> | null = null;
let doorbellTimer: ReturnType<typeof setTimeout> | null = null;

function recordProgress(): void {
  backoff = 0;
  if (stallTimer !== null) clearTimeout(stallTimer);
  stallTimer = null;
  const { failingSince, stalled } = useSearchText.getState();
  if (failingSince !== null || stalled) useSearchText.setState({ failingSince: null, stalled: false });
}

function markFailure(): void {
  const now = Date.now();
  const state = useSearchText.getState();
  const since = state.failingSince ?? now;
  if (state.failingSince === null) useSearchText.setState({ failingSince: since });
  if (stallTimer !== null || state.stalled) return;
  stallTimer = setTimeout(
    () => {
      stallTimer = null;
      if (useSearchText.getState().failingSince !== null) useSearchText.setState({ stalled: true });
    },
    Math.max(0, STALL_MS - (now - since)),
  );
}

function dropRetry(): void {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
}

function scheduleRetry(): void {
  if (retryTimer !== null) return;
  backoff = backoff === 0 ? RETRY_BASE_MS : Math.min(RETRY_CAP_MS, backoff * 2);
  retryTimer = setTimeout(
    () => {
      retryTimer = null;
      void runSearchTextPass();
    },
    backoff + Math.random() * backoff * 0.25,
  );
}

// ---- One pass

async function pass(target: Target): Promise<void> {
  let after = (await readCursor(target.workspace)) ?? 0;
  let restarted = false;
  for (;;) {
    if (!stillTarget(target)) return;
    const rows = await callProcedure("search_text_pull", { p_workspace: target.cloud, p_after: after, p_limit: PULL_LIMIT });
    if (useSearchText.getState().supported !== true) useSearchText.setState({ supported: true });
    if (!stillTarget(target)) return;
    const head = revOf(rows.find((row) => row.kind === "head"));
    if (after > head && !restarted) {
      // The cloud's revisions were reset: start over once.
      after = 0;
      restarted = true;
      await writeCursor(target.workspace, 0);
      continue;
    }
    const texts = rows.filter((row) => row.kind === "row");
    if (texts.length > 0) {
      await apply(texts);
      after = revOf(texts[texts.length - 1]);
    }
    await writeCursor(target.workspace, after);
    recordProgress();
    if (texts.length < PULL_LIMIT) break;
  }

  for (let round = 0; round < GAP_ROUNDS; round++) {
    if (!stillTarget(target)) return;
    const missing = await searchTextMissing(target.workspace, GAP_IDS);
    if (!stillTarget(target)) return;
    useSearchText.setState({ workspace: target.workspace, missing: missing.count, hasCursor: true });
    if (missing.count === 0 || missing.ids.length === 0) return;
    const uuids = missing.ids.flatMap((id) => {
      try {
        return [ulidToUuid(id)];
      } catch {
        return [];
      }
    });
    if (uuids.length === 0) return;
    const rows = await callProcedure("search_text_for", { p_ids: uuids });
    recordProgress();
    const written = await apply(rows);
    if (written === 0 || rows.length < uuids.length) break;
  }

  const last = await searchTextMissing(target.workspace, 0);
  if (stillTarget(target)) useSearchText.setState({ workspace: target.workspace, missing: last.count, hasCursor: true });
}

// ---- Running passes

let running: Promise<void> | null = null;
let again = false;

let tornDownWired = false;
function wire(): void {
  if (tornDownWired) return;
  tornDownWired = true;
  registerTeardown("search text", resetSearchText);
}

export function runSearchTextPass(): Promise<void> {
  wire();
  if (running) {
    again = true;
    return running;
  }
  const target = currentTarget();
  if (!target || useSearchText.getState().supported === false) {
    if (useSearchText.getState().manual) useSearchText.setState({ manual: false });
    return Promise.resolve();
  }
  const run = (async () => {
    try {
      await pass(target);
      dropRetry();
    } catch (error) {
      if (notSupported(error)) {
        if (stallTimer !== null) clearTimeout(stallTimer);
        stallTimer = null;
        useSearchText.setState({ supported: false, failingSince: null, stalled: false });
        dropRetry();
      } else {
        console.warn("[search-text] pass failed:", error);
        markFailure();
        if (classify(error) === "transient") scheduleRetry();
      }
    } finally {
      if (useSearchText.getState().manual) useSearchText.setState({ manual: false });
    }
  })();
  running = run.finally(() => {
    running = null;
    if (again) {
      again = false;
      void runSearchTextPass();
    }
  });
  return running;
}

/** The catch-up synced the workspace's tree, or an open shared space synced: pull what is new. */
export function searchTextOnCatchUp(): void {
  wire();
  if (!currentTarget()) return;
  if (useSearchText.getState().supported === false) useSearchText.setState({ supported: null });
  void runSearchTextPass();
}

/** The live channel announced new search text: one pass a second later, however many rings. */
export function scheduleSearchTextPull(): void {
  wire();
  if (doorbellTimer !== null) return;
  doorbellTimer = setTimeout(() => {
    doorbellTimer = null;
    void runSearchTextPass();
  }, DOORBELL_DEBOUNCE_MS);
}

/** The dialog's "Try again". */
export function retrySearchTextNow(): Promise<void> {
  dropRetry();
  backoff = 0;
  useSearchText.setState({ manual: true });
  return runSearchTextPass();
}

/** The account session ended: forget everything, timers included. */
export function resetSearchText(): void {
  for (const timer of [retryTimer, stallTimer, doorbellTimer]) if (timer !== null) clearTimeout(timer);
  retryTimer = stallTimer = doorbellTimer = null;
  backoff = 0;
  useSearchText.setState({ ...INITIAL });
}

export async function refreshSearchTextMissing(): Promise<void> {
  const target = currentTarget();
  if (!target) return;
  try {
    const [missing, cursor] = await Promise.all([searchTextMissing(target.workspace, 0), readCursor(target.workspace)]);
    if (stillTarget(target)) useSearchText.setState({ workspace: target.workspace, missing: missing.count, hasCursor: cursor !== null });
  } catch (error) {
    console.warn("[search-text] couldn't count the pages still missing:", error);
  }
}

/** Tests only: no pass, no timer, the initial store. */
export function resetSearchTextForTests(): void {
  resetSearchText();
  running = null;
  again = false;
}
