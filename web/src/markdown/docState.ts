// Between editor HTML, the editor's JSON and a page's Yjs state, through the headless schema.
import { elementFromString, getHTMLFromFragment, getSchema, type AnyExtension, type JSONContent } from "@tiptap/core";
import { DOMParser as SchemaParser, Node as PmNode, type Schema } from "@tiptap/pm/model";
import { prosemirrorToYXmlFragment, yDocToProsemirrorJSON } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { headlessExtensions, YJS_FIELD } from "../editor/schema";
import type { TableBlocks } from "./format";
import { lightToJson } from "./lightReader";
import { LightElement, NotLight } from "./lightTree";
import { randomUint32 } from "./randomPool";
import { writeJsonState } from "./stateWriter";
import { asEditorInput, markdownToBody, markdownToLightInput } from "./toHtml";

let cached: AnyExtension[] | null = null;
/** The headless extensions, built once: the schema is the same every time. */
export function markdownExtensions(): AnyExtension[] {
  cached ??= headlessExtensions();
  return cached;
}

interface Built {
  schema: Schema;
  parser: SchemaParser;
}
// Building a schema and its DOM parser costs milliseconds: once per extension list, not per note.
const built = new WeakMap<AnyExtension[], Built>();
function buildFor(ext: AnyExtension[]): Built {
  let entry = built.get(ext);
  if (!entry) {
    const schema = getSchema(ext);
    entry = { schema, parser: SchemaParser.fromSchema(schema) };
    built.set(ext, entry);
  }
  return entry;
}

export function schemaFor(ext: AnyExtension[] = markdownExtensions()): Schema {
  return buildFor(ext).schema;
}

export function htmlToJson(html: string, ext: AnyExtension[] = markdownExtensions()): JSONContent {
  return buildFor(ext).parser.parse(elementFromString(html)).toJSON() as JSONContent;
}

/** The page a Markdown body makes as the editor's JSON, read without a document where the text allows it. */
export function markdownToJson(body: string, blocks?: TableBlocks | null): { json: JSONContent; ext: AnyExtension[] } {
  const ext = markdownExtensions();
  const { parser } = buildFor(ext);
  let input: HTMLElement | null = null;
  try {
    input = markdownToLightInput(body, blocks);
  } catch (error) {
    if (!(error instanceof NotLight)) console.warn("markdown: reading without a document failed", error);
  }
  if (input instanceof LightElement) {
    try {
      return { json: lightToJson(input, parser), ext };
    } catch (error) {
      if (!(error instanceof NotLight)) console.warn("markdown: reading the element tree failed", error);
    }
  }
  if (input) {
    try {
      return { json: parser.parse(input).toJSON() as JSONContent, ext };
    } catch (error) {
      console.warn("markdown: reading without a document failed", error);
    }
  }
  return { json: parser.parse(asEditorInput(markdownToBody(body, blocks))).toJSON() as JSONContent, ext };
}

/** The document as one Yjs update holding it in the "default" fragment. */
export function jsonToYDocState(json: JSONContent, ext: AnyExtension[] = markdownExtensions()): Uint8Array {
  const schema = schemaFor(ext);
  let state: Uint8Array | null;
  try {
    state = writeJsonState(json, schema, randomUint32());
  } catch {
    // The node path throws the reader's own error, or takes what the writer declined.
    state = null;
  }
  return state ?? docToYDocState(PmNode.fromJSON(schema, json));
}

/** `jsonToYDocState` for the document node itself, through the editor's binding. */
export function docToYDocState(doc: PmNode): Uint8Array {
  // The update never holds the document's own id: a fixed one spares drawing a random one per page.
  const ydoc = new Y.Doc({ guid: "converted" });
  try {
    prosemirrorToYXmlFragment(doc, ydoc.getXmlFragment(YJS_FIELD));
    return Y.encodeStateAsUpdate(ydoc);
  } finally {
    ydoc.destroy();
  }
}

export function markdownToYDocState(body: string, blocks?: TableBlocks | null): Uint8Array {
  const { json, ext } = markdownToJson(body, blocks);
  return jsonToYDocState(json, ext);
}

export function yDocStateToJson(state: Uint8Array): JSONContent {
  const ydoc = new Y.Doc();
  try {
    Y.applyUpdate(ydoc, state);
    return yDocToProsemirrorJSON(ydoc, YJS_FIELD) as JSONContent;
  } finally {
    ydoc.destroy();
  }
}

/** The page's content rendered as editor HTML. */
export function stateToHtml(state: Uint8Array, ext: AnyExtension[] = markdownExtensions()): string {
  const json = yDocStateToJson(state);
  if (!json.content || json.content.length === 0) return "";
  const schema = schemaFor(ext);
  return getHTMLFromFragment(PmNode.fromJSON(schema, json).content, schema);
}

/** Calls `visit` for every picture node, parents before children. */
export function forEachImageNode(json: JSONContent, visit: (node: JSONContent) => void): void {
  if (json.type === "image") visit(json);
  for (const child of json.content ?? []) forEachImageNode(child, visit);
}
