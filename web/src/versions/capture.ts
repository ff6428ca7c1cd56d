// When a page gets a new version and what it holds. Automatic versions form chains: a baseline
// holds the whole page and each delta everything since that baseline, so any version needs at
// most two payloads. A manual version is always whole.
import { useEffect } from "react";
import * as Y from "yjs";
import { ulid } from "ulid";
import { getLiveDoc, isRemoteOrigin } from "../vault/liveDocs";
import { registerFlush, trackSave } from "../vault/saveRegistry";
import { getVersionAuthor } from "./cloud";
import { triggerVersionPush } from "./cloudVersions";
import { commitCountCap, getRetention, previewCountCap, pruneLocalVersionsWhileOffline, type CountCapCommit, type CountCapPreview, type RetentionPolicy, type Victim } from "./retention";
import { getVersionPayload, insertVersion, listVersions, type NewVersion, type VersionKind, type VersionRow } from "./versionStore";

export const IDLE_MS = 60000;
export const MIN_GAP_MS = 180000;
export const CAP_MS = 300000;
export const TICK_MS = 15000;

export type CaptureMode = "auto" | "manual";
export type CaptureAction = "baseline" | "standalone" | "delta" | "noop";

export interface CaptureState {
  baselineId: string | null;
  baselineStateVector: Uint8Array;
  baselineSize: number;
  deltaCount: number;
  cumulativeDeltaBytes: number;
  lastDelta: Uint8Array;
}

export type CaptureDecision =
  | { action: "baseline" | "standalone" | "delta"; payload: Uint8Array; baseVersionId: string | null; nextState: CaptureState }
  | { action: "noop" };

export type ChainPolicy = Pick<RetentionPolicy, "rebaselineDeltaRatio" | "rebaselineMaxDeltas">;

export const isBaselineAction = (action: CaptureAction) => action === "baseline" || action === "standalone";

export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index++) if (a[index] !== b[index]) return false;
  return true;
}

function makeStandalone(doc: Y.Doc): CaptureDecision {
  const stateVector = Y.encodeStateVector(doc);
  return {
    action: "standalone",
    payload: Y.encodeStateAsUpdate(doc),
    baseVersionId: null,
    nextState: { baselineId: null, baselineStateVector: stateVector, baselineSize: 0, deltaCount: 0, cumulativeDeltaBytes: 0, lastDelta: Y.encodeStateAsUpdate(doc, stateVector) },
  };
}

function makeBaseline(doc: Y.Doc, newId: string): CaptureDecision {
  const stateVector = Y.encodeStateVector(doc);
  const payload = Y.encodeStateAsUpdate(doc);
  return {
    action: "baseline",
    payload,
    baseVersionId: null,
    nextState: { baselineId: newId, baselineStateVector: stateVector, baselineSize: payload.length, deltaCount: 0, cumulativeDeltaBytes: 0, lastDelta: Y.encodeStateAsUpdate(doc, stateVector) },
  };
}

export function decideCapture(doc: Y.Doc, state: CaptureState | null, newId: string, policy: ChainPolicy, mode: CaptureMode = "auto"): CaptureDecision {
  if (!state) return mode === "manual" ? makeStandalone(doc) : makeBaseline(doc, newId);
  const delta = Y.encodeStateAsUpdate(doc, state.baselineStateVector);
  if (bytesEqual(delta, state.lastDelta)) return { action: "noop" };
  if (mode === "manual") {
    // The chain goes on: the standalone only moves what counts as "changed".
    const standalone = makeStandalone(doc);
    return { ...standalone, nextState: { ...state, lastDelta: delta } } as CaptureDecision;
  }
  if (
    state.baselineId === null ||
    state.cumulativeDeltaBytes >= state.baselineSize * policy.rebaselineDeltaRatio ||
    state.deltaCount >= policy.rebaselineMaxDeltas
  ) {
    return makeBaseline(doc, newId);
  }
  return {
    action: "delta",
    payload: delta,
    baseVersionId: state.baselineId,
    nextState: { ...state, deltaCount: state.deltaCount + 1, cumulativeDeltaBytes: state.cumulativeDeltaBytes + delta.length, lastDelta: delta },
  };
}

export function reconstructDoc(baseline: Uint8Array, delta?: Uint8Array | null): Y.Doc {
  const doc = new Y.Doc();
  Y.applyUpdate(doc, baseline);
  if (delta) Y.applyUpdate(doc, delta);
  return doc;
}

export function tryReconstructDoc(baseline: Uint8Array, delta?: Uint8Array | null): Y.Doc | null {
  try {
    return reconstructDoc(baseline, delta);
  } catch {
    return null;
  }
}

// ---- Scheduler transitions

export interface SchedulerState {
  lastCaptureAt: number | null;
  lastEditAt: number | null;
  pendingSince: number | null;
}

export const initSchedulerState = (): SchedulerState => ({ lastCaptureAt: null, lastEditAt: null, pendingSince: null });

export const onLocalEdit = (state: SchedulerState, now: number): SchedulerState => ({ ...state, lastEditAt: now, pendingSince: state.pendingSince ?? now });

export function autoCaptureDue(state: SchedulerState, now: number): boolean {
  if (state.pendingSince === null) return false;
  if (now - (state.lastCaptureAt ?? state.pendingSince) >= CAP_MS) return true;
  const gapOk = state.lastCaptureAt === null || now - state.lastCaptureAt >= MIN_GAP_MS;
  return gapOk && state.lastEditAt !== null && now - state.lastEditAt >= IDLE_MS;
}

export const flushDue = (state: SchedulerState): boolean => state.pendingSince !== null;

export function afterCapture(state: SchedulerState, startedAt: number): SchedulerState {
  if (state.lastEditAt !== null && state.lastEditAt > startedAt) return { lastCaptureAt: startedAt, lastEditAt: state.lastEditAt, pendingSince: state.lastEditAt };
  return { lastCaptureAt: startedAt, lastEditAt: null, pendingSince: null };
}

// ---- The engine

export interface CaptureResult {
  captured: boolean;
  id?: string;
  isBaseline?: boolean;
  cancelled?: boolean;
}

export type Agree = (victims: Victim[]) => Promise<boolean>;

export interface Prepared {
  id: string;
  decision: Exclude<CaptureDecision, { action: "noop" }>;
}

export interface CaptureDeps {
  listVersions(docId: string): Promise<VersionRow[]>;
  getVersionPayload(id: string): Promise<Uint8Array | null>;
  insertVersion(version: NewVersion): Promise<unknown>;
  getRetention(): Promise<ChainPolicy>;
  previewCountCap(docId: string, extra: number): Promise<CountCapPreview>;
  commitCountCap(docId: string, expectedIds: string[]): Promise<CountCapCommit>;
  liveDoc(docId: string): Y.Doc | undefined;
  newId(): string;
  now(): number;
  author(): string | null;
  afterStored(docId: string): void;
  warn(message: string, error: unknown): void;
}

const timeOf = (version: VersionRow) => version.cloudCreatedAt ?? version.createdAt;

/**
 * A stored whole version's state vector and the update from it to itself: no new content, but its
 * deletions, as a capture of that version in this run would have taken it; one taken from an
 * empty document lacks them, and the page would look changed with nothing edited.
 */
function settledAt(payload: Uint8Array): { stateVector: Uint8Array; lastDelta: Uint8Array } | null {
  const doc = tryReconstructDoc(payload);
  if (!doc) return null;
  const stateVector = Y.encodeStateVector(doc);
  const lastDelta = Y.encodeStateAsUpdate(doc, stateVector);
  doc.destroy();
  return { stateVector, lastDelta };
}

export function createCaptureEngine(deps: CaptureDeps) {
  const engineStates = new Map<string, CaptureState | null>();
  const states = new Map<string, SchedulerState>();
  const inFlight = new Set<string>();

  async function anchorlessStateFrom(newest: VersionRow | undefined): Promise<CaptureState | null> {
    if (!newest || !newest.isBaseline) return null;
    const payload = await deps.getVersionPayload(newest.id);
    if (!payload || payload.length === 0) return null;
    const settled = settledAt(payload);
    if (!settled) return null;
    return { baselineId: null, baselineStateVector: settled.stateVector, baselineSize: 0, deltaCount: 0, cumulativeDeltaBytes: 0, lastDelta: settled.lastDelta };
  }

  async function loadCaptureState(docId: string): Promise<CaptureState | null> {
    const versions = await deps.listVersions(docId);
    if (versions.length === 0) return null;
    const newest = versions[0]!;
    const baseline = versions.find((version) => version.isBaseline && version.kind === "auto");
    if (!baseline) return anchorlessStateFrom(newest);
    const payload = await deps.getVersionPayload(baseline.id);
    if (!payload || payload.length === 0) return null;
    const settled = settledAt(payload);
    if (!settled) return null;
    const { stateVector, lastDelta: fallback } = settled;
    const deltas = versions.filter((version) => !version.isBaseline && version.baseVersionId === baseline.id && timeOf(version) >= timeOf(baseline));
    let lastDelta = fallback;
    if (!newest.isBaseline && newest.baseVersionId === baseline.id) {
      const own = await deps.getVersionPayload(newest.id);
      if (own && own.length > 0) lastDelta = own;
    } else if (newest.isBaseline && newest.id !== baseline.id) {
      const own = await deps.getVersionPayload(newest.id);
      const doc = own && own.length > 0 ? tryReconstructDoc(own) : null;
      if (doc) {
        lastDelta = Y.encodeStateAsUpdate(doc, stateVector);
        doc.destroy();
      }
    }
    return {
      baselineId: baseline.id,
      baselineStateVector: stateVector,
      baselineSize: baseline.sizeBytes,
      deltaCount: deltas.length,
      cumulativeDeltaBytes: deltas.reduce((sum, version) => sum + version.sizeBytes, 0),
      lastDelta,
    };
  }

  async function prepareCapture(docId: string, mode: CaptureMode, doc?: Y.Doc): Promise<Prepared | null> {
    const target = doc ?? deps.liveDoc(docId);
    if (!target) return null;
    if (!engineStates.has(docId)) engineStates.set(docId, await loadCaptureState(docId));
    const policy = await deps.getRetention();
    const id = deps.newId();
    const decision = decideCapture(target, engineStates.get(docId) ?? null, id, policy, mode);
    if (decision.action === "noop") return null;
    return { id, decision };
  }

  async function commitCapture(docId: string, prepared: Prepared, kind: VersionKind, label: string | null): Promise<CaptureResult> {
    const { id, decision } = prepared;
    await deps.insertVersion({
      id,
      documentId: docId,
      isBaseline: isBaselineAction(decision.action),
      baseVersionId: decision.baseVersionId,
      payload: decision.payload,
      kind,
      label,
      createdBy: deps.author(),
    });
    engineStates.set(docId, decision.nextState);
    return { captured: true, id, isBaseline: isBaselineAction(decision.action) };
  }

  async function applyAgreedDrop(docId: string, victims: Victim[], agree: Agree): Promise<void> {
    const first = await deps.commitCountCap(docId, victims.map((victim) => victim.id));
    if (first.status !== "mismatch" || first.victims.length === 0) return;
    // One more question with what would go now; there is no third.
    if (await agree(first.victims)) await deps.commitCountCap(docId, first.victims.map((victim) => victim.id));
  }

  async function attemptCapture(docId: string, mode: CaptureMode, doc?: Y.Doc, label: string | null = null, agree?: Agree): Promise<CaptureResult> {
    if (inFlight.has(docId)) return { captured: false };
    inFlight.add(docId);
    const startedAt = deps.now();
    try {
      const prepared = await prepareCapture(docId, mode, doc);
      if (!prepared) return { captured: false };
      let agreed: Victim[] = [];
      if (agree) {
        const preview = await deps.previewCountCap(docId, 1);
        if (preview.available && preview.victims.length > 0) {
          if (!(await agree(preview.victims))) return { captured: false, cancelled: true };
          agreed = preview.victims;
        }
      }
      const result = await commitCapture(docId, prepared, mode, label);
      const scheduler = states.get(docId);
      if (scheduler) states.set(docId, afterCapture(scheduler, startedAt));
      if (agreed.length > 0 && agree) await applyAgreedDrop(docId, agreed, agree);
      deps.afterStored(docId);
      return result;
    } catch (error) {
      deps.warn("version capture failed (continuing):", error);
      return { captured: false };
    } finally {
      inFlight.delete(docId);
    }
  }

  function noteLocalUpdate(docId: string): void {
    states.set(docId, onLocalEdit(states.get(docId) ?? initSchedulerState(), deps.now()));
  }

  function tickAutoCapture(docId: string, doc?: Y.Doc): Promise<CaptureResult> | null {
    const state = states.get(docId);
    if (!state || !autoCaptureDue(state, deps.now())) return null;
    return attemptCapture(docId, "auto", doc);
  }

  function flushAutoCapture(docId: string, doc?: Y.Doc): Promise<CaptureResult> | null {
    const state = states.get(docId);
    if (!state || !flushDue(state)) return null;
    return attemptCapture(docId, "auto", doc);
  }

  function saveVersionNow(docId: string, doc: Y.Doc, label: string | null, agree?: Agree): Promise<CaptureResult> {
    if (!states.has(docId)) states.set(docId, initSchedulerState());
    return attemptCapture(docId, "manual", doc, label, agree);
  }

  return {
    loadCaptureState,
    prepareCapture,
    commitCapture,
    attemptCapture,
    noteLocalUpdate,
    tickAutoCapture,
    flushAutoCapture,
    saveVersionNow,
    schedulerState: (docId: string) => states.get(docId),
    captureState: (docId: string) => engineStates.get(docId),
    forgetDoc(docId: string) {
      states.delete(docId);
      engineStates.delete(docId);
    },
    forgetCaptureState(docId: string) {
      engineStates.delete(docId);
    },
  };
}

export type CaptureEngine = ReturnType<typeof createCaptureEngine>;

const engine = createCaptureEngine({
  listVersions,
  getVersionPayload,
  insertVersion,
  getRetention,
  previewCountCap,
  commitCountCap,
  liveDoc: getLiveDoc,
  newId: () => ulid(),
  now: () => Date.now(),
  author: getVersionAuthor,
  afterStored(docId) {
    triggerVersionPush();
    void pruneLocalVersionsWhileOffline(docId);
  },
  warn: (message, error) => console.warn(message, error),
});

export const prepareCapture = engine.prepareCapture;
export const commitCapture = engine.commitCapture;
export const saveVersionNow = engine.saveVersionNow;
export const forgetDoc = engine.forgetDoc;
export const forgetCaptureState = engine.forgetCaptureState;

const mounts = new Map<string, number>();

/** Mounted by the editor host for the open page's live document. */
export function useVersionCapture(docId: string | null, doc: Y.Doc | null, captureEngine: CaptureEngine = engine): void {
  useEffect(() => {
    if (!docId || !doc) return;
    const mount = (mounts.get(docId) ?? 0) + 1;
    mounts.set(docId, mount);
    const onUpdate = (_update: Uint8Array, origin: unknown) => {
      if (!isRemoteOrigin(origin)) captureEngine.noteLocalUpdate(docId);
    };
    doc.on("update", onUpdate);
    const timer = setInterval(() => void captureEngine.tickAutoCapture(docId, doc), TICK_MS);
    const flush = () => {
      const running = captureEngine.flushAutoCapture(docId, doc);
      if (running) trackSave(`version:${docId}`, () => running, { bestEffort: true });
      return running ?? undefined;
    };
    const unregister = registerFlush(flush);
    return () => {
      doc.off("update", onUpdate);
      clearInterval(timer);
      unregister();
      const last = flush();
      // A page opened again meanwhile keeps its states.
      void Promise.resolve(last).finally(() => {
        if (mounts.get(docId) === mount) {
          mounts.delete(docId);
          captureEngine.forgetDoc(docId);
        }
      });
    };
  }, [docId, doc, captureEngine]);
}
