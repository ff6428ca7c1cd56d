// Between editor HTML, the editor's JSON and a page's Yjs state, through the headless schema.
import { elementFromString, getHTMLFromFragment, getSchema, type AnyExtension, type JSONContent } from "@tiptap/core";
import { DOMParser as SchemaParser, Mark, Node as PmNode, type Schema } from "@tiptap/pm/model";
import { prosemirrorToYXmlFragment, yDocToProsemirrorJSON } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { headlessExtensions, YJS_FIELD } from "../editor/schema";
import type { TableBlocks } from "./format";
import { lightToJson } from "./lightReader";
import { LightElement, NotLight } from "./lightTree";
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
  let content: (Y.XmlElement | Y.XmlText)[] | null;
  try {
    content = yContentOf(json, schema);
  } catch {
    // The node path throws the reader's own error, or takes what this one declined.
    content = null;
  }
  if (!content) return docToYDocState(PmNode.fromJSON(schema, json));
  return encodeFragment((fragment) => fragment.doc!.transact(() => fragment.insert(0, content)));
}

/** One update of a fresh document whose "default" fragment `fill` writes. */
function encodeFragment(fill: (fragment: Y.XmlFragment) => void): Uint8Array {
  // The update never holds the document's own id: a fixed one spares drawing a random one per page.
  const ydoc = new Y.Doc({ guid: "converted" });
  try {
    fill(ydoc.getXmlFragment(YJS_FIELD));
    return Y.encodeStateAsUpdate(ydoc);
  } finally {
    ydoc.destroy();
  }
}

// The Yjs types the editor's binding makes for a document, built straight from its JSON: the
// same calls in the same order, without a node tree or the binding's reconciling in between.
// The JSON is read as the node reader reads it (attributes completed, marks sorted, neighbouring
// text of the same marks joined); null where only the binding will do (marks that may overlap
// themselves are stored under a hash of their own).

function yContentOf(json: JSONContent, schema: Schema): (Y.XmlElement | Y.XmlText)[] | null {
  if (json.type !== schema.topNodeType.name) return null;
  schema.topNodeType.create(json.attrs ?? null);
  return yChildren(json.content, schema);
}

function yChildren(content: JSONContent[] | undefined, schema: Schema): (Y.XmlElement | Y.XmlText)[] | null {
  const out: (Y.XmlElement | Y.XmlText)[] = [];
  if (!content) return out;
  let run: { text: string; marks: readonly Mark[] }[] | null = null;
  for (const child of content) {
    if (child.type === "text") {
      const marks = child.marks ? Mark.setFrom(child.marks.map((mark) => schema.markFromJSON(mark))) : Mark.none;
      if (typeof child.text !== "string" || child.text === "") return null;
      for (const mark of marks) if (!mark.type.excludes(mark.type)) return null;
      const last = run?.[run.length - 1];
      if (last && Mark.sameSet(last.marks, marks)) last.text += child.text;
      else if (run) run.push({ text: child.text, marks });
      else run = [{ text: child.text, marks }];
      continue;
    }
    if (run) out.push(yText(run));
    run = null;
    const element = yElement(child, schema);
    if (!element) return null;
    out.push(element);
  }
  if (run) out.push(yText(run));
  return out;
}

function yText(run: { text: string; marks: readonly Mark[] }[]): Y.XmlText {
  const text = new Y.XmlText();
  text.applyDelta(
    run.map(({ text, marks }) => {
      const attributes: Record<string, unknown> = {};
      for (const mark of marks) if (mark.type.name !== "ychange") attributes[mark.type.name] = mark.attrs;
      return { insert: text, attributes };
    }),
  );
  return text;
}

function yElement(json: JSONContent, schema: Schema): Y.XmlElement | null {
  const type = typeof json.type === "string" ? schema.nodes[json.type] : undefined;
  if (!type || type.isText) return null;
  // A node without content completes the attributes as the reader does, and refuses what it refuses.
  const attrs = type.create(json.attrs ?? null).attrs;
  if (json.marks) for (const mark of json.marks) schema.markFromJSON(mark);
  const element = new Y.XmlElement(type.name);
  for (const key in attrs) {
    const value: unknown = attrs[key];
    if (value !== null && key !== "ychange") element.setAttribute(key, value as string);
  }
  const children = yChildren(json.content, schema);
  if (!children) return null;
  element.insert(0, children);
  return element;
}

/** `jsonToYDocState` for the document node itself. */
export function docToYDocState(doc: PmNode): Uint8Array {
  return encodeFragment((fragment) => prosemirrorToYXmlFragment(doc, fragment));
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
