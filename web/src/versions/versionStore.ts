// The local versions table through its commands; payloads cross the channel as Base64.
import {
  versionConvergeDeletion,
  versionFillPayload,
  versionGetPayload,
  versionInsert,
  versionList,
  versionListUnsynced,
  versionMarkPushed,
  versionSoftDelete,
  versionUpsertOnline,
  type UnsyncedVersionJson,
  type VersionRow,
} from "../commands";

export type { VersionRow } from "../commands";
export type VersionKind = "auto" | "manual";

const SLICE = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

export interface NewVersion {
  id: string;
  documentId: string;
  isBaseline: boolean;
  baseVersionId: string | null;
  payload: Uint8Array;
  kind: VersionKind;
  label: string | null;
  createdBy: string | null;
}

export type UnsyncedVersion = Omit<UnsyncedVersionJson, "payloadB64"> & { payload: Uint8Array };

export interface OnlineVersion {
  id: string;
  documentId: string;
  isBaseline: boolean;
  baseVersionId: string | null;
  kind: string;
  label: string | null;
  sizeBytes: number;
  createdAt: number;
  cloudCreatedAt: number;
  createdBy: string | null;
}

export const insertVersion = (version: NewVersion): Promise<number> =>
  versionInsert(
    version.id,
    version.documentId,
    version.isBaseline,
    version.baseVersionId,
    bytesToBase64(version.payload),
    version.kind,
    version.label,
    version.createdBy,
  );
export const listVersions = (documentId: string): Promise<VersionRow[]> => versionList(documentId);
export async function getVersionPayload(id: string): Promise<Uint8Array | null> {
  const text = await versionGetPayload(id);
  return text === null ? null : base64ToBytes(text);
}
export async function listUnsyncedVersions(): Promise<UnsyncedVersion[]> {
  return (await versionListUnsynced()).map(({ payloadB64, ...row }) => ({ ...row, payload: base64ToBytes(payloadB64) }));
}
export const markVersionPushed = (id: string, cloudCreatedAt: number) => versionMarkPushed(id, cloudCreatedAt);
export const upsertOnlineVersion = (row: OnlineVersion) =>
  versionUpsertOnline(row.id, row.documentId, row.isBaseline, row.baseVersionId, row.kind, row.label, row.sizeBytes, row.createdAt, row.cloudCreatedAt, row.createdBy);
export const fillVersionPayload = (id: string, bytes: Uint8Array) => versionFillPayload(id, bytesToBase64(bytes));
export const softDeleteVersions = (ids: string[]) => versionSoftDelete(ids);
export const convergeVersionDeletion = (id: string, deletedAt: number) => versionConvergeDeletion(id, deletedAt);

/** A version's time: the cloud's when it has one. */
export const versionTime = (version: Pick<VersionRow, "cloudCreatedAt" | "createdAt">): number => version.cloudCreatedAt ?? version.createdAt;
