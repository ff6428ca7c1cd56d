// A page's Yjs state written straight from the editor's JSON: the very bytes a fresh document
// encodes after the editor's binding has put the same JSON into its "default" fragment, without
// the document, its items or its transaction in between.
//
// What the binding does, and so what is written here, all by one client in one transaction:
// - Each element is an item of type content (ref 7: type ref 3 and the node's name). Its
//   children follow it, each child's whole subtree before the next child, then its attributes:
//   one item each (ref 8, one value written by lib0's `writeAny`) keyed by the attribute's name,
//   in the node's attribute order, leaving out null values.
// - Neighbouring text nodes make one text item (ref 7, type ref 6). Each run of text of one mark
//   set is a format item (ref 6: the mark's name and its attributes as JSON) per mark in the
//   schema's order, the string (ref 4), then a format item per mark again with null.
// - Items of one list are appended: the first names its parent (the root by name, another item by
//   its id), each next one its left neighbour's last id. Clocks count up in creation order; a
//   string takes one clock per UTF-16 unit, anything else one.
// - Nothing is deleted and no two neighbours merge (a string is always followed by a format item
//   or ends its list), so the update is one client's structs in clock order and an empty delete
//   set. An empty fragment is the empty update.
import type { JSONContent } from "@tiptap/core";
import { Mark, type NodeType, type Schema } from "@tiptap/pm/model";
import * as Y from "yjs";
import { YJS_FIELD } from "../editor/schema";

const REF_STRING = 4;
const REF_FORMAT = 6;
const REF_TYPE = 7;
const REF_ANY = 8;
const XML_ELEMENT = 3;
const XML_TEXT = 6;
const HAS_ORIGIN = 0x80;
const HAS_PARENT_SUB = 0x20;

const utf8 = new TextEncoder();

/**
 * The encoder's writes for what an update holds here, byte for byte as lib0 writes them: unsigned
 * integers seven bits a byte, low first, each byte but the last with its top bit set; a string as
 * its UTF-8 length and bytes. Reused from page to page.
 */
class Bytes {
  private buffer: Uint8Array;
  private scratch = new Uint8Array(0);
  length = 0;

  constructor(private readonly size: number) {
    this.buffer = new Uint8Array(size);
  }

  /** Empty again; a buffer grown for one large page is not kept for the small ones after it. */
  reset(): void {
    this.length = 0;
    if (this.buffer.length > this.size) this.buffer = new Uint8Array(this.size);
    if (this.scratch.length > this.size) this.scratch = new Uint8Array(0);
  }

  private room(extra: number): void {
    if (this.length + extra <= this.buffer.length) return;
    const grown = new Uint8Array(Math.max(this.buffer.length * 2, this.length + extra));
    grown.set(this.buffer.subarray(0, this.length));
    this.buffer = grown;
  }

  byte(value: number): void {
    this.room(1);
    this.buffer[this.length++] = value;
  }

  uint(value: number): void {
    this.room(8);
    while (value > 0x7f) {
      this.buffer[this.length++] = 0x80 | (value & 0x7f);
      value = Math.floor(value / 128);
    }
    this.buffer[this.length++] = value & 0x7f;
  }

  string(text: string): void {
    const count = text.length;
    let ascii = true;
    for (let at = 0; at < count; at++) {
      if (text.charCodeAt(at) > 0x7f) {
        ascii = false;
        break;
      }
    }
    if (ascii) {
      this.uint(count);
      this.room(count);
      const buffer = this.buffer;
      let length = this.length;
      for (let at = 0; at < count; at++) buffer[length++] = text.charCodeAt(at);
      this.length = length;
      return;
    }
    if (this.scratch.length < count * 3) this.scratch = new Uint8Array(count * 3);
    const written = utf8.encodeInto(text, this.scratch).written;
    this.array(this.scratch.subarray(0, written), true);
  }

  /** Bytes as they stand, or with their length first. */
  array(bytes: Uint8Array, counted = false): void {
    if (counted) this.uint(bytes.length);
    this.room(bytes.length);
    this.buffer.set(bytes, this.length);
    this.length += bytes.length;
  }

  /** What was written, valid until the next write. */
  view(): Uint8Array {
    return this.buffer.subarray(0, this.length);
  }
}

// An attribute value as lib0's `writeAny` writes it: text, flags and the missing value directly;
// numbers, lists and objects by lib0 itself, the numbers' bytes remembered up to a bound (the same
// few levels and sizes recur on every page).
const ANY_STRING = 119;
const ANY_TRUE = 120;
const ANY_FALSE = 121;
const ANY_UNDEFINED = 127;
const numbers = new Map<number, Uint8Array>();

function anyBytes(value: unknown): Uint8Array {
  const encoder = new Y.UpdateEncoderV1();
  encoder.writeAny(value);
  return encoder.toUint8Array();
}

function writeAny(bytes: Bytes, value: unknown): void {
  if (typeof value === "string") {
    bytes.byte(ANY_STRING);
    bytes.string(value);
  } else if (typeof value === "boolean") bytes.byte(value ? ANY_TRUE : ANY_FALSE);
  else if (value === undefined) bytes.byte(ANY_UNDEFINED);
  else if (typeof value === "number" && !Object.is(value, -0)) {
    let found = numbers.get(value);
    if (!found) {
      if (numbers.size >= 1024) numbers.clear();
      numbers.set(value, (found = anyBytes(value)));
    }
    bytes.array(found);
  } else bytes.array(anyBytes(value));
}

const shared = new Bytes(1 << 16);
const sharedHead = new Bytes(16);

/** Thrown where the binding's output cannot be written this way; the caller uses the binding. */
class Declined extends Error {}

interface Run {
  text: string;
  marks: readonly Mark[];
}

class StateWriter {
  private readonly body = shared;
  private clock = 0;
  private items = 0;

  constructor(
    private readonly schema: Schema,
    private readonly client: number,
  ) {
    this.body.reset();
  }

  /** An item at the end of its list, after `left` or first in `parent` (null: the root). */
  private item(ref: number, left: number | null, parent: number | null, length: number): number {
    const body = this.body;
    body.byte(left === null ? ref : ref | HAS_ORIGIN);
    if (left !== null) {
      body.uint(this.client);
      body.uint(left);
    } else this.parent(parent);
    const clock = this.clock;
    this.clock += length;
    this.items++;
    return clock;
  }

  private parent(parent: number | null): void {
    if (parent === null) {
      this.body.uint(1);
      this.body.string(YJS_FIELD);
    } else {
      this.body.uint(0);
      this.body.uint(this.client);
      this.body.uint(parent);
    }
  }

  children(content: JSONContent[] | undefined, parent: number | null): void {
    if (!content) return;
    const schema = this.schema;
    let left: number | null = null;
    let runs: Run[] | null = null;
    for (const child of content) {
      if (child.type === "text") {
        if (typeof child.text !== "string" || child.text === "") throw new Declined();
        const marks = child.marks ? Mark.setFrom(child.marks.map((mark) => schema.markFromJSON(mark))) : Mark.none;
        // Marks that may overlap themselves, and the binding's own change mark, are stored otherwise.
        for (const mark of marks) if (!mark.type.excludes(mark.type) || mark.type.name === "ychange") throw new Declined();
        const last = runs?.[runs.length - 1];
        if (last && Mark.sameSet(last.marks, marks)) last.text += child.text;
        else if (runs) runs.push({ text: child.text, marks });
        else runs = [{ text: child.text, marks }];
        continue;
      }
      if (runs) left = this.text(runs, left, parent);
      runs = null;
      left = this.element(child, left, parent);
    }
    if (runs) this.text(runs, left, parent);
  }

  private text(runs: Run[], left: number | null, parent: number | null): number {
    const at = this.item(REF_TYPE, left, parent, 1);
    this.body.uint(XML_TEXT);
    let inside: number | null = null;
    for (const { text, marks } of runs) {
      for (const mark of marks) inside = this.format(mark.type.name, mark.attrs, inside, at);
      inside = this.item(REF_STRING, inside, at, text.length) + text.length - 1;
      this.body.string(text);
      for (const mark of marks) inside = this.format(mark.type.name, null, inside, at);
    }
    return at;
  }

  private format(key: string, value: unknown, left: number | null, parent: number): number {
    const at = this.item(REF_FORMAT, left, parent, 1);
    this.body.string(key);
    this.body.string(JSON.stringify(value));
    return at;
  }

  private element(json: JSONContent, left: number | null, parent: number | null): number {
    const type = typeof json.type === "string" ? this.schema.nodes[json.type] : undefined;
    if (!type || type.isText) throw new Declined();
    const attrs = completeAttrs(type, json.attrs);
    if (json.marks) for (const mark of json.marks) this.schema.markFromJSON(mark);
    const at = this.item(REF_TYPE, left, parent, 1);
    this.body.uint(XML_ELEMENT);
    this.body.string(type.name);
    this.children(json.content, at);
    for (let index = 0; index < attrs.length; index += 2) {
      const key = attrs[index] as string;
      const value = attrs[index + 1];
      if (value === null || key === "ychange") continue;
      if (value !== undefined && !isPlainValue(value)) throw new Declined();
      this.body.byte(REF_ANY | HAS_PARENT_SUB);
      this.parent(at);
      this.body.string(key);
      this.body.uint(1);
      writeAny(this.body, value);
      this.clock++;
      this.items++;
    }
    return at;
  }

  finish(): Uint8Array {
    const head = sharedHead;
    head.reset();
    if (this.items > 0) {
      // One client's structs from clock 0.
      head.uint(1);
      head.uint(this.items);
      head.uint(this.client);
      head.uint(0);
    } else {
      head.uint(0);
    }
    const items = this.body.view();
    // The last byte, left 0, is the empty delete set.
    const update = new Uint8Array(head.length + items.length + 1);
    update.set(head.view());
    update.set(items, head.length);
    return update;
  }
}

interface Attribute {
  name: string;
  hasDefault: boolean;
  default: unknown;
  validate?: (value: unknown) => void;
}
const attributesOf = new WeakMap<NodeType, Attribute[]>();

/**
 * A node's attributes completed as the node reader completes them (its own values, checked, or
 * the defaults), in the type's order as name and value pairs. A missing required one is left to
 * the reader, to refuse with its own error; a refused value throws the check's error.
 */
function completeAttrs(type: NodeType, given: Record<string, unknown> | undefined): unknown[] {
  let attributes = attributesOf.get(type);
  if (!attributes) {
    const declared = (type as unknown as { attrs: Record<string, Omit<Attribute, "name">> }).attrs;
    attributes = Object.keys(declared).map((name) => ({ name, hasDefault: declared[name]!.hasDefault, default: declared[name]!.default, validate: declared[name]!.validate }));
    attributesOf.set(type, attributes);
  }
  const out: unknown[] = [];
  for (const attribute of attributes) {
    let value = given ? given[attribute.name] : undefined;
    if (value === undefined) {
      if (!attribute.hasDefault) throw new Declined();
      value = attribute.default;
    } else if (attribute.validate) attribute.validate(value);
    out.push(attribute.name, value);
  }
  return out;
}

/** The values the binding stores as JSON-like content; others take a path of their own. */
function isPlainValue(value: unknown): boolean {
  const kind = (value as { constructor?: unknown }).constructor;
  return kind === Number || kind === String || kind === Boolean || kind === Object || kind === Array;
}

/**
 * The update a fresh document of client `client` encodes once the binding has written `json` into
 * its "default" fragment; null where only the binding will do. Throws the node reader's own error
 * for a node or mark the schema refuses.
 */
export function writeJsonState(json: JSONContent, schema: Schema, client: number): Uint8Array | null {
  if (json.type !== schema.topNodeType.name) return null;
  schema.topNodeType.create(json.attrs ?? null);
  const writer = new StateWriter(schema, client);
  try {
    writer.children(json.content, null);
    return writer.finish();
  } catch (error) {
    if (error instanceof Declined) return null;
    throw error;
  } finally {
    shared.reset();
  }
}
