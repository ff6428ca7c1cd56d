// The cloud's record of which pictures each page and version refers to, so it can tell which
// stored pictures are still in use. Answers a result instead of throwing; callers decide.
import { supabase } from "./client";
import { errorText } from "../shell/errors";

export type RefsResult = { ok: true } | { ok: false; status?: number; message: string };

interface ServiceAnswer {
  error: { message: string; status?: number; code?: string } | null;
  status?: number;
}

async function answered(run: () => PromiseLike<ServiceAnswer>): Promise<RefsResult> {
  try {
    const { error, status } = await run();
    if (!error) return { ok: true };
    const code = typeof error.status === "number" ? error.status : status;
    return typeof code === "number" ? { ok: false, status: code, message: error.message } : { ok: false, message: error.message };
  } catch (error) {
    return { ok: false, message: errorText(error) };
  }
}

export function setDocumentImageRefs(docUuid: string, hashes: readonly string[], indexedAt?: string): Promise<RefsResult> {
  const args: Record<string, unknown> = { doc: docUuid, hashes: [...hashes] };
  if (indexedAt !== undefined) args.indexed_at = indexedAt;
  return answered(() => supabase().rpc("set_document_image_refs", args));
}

export function setVersionImageRefs(versionUuid: string, hashes: readonly string[]): Promise<RefsResult> {
  return answered(() => supabase().rpc("set_document_version_image_refs", { ver: versionUuid, hashes: [...hashes] }));
}

export async function claimImageRefs(docUuid: string, hashes: readonly string[]): Promise<RefsResult> {
  if (hashes.length === 0) return { ok: true };
  const rows = hashes.map((hash) => ({ document_id: docUuid, hash }));
  return answered(() => supabase().from("document_image_refs").upsert(rows, { onConflict: "document_id,hash", ignoreDuplicates: true }));
}

export const claimImageRef = (docUuid: string, hash: string): Promise<RefsResult> => claimImageRefs(docUuid, [hash]);

export { imageHashes } from "../pictures/refs";

export function docIdFromAttachmentPath(path: string): string | null {
  const parts = path.split("/");
  return parts.length >= 3 && parts[0] === "attachments" && parts[1] !== "" ? parts[1]! : null;
}
