import { nuvelGlobals } from "./globals";

// Commands travel as POSTs to the app origin's IPC path. Every call carries the per-launch
// invoke key; the back end refuses anything without it before dispatch.
export const IPC_BASE = "nuvel://localhost/__ipc/";
const KEY_HEADER = "x-nuvel-invoke-key";
const HEADER_PREFIX = "x-nuvel-";

export type RawBody = Uint8Array | ArrayBuffer;
export type JsonArgs = Record<string, unknown>;

export interface InvokeOptions {
  /** The call's own `x-nuvel-*` headers (lower-case names). */
  headers?: Record<string, string>;
}

/** A fetch-shaped function; tests put a fake back end here. */
export type Transport = (url: string, init: RequestInit) => Promise<Response>;

let transportOverride: Transport | null = null;

/** Routes every call through `transport` (a fake back end); `null` restores the real one. */
export function setTransport(transport: Transport | null): void {
  transportOverride = transport;
}

export function isRawBody(value: unknown): value is RawBody {
  return value instanceof Uint8Array || value instanceof ArrayBuffer;
}

function notInsideApp(command: string): string {
  return `${command}: the back end is not available (this page is not running inside Nuvel)`;
}

/**
 * Calls a back-end command. JSON arguments go as a JSON body; bytes go as a raw body.
 * Resolves with the parsed JSON answer or, for a byte answer, an ArrayBuffer.
 * Rejects with the back end's error text (always a string).
 */
export async function invoke<T = unknown>(
  command: string,
  args?: JsonArgs | RawBody | null,
  options: InvokeOptions = {},
): Promise<T> {
  const key = nuvelGlobals().__NUVEL_IPC__?.key;
  const transport = transportOverride ?? (typeof key === "string" ? globalThis.fetch?.bind(globalThis) : undefined);
  if (!transport) throw notInsideApp(command);

  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(options.headers ?? {})) {
    const lower = name.toLowerCase();
    if (!lower.startsWith(HEADER_PREFIX) || lower === KEY_HEADER) {
      throw new TypeError(`invoke(${command}): header "${name}" is not a call header (x-nuvel-*)`);
    }
    headers[lower] = value;
  }
  headers[KEY_HEADER] = typeof key === "string" ? key : "";

  let body: BodyInit;
  if (isRawBody(args)) {
    headers["content-type"] = "application/octet-stream";
    body = args instanceof Uint8Array ? toExactBuffer(args) : args;
  } else {
    headers["content-type"] = "application/json";
    body = JSON.stringify(args ?? {});
  }

  let response: Response;
  try {
    response = await transport(IPC_BASE + command, { method: "POST", headers, body });
  } catch (cause) {
    throw `${command}: the call did not reach the back end (${describe(cause)})`;
  }
  return readReply<T>(command, response);
}

async function readReply<T>(command: string, response: Response): Promise<T> {
  const type = (response.headers.get("content-type") ?? "").toLowerCase();
  if (response.status === 200) {
    if (type.startsWith("application/octet-stream")) return (await response.arrayBuffer()) as T;
    const text = await response.text();
    try {
      return JSON.parse(text) as T;
    } catch {
      throw `${command}: the back end answered with invalid JSON`;
    }
  }
  const text = await response.text().catch(() => "");
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    message = text;
  }
  if (typeof message === "string" && message !== "") throw message;
  throw `${command}: the back end refused the call (status ${response.status})`;
}

// A view over part of a larger buffer must not send the bytes around it.
function toExactBuffer(bytes: Uint8Array): ArrayBuffer {
  if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer) {
    return bytes.buffer;
  }
  return bytes.slice().buffer as ArrayBuffer;
}

function describe(cause: unknown): string {
  if (cause instanceof Error) return cause.message;
  return String(cause);
}
