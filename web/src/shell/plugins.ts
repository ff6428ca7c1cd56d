import { nuvelGlobals } from "./globals";
import type { JsonArgs, Transport } from "./invoke";

// The shell's plugins (updater, app information, URL opener) answer on their own path of the app
// origin, with the same key, body and reply rules as commands.
export const PLUGIN_BASE = "nuvel://localhost/__plugin/";
const KEY_HEADER = "x-nuvel-invoke-key";

let transportOverride: Transport | null = null;

/** Routes plugin calls through `transport` (tests, the fake back end); `null` restores the real one. */
export function setPluginTransport(transport: Transport | null): void {
  transportOverride = transport;
}

/**
 * Calls a plugin operation such as "updater.check". Resolves with the parsed JSON answer and
 * rejects with the shell's error text (always a string).
 */
export async function invokePlugin<T = unknown>(name: string, args: JsonArgs = {}): Promise<T> {
  const key = nuvelGlobals().__NUVEL_IPC__?.key;
  const transport = transportOverride ?? (typeof key === "string" ? globalThis.fetch?.bind(globalThis) : undefined);
  if (!transport) throw `${name}: the shell is not available (this page is not running inside Nuvel)`;

  let response: Response;
  try {
    response = await transport(PLUGIN_BASE + name, {
      method: "POST",
      headers: { [KEY_HEADER]: typeof key === "string" ? key : "", "content-type": "application/json" },
      body: JSON.stringify(args),
    });
  } catch (cause) {
    throw `${name}: the call did not reach the shell (${cause instanceof Error ? cause.message : String(cause)})`;
  }

  const text = await response.text().catch(() => "");
  if (response.status === 200) {
    try {
      return JSON.parse(text) as T;
    } catch {
      throw `${name}: the shell answered with invalid JSON`;
    }
  }
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    message = text;
  }
  if (typeof message === "string" && message !== "") throw message;
  throw `${name}: the shell refused the call (status ${response.status})`;
}

/** The application's version from its configuration. */
export const getVersion = () => invokePlugin<string>("app.version");

/** Opens an http(s), mailto or tel address in the user's default program. */
export const openUrl = (url: string) => invokePlugin<null>("opener.open_url", { url });
