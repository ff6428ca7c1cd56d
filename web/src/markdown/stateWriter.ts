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
import { Mark, type Schema } from "@tiptap/pm/model";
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

/** Thrown where the binding's output cannot be written this way; the caller uses the binding. */
class Declined extends Error {}

interface Run {
  text: string;
  marks: readonly Mark[];
}

class StateWriter {
  private readonly body = new Y.UpdateEncoderV1();
  private clock = 0;
  private items = 0;

  constructor(
    private readonly schema: Schema,
    private readonly client: number,
  ) {}

  /** An item at the end of its list, after `left` or first in `parent` (null: the root). */
  private item(ref: number, left: number | null, parent: number | null, length: number): number {
    const body = this.body;
    body.writeInfo(left === null ? ref : ref | HAS_ORIGIN);
    if (left !== null) body.writeLeftID({ client: this.client, clock: left } as Y.ID);
    else this.parent(parent);
    const clock = this.clock;
    this.clock += length;
    this.items++;
    return clock;
  }

  private parent(parent: number | null): void {
    if (parent === null) {
      this.body.writeParentInfo(true);
      this.body.writeString(YJS_FIELD);
    } else {
      this.body.writeParentInfo(false);
      this.body.writeLeftID({ client: this.client, clock: parent } as Y.ID);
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
    this.body.writeTypeRef(XML_TEXT);
    let inside: number | null = null;
    for (const { text, marks } of runs) {
      for (const mark of marks) inside = this.format(mark.type.name, mark.attrs, inside, at);
      inside = this.item(REF_STRING, inside, at, text.length) + text.length - 1;
      this.body.writeString(text);
      for (const mark of marks) inside = this.format(mark.type.name, null, inside, at);
    }
    return at;
  }

  private format(key: string, value: unknown, left: number | null, parent: number): number {
    const at = this.item(REF_FORMAT, left, parent, 1);
    this.body.writeKey(key);
    this.body.writeJSON(value);
    return at;
  }

  private element(json: JSONContent, left: number | null, parent: number | null): number {
    const type = typeof json.type === "string" ? this.schema.nodes[json.type] : undefined;
    if (!type || type.isText) throw new Declined();
    // Attributes completed as the node reader completes them, refused where it refuses them.
    const attrs = type.create(json.attrs ?? null).attrs;
    if (json.marks) for (const mark of json.marks) this.schema.markFromJSON(mark);
    const at = this.item(REF_TYPE, left, parent, 1);
    this.body.writeTypeRef(XML_ELEMENT);
    this.body.writeKey(type.name);
    this.children(json.content, at);
    for (const key in attrs) {
      const value: unknown = attrs[key];
      if (value === null || key === "ychange") continue;
      if (value !== undefined && !isPlainValue(value)) throw new Declined();
      this.body.writeInfo(REF_ANY | HAS_PARENT_SUB);
      this.parent(at);
      this.body.writeString(key);
      this.body.writeLen(1);
      this.body.writeAny(value);
      this.clock++;
      this.items++;
    }
    return at;
  }

  finish(): Uint8Array {
    // Every count, the client and the first clock are lib0 variable-length unsigned integers.
    const head = new Y.UpdateEncoderV1();
    if (this.items > 0) {
      head.writeLen(1);
      head.writeLen(this.items);
      head.writeClient(this.client);
      head.writeLen(0);
    } else {
      head.writeLen(0);
    }
    const start = head.toUint8Array();
    const items = this.body.toUint8Array();
    const update = new Uint8Array(start.length + items.length + 1);
    update.set(start);
    update.set(items, start.length);
    // The empty delete set.
    update[update.length - 1] = 0;
    return update;
  }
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
  } catch (error) {
    if (error instanceof Declined) return null;
    throw error;
  }
  return writer.finish();
}
