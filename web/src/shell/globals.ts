// What the native side hands the top frame before any page script runs.
export type Identity = "release" | "test";

export interface NuvelIpc {
  readonly key: string;
}

export type EmitFunction = (name: string, payload: unknown) => void;

export interface NuvelGlobals {
  __NUVEL_IPC__?: NuvelIpc;
  __NUVEL_IDENTITY__?: Identity;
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

export function insideApp(): boolean {
  return typeof nuvelGlobals().__NUVEL_IPC__?.key === "string";
}
