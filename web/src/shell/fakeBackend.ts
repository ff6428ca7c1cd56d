import { IPC_BASE, setTransport, type Transport } from "./invoke";
import { emitLocally } from "./events";
import { nuvelGlobals } from "./globals";

// A back end in memory that speaks the same wire as the native one: key check, JSON or raw
// request bodies, JSON or byte answers, and error answers as JSON strings. For tests and for
// running the page in a plain browser during development.

export interface FakeCall {
  command: string;
  headers: Record<string, string>;
  /** Parsed JSON arguments, or null for a raw-body call. */
  args: Record<string, unknown> | null;
  /** The raw body, or null for a JSON call. */
  body: Uint8Array | null;
}

export type FakeHandler = (call: FakeCall) => unknown;

/** Thrown (or returned) by a handler to answer with an error text. */
export class FakeRefusal {
  constructor(
    readonly message: string,
    readonly status = 400,
  ) {}
}

export interface FakeBackend {
  readonly key: string;
  readonly calls: FakeCall[];
  readonly transport: Transport;
  handle(command: string, handler: FakeHandler): FakeBackend;
  emit(name: string, payload: unknown): void;
  /** Puts the key and identity globals in place and routes invoke through this back end. */
  install(): FakeBackend;
  uninstall(): void;
}

export function createFakeBackend(key = "fake-invoke-key"): FakeBackend {
  const handlers = new Map<string, FakeHandler>();
  const calls: FakeCall[] = [];

  const answerError = (message: string, status: number) =>
    new Response(JSON.stringify(message), { status, headers: { "content-type": "application/json" } });

  const transport: Transport = async (url, init) => {
    if (!url.startsWith(IPC_BASE) || init.method !== "POST") return answerError("not an IPC call", 400);
    const command = url.slice(IPC_BASE.length);
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    if (headers["x-nuvel-invoke-key"] !== key) return answerError("refused: missing or wrong invoke key", 403);

    const request = new Request(url, { method: "POST", body: init.body ?? null });
    const bytes = new Uint8Array(await request.arrayBuffer());
    const raw = (headers["content-type"] ?? "").startsWith("application/octet-stream");
    let args: Record<string, unknown> | null = null;
    if (!raw) {
      try {
        args = JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>;
      } catch {
        return answerError(`${command}: the arguments are not JSON`, 400);
      }
    }
    delete headers["x-nuvel-invoke-key"];
    const call: FakeCall = { command, headers, args, body: raw ? bytes : null };
    calls.push(call);

    const handler = handlers.get(command);
    if (!handler) return answerError(`unknown command ${command}`, 404);
    try {
      const result = await handler(call);
      if (result instanceof FakeRefusal) return answerError(result.message, result.status);
      if (result instanceof Uint8Array || result instanceof ArrayBuffer) {
        const body = result instanceof Uint8Array ? result.slice().buffer : result;
        return new Response(body, { status: 200, headers: { "content-type": "application/octet-stream" } });
      }
      return new Response(JSON.stringify(result ?? null), {
        status: 200,
        headers: { "content-type": "application/json" },
      });
    } catch (thrown) {
      if (thrown instanceof FakeRefusal) return answerError(thrown.message, thrown.status);
      return answerError(typeof thrown === "string" ? thrown : String(thrown), 400);
    }
  };

  const backend: FakeBackend = {
    key,
    calls,
    transport,
    handle(command, handler) {
      handlers.set(command, handler);
      return backend;
    },
    emit(name, payload) {
      emitLocally(name, payload);
    },
    install() {
      const globals = nuvelGlobals();
      Object.defineProperty(globals, "__NUVEL_IPC__", {
        value: Object.defineProperty({}, "key", { value: key, enumerable: false }),
        configurable: true,
        enumerable: false,
      });
      Object.defineProperty(globals, "__NUVEL_IDENTITY__", { value: "test", configurable: true });
      setTransport(transport);
      return backend;
    },
    uninstall() {
      const globals = nuvelGlobals();
      delete globals.__NUVEL_IPC__;
      delete globals.__NUVEL_IDENTITY__;
      setTransport(null);
    },
  };
  return backend;
}
