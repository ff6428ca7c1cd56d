export { invoke, setTransport, isRawBody, IPC_BASE } from "./invoke";
export type { InvokeOptions, JsonArgs, RawBody, Transport } from "./invoke";
export { listen, installEventShim, emitLocally } from "./events";
export type { EventHandler, Unlisten } from "./events";
export { nattUrl } from "./natt";
export { cloudGlobal, identity, insideApp } from "./globals";
export type { Identity } from "./globals";
export { errorText } from "./errors";
