// Version history.
import { call } from "./call";
import type { UnsyncedVersionJson, VersionRow } from "./records";

export const versionInsert = (
  id: string,
  documentId: string,
  isBaseline: boolean,
  baseVersionId: string | null,
  payloadB64: string,
  kind: string,
  label: string | null,
  createdBy: string | null,
) =>
  call<number>("version_insert", {
    id,
    documentId,
    isBaseline,
    baseVersionId,
    payloadB64,
    kind,
    label,
    createdBy,
  });
export const versionList = (documentId: string) => call<VersionRow[]>("version_list", { documentId });
export const versionGetPayload = (id: string) => call<string | null>("version_get_payload", { id });
export const versionListUnsynced = () => call<UnsyncedVersionJson[]>("version_list_unsynced");
export const versionMarkPushed = (
  id: string,
  cloudCreatedAt: number,
) =>
  call<null>("version_mark_pushed", {
    id,
    cloudCreatedAt,
  });
export const versionUpsertOnline = (
  id: string,
  documentId: string,
  isBaseline: boolean,
  baseVersionId: string | null,
  kind: string,
  label: string | null,
  sizeBytes: number,
  createdAt: number,
  cloudCreatedAt: number,
  createdBy: string | null,
) =>
  call<null>("version_upsert_online", {
    id,
    documentId,
    isBaseline,
    baseVersionId,
    kind,
    label,
    sizeBytes,
    createdAt,
    cloudCreatedAt,
    createdBy,
  });
export const versionFillPayload = (
  id: string,
  payloadB64: string,
) =>
  call<null>("version_fill_payload", {
    id,
    payloadB64,
  });
export const versionSoftDelete = (ids: string[]) => call<number>("version_soft_delete", { ids });
export const versionConvergeDeletion = (
  id: string,
  deletedAt: number,
) =>
  call<boolean>("version_converge_deletion", {
    id,
    deletedAt,
  });
