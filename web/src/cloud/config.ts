// Whether the cloud is on in this run. The address and publishable key come from the back end,
// which read them at start; an empty address or key leaves the cloud off.
import { cloudGlobal, identity, type Identity } from "../shell";

export type BuildMode = "staging" | "production";

export const CLOUD_SYNC_ENABLED = true;
export const IDENTITY_FOR_MODE: Record<BuildMode, Identity> = { staging: "test", production: "release" };
/** No request can leave the machine for a reserved top-level domain. */
export const CLOUD_OFF_URL = "https://cloud-off.invalid";
export const CLOUD_OFF_KEY = "cloud-off";

export interface CloudConfig {
  url: string;
  key: string;
  configured: boolean;
  mismatch: boolean;
}

export interface BuildSettings {
  url: string;
  key: string;
  mode: BuildMode;
}

function buildSettings(found: Identity | null): BuildSettings {
  const env = import.meta.env as Record<string, string | boolean | undefined>;
  const mode = typeof env.VITE_NUVEL_BUILD_MODE === "string" ? env.VITE_NUVEL_BUILD_MODE.trim() : "";
  // The page is built into the program it runs in, so without an explicit mode it takes its program's.
  const own: BuildMode = found === "test" ? "staging" : "production";
  return { ...cloudGlobal(), mode: mode === "staging" || mode === "production" ? mode : own };
}

/** The record of one load; pure, so tests can build it from any settings and identity. */
export function makeCloudConfig(settings: BuildSettings, found: Identity | null): CloudConfig {
  if (found !== null && found !== IDENTITY_FOR_MODE[settings.mode]) {
    return { url: CLOUD_OFF_URL, key: CLOUD_OFF_KEY, configured: false, mismatch: true };
  }
  // An address without a key (or the reverse) cannot sign anyone in: the cloud stays off.
  const configured = settings.key !== "" && settings.url !== "";
  return { url: settings.url, key: settings.key, configured, mismatch: false };
}

export const MISMATCH_MESSAGE =
  "[Nuvel Cloud] This page was built for the other app (Nuvel vs Nuvel Jr.), so the cloud is OFF. Build it with the command its app's config runs (NUV-62).";

let loaded: CloudConfig | null = null;

/** Made once per load; says once on the console why the cloud is off. */
export function cloudConfig(): CloudConfig {
  if (loaded) return loaded;
  const found = identity();
  loaded = makeCloudConfig(buildSettings(found), found);
  if (loaded.mismatch) console.error(MISMATCH_MESSAGE);
  else if (!loaded.configured && CLOUD_SYNC_ENABLED) {
    console.warn("[Nuvel Cloud] the cloud address or key is missing (NUVEL_CLOUD_URL, NUVEL_CLOUD_KEY); cloud and sign-in features are disabled.");
  }
  return loaded;
}

/** Tests only: configure the cloud as a build would. */
export function setCloudConfigForTests(config: CloudConfig | null): void {
  loaded = config;
}

export const url = (): string => cloudConfig().url;
export const anonKey = (): string => cloudConfig().key;
export const isSupabaseConfigured = (): boolean => cloudConfig().configured;

/** A page built for the other app switches the cloud off for the whole run. */
export function identityMatches(): boolean {
  return !cloudConfig().mismatch;
}

export function cloudOn(): boolean {
  return CLOUD_SYNC_ENABLED && isSupabaseConfigured();
}

/** The platform the account and feedback rows name. */
export const CLIENT_PLATFORM = "linux";
