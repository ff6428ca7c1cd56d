// What the native side hands the top frame before any page script runs.
export type Identity = "release" | "test";

export interface NuvelIpc {
  readonly key: string;
}

/** The cloud's address and publishable key as the back end read them at start. */
export interface CloudGlobal {
  readonly url?: unknown;
  readonly key?: unknown;
}

export type EmitFunction = (name: string, payload: unknown) => void;

export interface NuvelGlobals {
  __NUVEL_IPC__?: NuvelIpc;
  __NUVEL_IDENTITY__?: Identity;
  __NUVEL_CLOUD__?: CloudGlobal;
  __nuvelEmit?: EmitFunction;
}

export function nuvelGlobals(): NuvelGlobals {
  return globalThis as unknown as NuvelGlobals;
}

/** "release" or "test" inside the app; null in a plain browser or under Vitest. */
export function identity(): Identity | null {
  const value = nuvelGlobals().__NUVEL_IDENTITY__;
  return value === "release" || value === "test" ? value : null;
}

/** Empty texts when the back end gave none (a plain browser, Vitest, or the cloud off). */
export function cloudGlobal(): { url: string; key: string } {
  const value = nuvelGlobals().__NUVEL_CLOUD__;
  const text = (field: unknown) => (typeof field === "string" ? field.trim() : "");
  return { url: text(value?.url), key: text(value?.key) };
}

export function insideApp(): boolean {
  return typeof nuvelGlobals().__NUVEL_IPC__?.key === "string";
}
