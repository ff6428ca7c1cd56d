import { invoke, type JsonArgs } from "../shell";

/** One JSON call: the argument object (empty when the command takes none) and the JSON answer. */
export function call<T>(command: string, args: JsonArgs = {}): Promise<T> {
  return invoke<T>(command, args);
}

export type HeaderValue = string | number | boolean;

/**
 * One raw-body call. Header values become text: flags "1"/"0", numbers their decimal text.
 * An `undefined` value leaves the header out.
 */
export async function callRaw<T>(
  command: string,
  body: Uint8Array,
  headers: Record<string, HeaderValue | undefined>,
): Promise<T> {
  const text: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    if (value === undefined) continue;
    text[name] = headerText(value);
  }
  return invoke<T>(command, body, { headers: text });
}

export function headerText(value: HeaderValue): string {
  if (typeof value === "boolean") return value ? "1" : "0";
  if (typeof value === "number") {
    if (!Number.isSafeInteger(value)) throw new TypeError(`a header number must be a safe integer, not ${value}`);
    return String(value);
  }
  return value;
}

/** A path travels in a header percent-encoded as a URI component. */
export function pathHeader(path: string): string {
  return encodeURIComponent(path);
}

/**
 * A raw reply as a byte array of its own (offset 0). Depending on the shell it arrives as a
 * buffer, a view, or the JSON form (an array of numbers); anything else fails.
 */
export function replyBytes(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) {
    return new Uint8Array(reply.buffer.slice(reply.byteOffset, reply.byteOffset + reply.byteLength));
  }
  if (Array.isArray(reply)) {
    const bytes = new Uint8Array(reply.length);
    reply.forEach((element: unknown, index) => {
      if (typeof element !== "number" || !Number.isInteger(element) || element < 0 || element > 255) {
        throw `a byte reply holding ${JSON.stringify(element) ?? String(element)} at ${index}`;
      }
      bytes[index] = element;
    });
    return bytes;
  }
  throw "a reply that is not bytes";
}
