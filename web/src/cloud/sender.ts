// The cloud-log sender: carries each page's outbox (or, while its cloud log is unsure, the
// difference between the page and its cloud log) into "document_updates", then settles.
import * as Y from "yjs";
import type { SupabaseClient } from "@supabase/supabase-js";
import { isDeletedPermanently, limitRefusal, limitWaitMs } from "./errors";
import { ulidToUuid } from "../vault/cloudIds";
import type { Taken } from "./outbox";

export type FailureKind = "gone" | "missing" | "auth" | "full" | "limit" | "transient" | "refused";
export type UploadResult = { ok: true; seq: number | null } | { ok: false; kind: FailureKind; message: string };
export type LogPhase = "synced" | "syncing" | "offline" | "error";

export interface LogStatus {
  pending: number;
  phase: LogPhase;
  lastError: string | null;
  held: number;
}

export interface SenderTuning {
  debounceMs: number;
  maxWaitMs: number;
  retryMs: number;
  retryMaxMs: number;
  maxMissing: number;
  limitWaitMs: (attempt: number) => number;
  limitSpreadMs: number;
}

export const SENDER_TUNING: SenderTuning = {
  debounceMs: 1000,
  maxWaitMs: 5000,
  retryMs: 1000,
  retryMaxMs: 60_000,
  maxMissing: 6,
  limitWaitMs: (attempt) => limitWaitMs(attempt),
  limitSpreadMs: 5000,
};

export interface SenderDeps {
  enabled(): boolean;
  take(page: string): Promise<Taken | null>;
  settle(page: string, upTo: number, epoch: number | null): Promise<boolean>;
  pending(): Promise<string[]>;
  reconcile(page: string): Promise<Uint8Array | null | "retry">;
  insert(page: string, body: Uint8Array): Promise<UploadResult>;
  sent?(page: string, info: { seq: number | null; version: number; reconciled: boolean; body: Uint8Array }): void;
  missing?(page: string): void;
  status?(status: LogStatus): void;
  warn?(text: string, error?: unknown): void;
  now?(): number;
  random?(): number;
}

interface SendState {
  timer: ReturnType<typeof setTimeout> | null;
  failed: { kind: FailureKind; message: string } | null;
  firstAt: number | null;
  sending: boolean;
  again: boolean;
  retries: number;
  missing: number;
  parked: boolean;
  held: boolean;
}

export interface SenderStats {
  uploads: number;
  rows: number;
  bytes: number;
  reconciles: number;
  held: number;
  failures: Record<string, number>;
}

export const SIGN_IN_NEEDED = "sign-in needed to upload";

export function createSender(deps: SenderDeps, overrides: Partial<SenderTuning> = {}) {
  const tuning = { ...SENDER_TUNING, ...overrides };
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const warn = deps.warn ?? ((text: string, error?: unknown) => console.warn(text, ...(error === undefined ? [] : [error])));
  const states = new Map<string, SendState>();
  const landed = new Set<string>();
  let stopped = false;
  let limitUntil = 0;
  let limitStrikes = 0;
  let waiters: (() => void)[] = [];
  const stats: SenderStats = { uploads: 0, rows: 0, bytes: 0, reconciles: 0, held: 0, failures: {} };

  const stateOf = (page: string): SendState => {
    let state = states.get(page);
    if (!state) {
      state = { timer: null, failed: null, firstAt: null, sending: false, again: false, retries: 0, missing: 0, parked: false, held: false };
      states.set(page, state);
    }
    return state;
  };
  const countFailure = (kind: string) => (stats.failures[kind] = (stats.failures[kind] ?? 0) + 1);

  const arm = (page: string, state: SendState, delay: number) => {
    if (state.timer) clearTimeout(state.timer);
    state.timer = setTimeout(() => {
      state.timer = null;
      void send(page);
    }, delay);
  };
  const backoff = (page: string, state: SendState) => {
    const delay = Math.min(tuning.retryMaxMs, tuning.retryMs * 2 ** state.retries);
    state.retries += 1;
    arm(page, state, delay + random() * delay * 0.25);
  };
  const armLimitWait = (page: string, state: SendState) => {
    const wait = Math.max(0, limitUntil - now());
    arm(page, state, wait + random() * Math.min(wait, tuning.limitSpreadMs));
  };

  function report(): void {
    if (!deps.status) return;
    let pending = 0;
    let held = 0;
    let lastError: string | null = stopped ? SIGN_IN_NEEDED : null;
    let offline = false;
    let busy = false;
    for (const state of states.values()) {
      if (state.sending || state.timer || state.failed || state.held) pending += 1;
      if (state.failed?.kind === "full") held += 1;
      if (state.parked && state.failed?.kind === "refused") lastError = state.failed.message;
      else if (state.failed && !["full", "missing", "limit"].includes(state.failed.kind)) offline = true;
      if (state.sending || state.timer) busy = true;
    }
    const phase: LogPhase = lastError ? "error" : offline ? "offline" : busy ? "syncing" : "synced";
    deps.status({ pending, phase, lastError, held });
  }

  function checkSettled(): void {
    for (const state of states.values()) if (state.sending || state.timer) return;
    const done = waiters;
    waiters = [];
    done.forEach((resolve) => resolve());
  }

  function schedule(page: string): void {
    if (!deps.enabled()) return;
    const state = stateOf(page);
    if (state.parked && state.failed?.kind === "full") return;
    state.parked = false;
    state.missing = 0;
    if (state.firstAt === null) state.firstAt = now();
    if (state.sending) {
      state.again = true;
      return;
    }
    if (state.retries > 0 && state.timer) return;
    state.retries = 0;
    arm(page, state, Math.max(0, Math.min(tuning.debounceMs, state.firstAt + tuning.maxWaitMs - now())));
    report();
  }

  async function send(page: string): Promise<void> {
    if (stopped || !deps.enabled()) return;
    const state = stateOf(page);
    if (!state.sending && now() < limitUntil) {
      armLimitWait(page, state);
      report();
      return;
    }
    if (state.sending) {
      state.again = true;
      return;
    }
    state.sending = true;
    state.again = false;
    state.firstAt = null;
    try {
      await sendBody(page, state);
    } catch (error) {
      countFailure("thrown");
      state.failed = { kind: "transient", message: error instanceof Error ? error.message : String(error) };
      warn(`[cloud-log] sending ${page} failed`, error);
      backoff(page, state);
    }
    state.sending = false;
    if (state.again && !state.parked && !stopped) {
      state.again = false;
      if (now() < limitUntil) armLimitWait(page, state);
      else arm(page, state, 0);
    }
    report();
    checkSettled();
  }

  async function sendBody(page: string, state: SendState): Promise<void> {
    const batch = await deps.take(page);
    if (!batch || !batch.content) return;
    if (batch.ok && batch.rows.length === 0) {
      // Nothing queued and nothing unsure: the cloud already holds this content, whatever else the
      // page's version moved for.
      if (batch.row) await deps.settle(page, batch.upTo, null);
      return;
    }
    if (!batch.row && !landed.has(page)) {
      state.held = true;
      stats.held += 1;
      deps.missing?.(page);
      return;
    }
    state.held = false;
    const unsure = !batch.ok;
    let body: Uint8Array | null;
    if (!unsure) body = batch.rows.length === 1 ? batch.rows[0]! : Y.mergeUpdates(batch.rows);
    else {
      const reconciled = await deps.reconcile(page);
      if (reconciled === "retry") {
        countFailure("reconcile-read");
        state.failed = { kind: "transient", message: "the cloud could not be read" };
        backoff(page, state);
        return;
      }
      body = reconciled;
    }
    if (body && body.length > 0) {
      const result = await deps.insert(page, body);
      if (!result.ok) {
        console.debug(`[cloud-log] sending ${page} failed (${result.kind}): ${result.message}`);
        countFailure(result.kind);
        state.failed = { kind: result.kind, message: result.message };
        switch (result.kind) {
          case "gone":
            state.failed = null;
            await deps.settle(page, batch.upTo, unsure ? batch.epoch : null);
            return;
          case "auth":
            stopped = true;
            warn(`[cloud-log] upload refused (${result.message}); sending stops until the next pass`);
            return;
          case "limit":
            if (now() >= limitUntil) {
              const wait = tuning.limitWaitMs(limitStrikes);
              limitStrikes += 1;
              limitUntil = now() + wait;
              warn(`[cloud-log] write limit (${result.message}); trying again in ${Math.round(wait / 1000)} s`);
            }
            armLimitWait(page, state);
            return;
          case "refused":
          case "full":
            state.parked = true;
            warn(`[cloud-log] upload of ${page} refused: ${result.message}`);
            return;
          case "missing":
            deps.missing?.(page);
            state.missing += 1;
            if (state.missing >= tuning.maxMissing) state.parked = true;
            else backoff(page, state);
            return;
          case "transient":
            backoff(page, state);
            return;
        }
      }
      state.failed = null;
      limitStrikes = 0;
      stats.uploads += 1;
      if (!unsure) stats.rows += batch.rows.length;
      stats.bytes += body.length;
      if (unsure) stats.reconciles += 1;
      console.debug(`[cloud-log] sent ${page} as ${result.seq}${unsure ? " (reconciled)" : ""}`);
      deps.sent?.(page, { seq: result.seq, version: batch.version, reconciled: unsure, body });
    }
    await deps.settle(page, batch.upTo, unsure ? batch.epoch : null);
    state.retries = 0;
    state.missing = 0;
    state.failed = null;
    if (!unsure && batch.rows.length > 0) {
      const more = await deps.take(page);
      if (more && more.rows.length > 0) state.again = true;
    }
  }

  async function pass(): Promise<number> {
    if (!deps.enabled()) return 0;
    stopped = false;
    let pages: string[];
    try {
      pages = await deps.pending();
    } catch (error) {
      warn("[cloud-log] could not list what is owed", error);
      return 0;
    }
    for (const page of pages) {
      const state = stateOf(page);
      state.parked = false;
      state.missing = 0;
      if (!state.sending && !state.timer) arm(page, state, 0);
    }
    report();
    return pages.length;
  }

  function wake(): number {
    if (stopped || !deps.enabled() || now() < limitUntil) return 0;
    let woken = 0;
    for (const [page, state] of states) {
      const kind = state.failed?.kind;
      if (state.timer && !state.sending && state.retries !== 0 && !state.parked && kind !== "limit" && kind !== "full") {
        state.retries = 0;
        arm(page, state, 0);
        woken += 1;
      }
    }
    if (woken) report();
    return woken;
  }

  function onRowLanded(page: string): void {
    landed.add(page);
    const state = states.get(page);
    if (!state?.held || !deps.enabled()) return;
    state.held = false;
    state.parked = false;
    state.missing = 0;
    if (state.sending) state.again = true;
    else if (!state.timer) arm(page, state, 0);
    report();
  }

  function reset(): void {
    for (const state of states.values()) if (state.timer) clearTimeout(state.timer);
    states.clear();
    landed.clear();
    stopped = false;
    limitUntil = 0;
    limitStrikes = 0;
    report();
    checkSettled();
  }

  function settled(): Promise<void> {
    return new Promise((resolve) => {
      waiters.push(resolve);
      checkSettled();
    });
  }

  return { schedule, send, pass, wake, rowLanded: onRowLanded, reset, settled, stats: () => structuredClone(stats) };
}

export type Sender = ReturnType<typeof createSender>;

export function hexBody(bytes: Uint8Array): string {
  let out = "\\x";
  for (const byte of bytes) out += byte.toString(16).padStart(2, "0");
  return out;
}

/** Uploads one update into the page's cloud log. */
export async function insertUpdate(client: SupabaseClient, page: string, body: Uint8Array): Promise<UploadResult> {
  try {
    const { data, error, status } = await client
      .from("document_updates")
      .insert({ document_id: ulidToUuid(page), body: hexBody(body) })
      .select("seq");
    if (!error) {
      const seq = Number((data as { seq?: unknown }[] | null)?.[0]?.seq);
      return { ok: true, seq: data && data.length > 0 && Number.isFinite(seq) ? seq : null };
    }
    const code = error.code ? `, ${error.code}` : "";
    const message = `${error.message} (status ${status}${code})`;
    let kind: FailureKind;
    if (isDeletedPermanently(error)) kind = "gone";
    else if (error.code === "23503" || error.code === "42501" || status === 403) kind = "missing";
    else if (status === 401) kind = "auth";
    else if (limitRefusal(error) === "full") kind = "full";
    else if (limitRefusal(error) === "limit") kind = "limit";
    else if (status === 0 || status === 408 || status === 429 || status >= 500) kind = "transient";
    else kind = "refused";
    return { ok: false, kind, message };
  } catch (error) {
    return { ok: false, kind: "transient", message: error instanceof Error ? error.message : String(error) };
  }
}
