// The one sender of a run, wired to the store, the update log, the cloud and the session.
import * as Y from "yjs";
import { create } from "zustand";
import { cloudCursorSet, cloudMarkSyncedIfClean, cloudOutboxPending, cloudOutboxSettle, cloudOutboxStats } from "../commands/cloud";
import { onLocalLanded, readDoc, setOutboxGate } from "../vault/updateLog";
import { currentUserId, useAuthState } from "../vault/authStore";
import { isDocInGoneWorkspace } from "../vault/status";
import { registerTeardown } from "./teardown";
import { claimImageRefs } from "./cloudRefs";
import { sharedAccess } from "./access";
import { isSupabaseConfigured } from "./config";
import { isSyncPaused, registerWake, supabase, syncEnabled } from "./client";
import { ulidToUuid } from "../vault/cloudIds";
import { onRowLanded, takeOutbox, type Taken } from "./outbox";
import { registerHeldRetry, resetCloudFull, setHeld, setUsageReader } from "./plan";
import { createPictureClaimer, type PictureClaimer } from "./pictureClaimer";
import { createSender, insertUpdate, type LogStatus, type Sender } from "./sender";
import { sharingPort } from "./sharingPort";
import { base64ToBytes } from "../pictures/pipeline";

export const useLogStatus = create<LogStatus>()(() => ({ pending: 0, phase: "synced", lastError: null, held: 0 }));

/** Until the page-row push queue lands, a page whose cloud row is missing is only logged. */
let missingRow: (page: string) => void = (page) => console.debug(`[cloud-log] ${page} waits for its page row`);
export function setMissingRowHandler(handler: (page: string) => void): void {
  missingRow = handler;
}

function bytesOf(text: unknown): Uint8Array | null {
  if (typeof text !== "string") return null;
  if (text.startsWith("\\x")) {
    const hex = text.slice(2);
    const out = new Uint8Array(hex.length / 2);
    for (let index = 0; index < out.length; index++) out[index] = parseInt(hex.slice(index * 2, index * 2 + 2), 16);
    return out;
  }
  return base64ToBytes(text);
}

/** The page's whole cloud log merged into one update; null when the log is empty. Throws when it cannot be read. */
export async function readWholeCloudLog(page: string): Promise<Uint8Array | null> {
  const parts: Uint8Array[] = [];
  let after: number | null = null;
  for (;;) {
    const { data, error } = await supabase().rpc("cloud_log_pull", { p_document: ulidToUuid(page), p_after: after });
    if (error) throw new Error(error.message);
    const rows = (data ?? []) as { kind: string; seq: number | string; body: unknown }[];
    const head = Number(rows.find((row) => row.kind === "head")?.seq ?? 0);
    let last: number = after ?? 0;
    for (const row of rows) {
      const body = bytesOf(row.body);
      if (row.kind !== "head" && body && body.length > 0) parts.push(body);
      if (row.kind !== "head") last = Math.max(last, Number(row.seq));
    }
    if (last >= head || rows.length <= 1) break;
    after = last;
  }
  return parts.length === 0 ? null : parts.length === 1 ? parts[0]! : Y.mergeUpdates(parts);
}

/** The Yjs difference between the local page and its cloud log, or the whole page when the cloud has nothing. */
export function reconcileUpdate(local: Uint8Array, cloud: Uint8Array | null): Uint8Array {
  if (!cloud) return local;
  return Y.diffUpdate(local, Y.encodeStateVectorFromUpdate(cloud));
}

async function reconcile(page: string): Promise<Uint8Array | null | "retry"> {
  const local = await readDoc(page);
  if (local.status !== "content" || !local.state) return null;
  let cloud: Uint8Array | null;
  try {
    cloud = await readWholeCloudLog(page);
  } catch {
    return "retry";
  }
  return reconcileUpdate(local.state, cloud);
}

/** Nothing of a view-only shared page is ever uploaded: its changes are dropped or settled instead. */
export async function takeShared(page: string): Promise<Taken | null> {
  const access = sharedAccess(page);
  if (access === "none") return null;
  if (access !== "view") return takeOutbox(page);
  const batch = await takeOutbox(page);
  if (batch && (batch.rows.length > 0 || (batch.content && !batch.ok))) await sharingPort().dropViewChange(page);
  else await sharingPort().settleView(page);
  return null;
}

export function makePictureClaimer(): PictureClaimer {
  return createPictureClaimer({ claim: claimImageRefs, user: currentUserId });
}

export function makeSender(claimer: PictureClaimer = makePictureClaimer()): Sender {
  return createSender({
    enabled: () => syncEnabled() && !isSyncPaused(),
    take: async (page) => (isDocInGoneWorkspace(page) ? null : takeShared(page)),
    settle: async (page, upTo, epoch) => {
      const ok = await cloudOutboxSettle(page, upTo, epoch);
      await cloudMarkSyncedIfClean(page);
      return ok;
    },
    pending: () => cloudOutboxPending(),
    reconcile,
    insert: (page, body) => insertUpdate(supabase(), page, body),
    sent: (page, { seq, body }) => {
      claimer.sent(page, body);
      if (seq !== null) void cloudCursorSet(page, seq, false, seq - 1).catch(() => {});
    },
    missing: (page) => missingRow(page),
    status: (status) => {
      useLogStatus.setState(status);
      setHeld("log", status.held);
    },
  });
}

let sender: Sender | null = null;

export const cloudLogPass = (): Promise<number> => sender?.pass() ?? Promise.resolve(0);

/** A pull found the cloud lacking local content: the sender compares and uploads the difference. */
export function scheduleSend(page: string): void {
  sender?.schedule(page);
}

/** Makes and wires the sender once; a second call does nothing. */
export function initCloudLog(): void {
  if (sender) return;
  const claimer = makePictureClaimer();
  const made = makeSender(claimer);
  sender = made;
  setOutboxGate(() => isSupabaseConfigured() && useAuthState.getState().status === "signedIn");
  onLocalLanded((page) => made.schedule(page));
  onRowLanded((page) => made.rowLanded(page));
  registerHeldRetry("log", () => made.pass());
  registerWake("log", () => made.wake());
  // The import module is large; the reader loads it only when the account is found full.
  setUsageReader(async () => (await import("../markdown/importDoc")).fetchStorageUsage());
  registerTeardown("cloud log", () => {
    claimer.reset();
    made.reset();
    resetCloudFull();
  });
  let status = useAuthState.getState().status;
  useAuthState.subscribe((state) => {
    if (state.status === status) return;
    status = state.status;
    claimer.reset();
    if (status === "signedIn") void made.pass();
    else made.reset();
  });
  if (syncEnabled()) void made.pass();
  (globalThis as Record<string, unknown>).__nuvelCloudLog = {
    stats: () => made.stats(),
    outbox: () => cloudOutboxStats(),
    pending: () => cloudOutboxPending(),
    pass: cloudLogPass,
    settled: () => made.settled(),
  };
}
