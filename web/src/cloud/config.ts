// Whether the cloud is on in this run. This build carries no cloud address, so it is off;
// the cloud issue configures the client and the build setting.
import { identity } from "../shell";

export const CLOUD_SYNC_ENABLED = false;
const EXPECTED_IDENTITY = import.meta.env.PROD ? "release" : "test";

let mismatchLogged = false;

/** A page built for the other app switches the cloud off for the whole run. */
export function identityMatches(): boolean {
  const found = identity();
  if (found === null || found === EXPECTED_IDENTITY) return true;
  if (!mismatchLogged) {
    mismatchLogged = true;
    console.warn(
      "[Nuvel Cloud] This page was built for the other app (Nuvel vs Nuvel Jr.), so the cloud is OFF. Build it with the command its app's config runs (NUV-62).",
    );
  }
  return false;
}

export function isSupabaseConfigured(): boolean {
  return false;
}

export function cloudOn(): boolean {
  return CLOUD_SYNC_ENABLED && isSupabaseConfigured() && identityMatches();
}
