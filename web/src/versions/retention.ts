// How many versions a page keeps and for how long, plus the tuning of version chains and of
// stored pictures. Built in while sync is off; the cloud's per-plan policy while signed in.
import { getMeta, setMeta } from "../commands";
import { cloudClient, sharedAccess, syncEnabled, ulidToUuid, uuidToUlid } from "./cloud";
import { listVersions, softDeleteVersions, versionTime, type VersionRow } from "./versionStore";
import { IMAGE_JPEG_QUALITY, IMAGE_MAX_WIDTH } from "../pictures/pipeline";

export const MAX_VERSIONS_PER_DOC = 100;
export const MAX_VERSION_AGE_DAYS = 30;
export const MANUAL_EXEMPT_FROM_AGE = true;
export const ORPHAN_AGE_GRACE_DAYS = 30;
export const TRASH_RETENTION_DAYS = 14;
export const REBASELINE_DELTA_RATIO = 1;
export const REBASELINE_MAX_DELTAS = 50;
export const DAY_MS = 86400000;
export const RETENTION_CACHE_KEY = "retention_policy_v3";

export interface RetentionPolicy {
  plan: string;
  maxVersionsPerDoc: number;
  maxVersionAgeDays: number;
  manualExemptFromAge: boolean;
  orphanAgeGraceDays: number;
  trashRetentionDays: number;
  rebaselineDeltaRatio: number;
  rebaselineMaxDeltas: number;
  imageMaxWidth: number;
  imageJpegQuality: number;
  overridden: unknown[];
  source: "builtin" | "server" | "cache";
}

export const BUILTIN_RETENTION: RetentionPolicy = Object.freeze({
  plan: "builtin",
  maxVersionsPerDoc: MAX_VERSIONS_PER_DOC,
  maxVersionAgeDays: MAX_VERSION_AGE_DAYS,
  manualExemptFromAge: MANUAL_EXEMPT_FROM_AGE,
  orphanAgeGraceDays: ORPHAN_AGE_GRACE_DAYS,
  trashRetentionDays: TRASH_RETENTION_DAYS,
  rebaselineDeltaRatio: REBASELINE_DELTA_RATIO,
  rebaselineMaxDeltas: REBASELINE_MAX_DELTAS,
  imageMaxWidth: IMAGE_MAX_WIDTH,
  imageJpegQuality: IMAGE_JPEG_QUALITY,
  overridden: [],
  source: "builtin",
}) as RetentionPolicy;

export interface PruneConfig {
  maxVersions: number;
  maxAgeDays: number;
  manualExemptFromAge: boolean;
}

export const DEFAULT_PRUNE_CONFIG: PruneConfig = Object.freeze({
  maxVersions: MAX_VERSIONS_PER_DOC,
  maxAgeDays: MAX_VERSION_AGE_DAYS,
  manualExemptFromAge: MANUAL_EXEMPT_FROM_AGE,
});

export interface Victim {
  id: string;
  kind: string;
  label: string | null;
  createdAt: number;
}

type Listed = Pick<VersionRow, "id" | "kind" | "isBaseline" | "baseVersionId" | "createdAt" | "cloudCreatedAt" | "label">;

// ---- The policy

let inMemory: RetentionPolicy | null = null;
let cacheRead = false;

const finiteNumber = (value: unknown): number | null => {
  const number = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(number) ? number : null;
};

/** A server row as a policy, or null when any field is unusable. */
export function parseRow(row: Record<string, unknown> | null | undefined): RetentionPolicy | null {
  if (!row || typeof row !== "object") return null;
  const counts = ["max_versions_per_doc", "max_version_age_days", "orphan_age_grace_days", "trash_retention_days"].map((key) => row[key]);
  if (!counts.every((value) => typeof value === "number" && Number.isFinite(value) && value >= 0)) return null;
  if (typeof row.manual_exempt_from_age !== "boolean") return null;
  const ratio = finiteNumber(row.rebaseline_delta_ratio);
  const maxDeltas = finiteNumber(row.rebaseline_max_deltas);
  const width = finiteNumber(row.image_max_width);
  const quality = finiteNumber(row.image_jpeg_quality);
  if (ratio === null || ratio <= 0) return null;
  if (maxDeltas === null || maxDeltas < 1) return null;
  if (width === null || width < 1) return null;
  if (quality === null || quality <= 0 || quality > 1) return null;
  return {
    plan: typeof row.plan === "string" ? row.plan : "unknown",
    maxVersionsPerDoc: row.max_versions_per_doc as number,
    maxVersionAgeDays: row.max_version_age_days as number,
    manualExemptFromAge: row.manual_exempt_from_age,
    orphanAgeGraceDays: row.orphan_age_grace_days as number,
    trashRetentionDays: row.trash_retention_days as number,
    rebaselineDeltaRatio: ratio,
    rebaselineMaxDeltas: Math.floor(maxDeltas),
    imageMaxWidth: Math.floor(width),
    imageJpegQuality: quality,
    overridden: Array.isArray(row.overridden) ? row.overridden : [],
    source: "server",
  };
}

/** The cached copy, or null when it is missing or fails the check. */
export function readCache(value: string | null): RetentionPolicy | null {
  if (!value) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object") return null;
  const policy = parsed as Record<string, unknown>;
  const number = (key: string) => typeof policy[key] === "number" && Number.isFinite(policy[key]);
  if (!number("maxVersionAgeDays") || !number("orphanAgeGraceDays")) return null;
  if (typeof policy.manualExemptFromAge !== "boolean") return null;
  if (!number("rebaselineDeltaRatio") || (policy.rebaselineDeltaRatio as number) <= 0) return null;
  if (!number("rebaselineMaxDeltas") || (policy.rebaselineMaxDeltas as number) < 1) return null;
  if (!number("imageMaxWidth") || (policy.imageMaxWidth as number) < 1) return null;
  if (!number("imageJpegQuality") || (policy.imageJpegQuality as number) <= 0 || (policy.imageJpegQuality as number) > 1) return null;
  return { ...BUILTIN_RETENTION, ...(policy as Partial<RetentionPolicy>), source: "cache" };
}

export async function getRetention(): Promise<RetentionPolicy> {
  if (!syncEnabled()) return BUILTIN_RETENTION;
  if (inMemory) return inMemory;
  if (!cacheRead) {
    cacheRead = true;
    try {
      inMemory = readCache(await getMeta(RETENTION_CACHE_KEY));
    } catch {
      inMemory = null;
    }
  }
  return inMemory ?? BUILTIN_RETENTION;
}

export async function refreshRetentionPolicy(): Promise<RetentionPolicy | null> {
  const client = cloudClient();
  if (!syncEnabled() || !client) return null;
  try {
    const { data, error } = await client.rpc("my_retention");
    if (error) {
      console.warn("[retention] policy fetch failed:", error.message);
      return null;
    }
    const policy = parseRow(Array.isArray(data) ? (data[0] as Record<string, unknown>) : null);
    if (!policy) {
      console.warn("[retention] policy row unusable; keeping previous");
      return null;
    }
    inMemory = policy;
    cacheRead = true;
    await setMeta(RETENTION_CACHE_KEY, JSON.stringify(policy));
    return policy;
  } catch (error) {
    console.warn("[retention] policy fetch failed:", error instanceof Error ? error.message : error);
    return null;
  }
}

export async function resetRetentionPolicy(): Promise<void> {
  inMemory = null;
  cacheRead = false;
  try {
    await setMeta(RETENTION_CACHE_KEY, "");
  } catch {
    // A failed clear leaves a copy that is only read while signed in again.
  }
}

// ---- Selections

const epochKey = (version: Listed) => (version.isBaseline ? version.id : version.baseVersionId ?? version.id);

export function newestFirst<T extends Listed>(versions: readonly T[]): T[] {
  return [...versions].sort((a, b) => versionTime(b) - versionTime(a) || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
}

/** Only epochs whose every listed member is eligible, with all their members; ids ascending. */
export function wholeEligibleEpochs(versions: readonly Listed[], eligible: ReadonlySet<string>): string[] {
  const epochs = new Map<string, Listed[]>();
  for (const version of versions) {
    const key = epochKey(version);
    epochs.set(key, [...(epochs.get(key) ?? []), version]);
  }
  const taken: string[] = [];
  for (const members of epochs.values()) {
    if (members.every((member) => eligible.has(member.id))) taken.push(...members.map((member) => member.id));
  }
  return taken.sort();
}

export function selectVersionsToPrune(versions: readonly Listed[], now: number, config: PruneConfig): string[] {
  const eligible = new Set<string>();
  newestFirst(versions).forEach((version, position) => {
    const manual = version.kind === "manual";
    const tooOld = now - versionTime(version) > config.maxAgeDays * DAY_MS && !(manual && config.manualExemptFromAge);
    const overCount = !manual && position >= config.maxVersions;
    if (tooOld || overCount) eligible.add(version.id);
  });
  return wholeEligibleEpochs(versions, eligible);
}

export function selectCountCapVictims(versions: readonly Listed[], extra: number, config: Pick<PruneConfig, "maxVersions">): string[] {
  const eligible = new Set<string>();
  newestFirst(versions).forEach((version, index) => {
    if (index + extra >= config.maxVersions) eligible.add(version.id);
  });
  return wholeEligibleEpochs(versions, eligible);
}

export const toVictim = (version: Listed): Victim => ({ id: version.id, kind: version.kind, label: version.label, createdAt: versionTime(version) });

export function toVictimFromRow(row: Record<string, unknown>): Victim | null {
  const at = typeof row.cap_created_at === "string" ? Date.parse(row.cap_created_at) : NaN;
  if (!Number.isFinite(at) || typeof row.cap_version_id !== "string") return null;
  return {
    id: uuidToUlid(row.cap_version_id),
    kind: typeof row.cap_kind === "string" ? row.cap_kind : "auto",
    label: typeof row.cap_label === "string" ? row.cap_label : null,
    createdAt: at,
  };
}

export const sameSet = (a: readonly string[], b: readonly string[]) => {
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((id) => right.has(id));
};

// ---- Count cap and local prune

export type CountCapPreview = { available: true; victims: Victim[] } | { available: false };
export type CountCapCommit = { status: "committed" } | { status: "mismatch"; victims: Victim[] } | { status: "unavailable" };

async function localVictims(docId: string, extra: number): Promise<Victim[]> {
  const versions = await listVersions(docId);
  const policy = await getRetention();
  const ids = new Set(selectCountCapVictims(versions, extra, { maxVersions: policy.maxVersionsPerDoc }));
  return versions.filter((version) => ids.has(version.id)).map(toVictim);
}

export async function previewCountCap(docId: string, extra = 1): Promise<CountCapPreview> {
  if (sharedAccess(docId) !== null) return { available: true, victims: [] };
  const client = cloudClient();
  try {
    if (!syncEnabled() || !client) return { available: true, victims: await localVictims(docId, extra) };
    const { data, error } = await client.rpc("versions_over_count_cap", { p_document: ulidToUuid(docId), p_extra: extra });
    if (error) throw error;
    const rows = Array.isArray(data) ? (data as Record<string, unknown>[]) : [];
    return { available: true, victims: rows.flatMap((row) => toVictimFromRow(row) ?? []) };
  } catch (error) {
    console.warn("[versions] count-cap preview failed:", error);
    return { available: false };
  }
}

export async function commitCountCap(docId: string, expectedIds: readonly string[]): Promise<CountCapCommit> {
  if (expectedIds.length === 0 || sharedAccess(docId) !== null) return { status: "committed" };
  const client = cloudClient();
  if (!syncEnabled() || !client) {
    try {
      const victims = await localVictims(docId, 0);
      if (!sameSet(victims.map((victim) => victim.id), expectedIds)) return { status: "mismatch", victims };
      await softDeleteVersions(victims.map((victim) => victim.id));
      return { status: "committed" };
    } catch (error) {
      console.warn("[versions] count-cap commit failed:", error);
      return { status: "unavailable" };
    }
  }
  let status: unknown;
  try {
    const { data, error } = await client.rpc("commit_version_count_cap", {
      p_document: ulidToUuid(docId),
      p_expected: expectedIds.map(ulidToUuid),
      p_extra: 1,
    });
    if (error) throw error;
    status = Array.isArray(data) ? (data[0] as Record<string, unknown> | undefined)?.cas_status : undefined;
  } catch (error) {
    console.warn("[versions] count-cap commit failed:", error);
    return { status: "unavailable" };
  }
  if (status === "COMMITTED") {
    try {
      await softDeleteVersions([...expectedIds]);
    } catch (error) {
      // The cloud already dropped them; its deletions converge here at the next listing.
      console.warn("[versions] count-cap commit failed:", error);
    }
    return { status: "committed" };
  }
  const again = await previewCountCap(docId, 1);
  return again.available ? { status: "mismatch", victims: again.victims } : { status: "unavailable" };
}

const pruning = new Set<string>();

export async function pruneLocalVersionsWhileOffline(docId: string, now = Date.now(), config: PruneConfig = DEFAULT_PRUNE_CONFIG): Promise<void> {
  if (syncEnabled() || pruning.has(docId)) return;
  pruning.add(docId);
  try {
    const selection = selectVersionsToPrune(await listVersions(docId), now, config);
    if (selection.length > 0) await softDeleteVersions(selection);
  } catch (error) {
    console.warn(`[versions] local prune failed for ${docId} (continuing):`, error);
  } finally {
    pruning.delete(docId);
  }
}

