// The element tree of a note read into the editor's JSON as the schema's DOM reader would read it,
// for the narrow vocabulary the Markdown renderer and the import's clean-up steps write. The
// reader's own steps are kept where they matter here (its whitespace rules, the marks of nested
// elements, a paragraph opened around loose inline content, required content filled in at a
// node's end, attributes from the schema's own rules); anywhere it would have to move content or
// pick among rules by more than a tag, this gives up with `NotLight` and the reader itself is used.
import type { JSONContent } from "@tiptap/core";
import { Fragment, Mark, type ContentMatch, type MarkType, type DOMParser as SchemaParser, type NodeType, type TagParseRule } from "@tiptap/pm/model";
import { LightElement, LightText, NotLight } from "./lightTree";

type Attrs = Record<string, unknown>;
type GetAttrs = (element: LightElement) => Attrs | false | null | undefined;

interface Rules {
  nodes: Map<string, { type: NodeType; getAttrs: GetAttrs; preserve: boolean; content: ((element: LightElement) => unknown) | null }>;
  marks: Map<string, { make: (element: LightElement) => Mark | null }>;
  mention: { type: NodeType; getAttrs: GetAttrs } | null;
  paragraph: NodeType;
  paragraphAttrs: Attrs;
  text: NodeType;
}

const readers = new WeakMap<SchemaParser, Rules | null>();

// The tags the tree can hold, each with the one rule the reader would pick for it.
const NODE_TAGS: Record<string, [string, string]> = {
  p: ["p", "paragraph"],
  blockquote: ["blockquote", "blockquote"],
  ul: ["ul", "bulletList"],
  "ul/taskList": ['ul[data-type="taskList"]', "taskList"],
  ol: ["ol", "orderedList"],
  li: ["li", "listItem"],
  "li/taskItem": ['li[data-type="taskItem"]', "taskItem"],
  pre: ["pre", "codeBlock"],
  br: ["br", "hardBreak"],
  h1: ["h1", "heading"],
  h2: ["h2", "heading"],
  h3: ["h3", "heading"],
  h4: ["h4", "heading"],
  h5: ["h5", "heading"],
  h6: ["h6", "heading"],
  hr: ["hr", "horizontalRule"],
  img: ["img[src]:not([src^='data:'])", "image"],
  table: ["table", "table"],
  tr: ["tr", "tableRow"],
  th: ["th", "tableHeader"],
  td: ["td", "tableCell"],
  "div/callout": ['div[data-type="callout"]', "callout"],
};
const MARK_TAGS: Record<string, [string, string]> = {
  strong: ["strong", "bold"],
  em: ["em", "italic"],
  s: ["s", "strike"],
  code: ["code", "code"],
  a: ["a[href]", "link"],
};
// Elements the reader passes through to their children.
const TRANSPARENT = new Set(["thead", "tbody"]);

function rulesOf(parser: SchemaParser): Rules | null {
  if (readers.has(parser)) return readers.get(parser)!;
  const schema = parser.schema;
  const tags = (parser as unknown as { tags: TagParseRule[] }).tags;
  // The first rule for a tag is the one an element meets; a page link's comes before a link's.
  const find = (tag: string, test: (rule: TagParseRule) => boolean) => {
    const first = tags.find((rule) => rule.tag === tag && !(tag === "a[href]" && rule.node));
    return first && test(first) ? first : undefined;
  };
  const getAttrsOf = (rule: TagParseRule): GetAttrs => (element) => (rule.getAttrs ? rule.getAttrs(element as unknown as HTMLElement) : rule.attrs);
  let rules: Rules | null = { nodes: new Map(), marks: new Map(), mention: null, paragraph: schema.nodes.paragraph!, paragraphAttrs: {}, text: schema.nodes.text! };
  rules.paragraphAttrs = fullAttrs(rules.paragraph, null);
  for (const [key, [tag, name]] of Object.entries(NODE_TAGS)) {
    const rule = find(tag, (item) => item.node === name);
    const type = schema.nodes[name];
    // A rule that reads its content some other way than its element's children is not followed.
    if (!rule || !type || (rule.contentElement && typeof rule.contentElement !== "function") || rule.getContent || rule.skip || rule.ignore || rule.closeParent || rule.context || rule.consuming === false) {
      rules = null;
      break;
    }
    if (rule.preserveWhitespace === true) {
      rules = null;
      break;
    }
    const preserve = rule.preserveWhitespace === "full" || (rule.preserveWhitespace === undefined && type.whitespace === "pre");
    const content = rule.contentElement as ((element: HTMLElement) => unknown) | undefined;
    rules.nodes.set(key, { type, getAttrs: getAttrsOf(rule), preserve, content: content ? (element) => content(element as unknown as HTMLElement) : null });
  }
  for (const [tag, [selector, name]] of Object.entries(MARK_TAGS)) {
    if (!rules) break;
    const rule = find(selector, (item) => item.mark === name);
    const type = schema.marks[name];
    if (!rule || !type || rule.context || rule.consuming === false) {
      rules = null;
      break;
    }
    const getAttrs = getAttrsOf(rule);
    rules.marks.set(tag, {
      make: (element) => {
        const attrs = getAttrs(element);
        return attrs === false ? null : type.create(attrs ?? null);
      },
    });
  }
  if (rules) {
    const mention = tags.find((rule) => rule.tag === "a[href]" && rule.node);
    const mentionType = mention ? schema.nodes[mention.node!] : undefined;
    if (mention && mentionType) {
      // Read as a leaf: what its element holds is never looked at.
      if (!mentionType.isLeaf || !mentionType.isInline || mention.contentElement || mention.getContent || mention.context) rules = null;
      else rules.mention = { type: mentionType, getAttrs: getAttrsOf(mention) };
    } else if (mention) rules = null;
    // Every other rule must be one no element of the tree could meet first.
    const known = new Set([...Object.values(NODE_TAGS), ...Object.values(MARK_TAGS)].map(([tag]) => tag));
    if (tags.some((rule) => !known.has(rule.tag!) && !["mark", "u", "b", "i", "del", "strike"].includes(rule.tag!) && !(rule.tag === "a[href]" && rule.node))) rules = null;
  }
  readers.set(parser, rules);
  return rules;
}

/** The attributes a node gets from these, its defaults filling the rest. */
function fullAttrs(type: NodeType, given: Attrs | null | undefined): Attrs {
  const out: Attrs = {};
  const declared = (type as unknown as { attrs: Record<string, { hasDefault: boolean; default: unknown }> }).attrs;
  for (const name in declared) {
    let value = given ? given[name] : undefined;
    if (value === undefined) {
      const attribute = declared[name]!;
      if (!attribute.hasDefault) throw new NotLight(`no value for ${type.name}.${name}`);
      value = attribute.default;
    }
    out[name] = value;
  }
  return out;
}

/** Whether a node or mark type has attributes at all, which decides whether its JSON holds them. */
const attributed = new Map<unknown, boolean>();
function hasAttrs(type: NodeType | MarkType): boolean {
  let found = attributed.get(type);
  if (found === undefined) {
    found = Object.keys((type as unknown as { attrs: object }).attrs).length > 0;
    attributed.set(type, found);
  }
  return found;
}

const isSpace = (code: number) => code === 32 || code === 9 || code === 13 || code === 10 || code === 12;

const WS_RUN = /[ \t\r\n\f]+/g;
const WS_START = /^[ \t\r\n\f]/;
const NOT_WS = /[^ \t\r\n\f]/;

type Item = { text: string; marks: readonly Mark[] } | { node: JSONContent; type: NodeType };

class Context {
  content: Item[] = [];
  match: ContentMatch | null;
  /** The paragraph opened around inline content met here. */
  inner: Context | null = null;
  constructor(
    readonly type: NodeType,
    readonly attrs: Attrs,
    readonly preserve: boolean,
  ) {
    this.match = type.contentMatch;
  }

  json(): JSONContent {
    this.closeInner();
    if (!this.preserve) {
      const last = this.content[this.content.length - 1];
      if (last && "text" in last) {
        let end = last.text.length;
        while (end > 0 && isSpace(last.text.charCodeAt(end - 1))) end--;
        if (end === 0) this.content.pop();
        else if (end < last.text.length) last.text = last.text.slice(0, end);
      }
    }
    const content: JSONContent[] = [];
    let previous: { text: string; marks: readonly Mark[] } | null = null;
    let previousJson: JSONContent | null = null;
    for (const item of this.content) {
      if ("text" in item) {
        if (previous && previousJson && Mark.sameSet(previous.marks, item.marks)) {
          previousJson.text += item.text;
          continue;
        }
        previous = item;
        previousJson = item.marks.length ? { type: "text", marks: item.marks.map(markJson), text: item.text } : { type: "text", text: item.text };
        content.push(previousJson);
        continue;
      }
      previous = previousJson = null;
      content.push(item.node);
    }
    if (!this.match?.validEnd) {
      const fill = this.match?.fillBefore(Fragment.empty, true);
      if (!fill) throw new NotLight(`content left incomplete in ${this.type.name}`);
      fill.forEach((node) => content.push(node.toJSON() as JSONContent));
    }
    const out: JSONContent = { type: this.type.name };
    if (hasAttrs(this.type)) out.attrs = this.attrs;
    if (content.length) out.content = content;
    return out;
  }

  /** Places a block node, closing the paragraph opened around loose inline content first. */
  addBlock(type: NodeType, node: JSONContent): void {
    this.closeInner();
    this.place(type);
    this.content.push({ node, type });
  }

  place(type: NodeType): void {
    const next = this.match?.matchType(type);
    if (!next) throw new NotLight(`${type.name} does not fit in ${this.type.name} here`);
    this.match = next;
  }

  closeInner(): void {
    if (!this.inner) return;
    const inner = this.inner;
    this.inner = null;
    this.content.push({ node: inner.json(), type: inner.type });
  }
}

// What a rule makes of an element's attributes, remembered across notes: the rules read nothing
// but the element's own attributes here, a code block its code element's too (a page link reads
// its text and is not remembered; a cell's width could come from its table's column group, which
// the tree never holds). Bounded, as link addresses differ from note to note.
const MEMORY_LIMIT = 4096;
type Remembered = { attrs: Attrs } | { mark: Mark } | false;
const remembered = new WeakMap<Rules, Map<string, Remembered>>();

function remember(rules: Rules, key: string, make: () => Remembered): Remembered {
  let memory = remembered.get(rules);
  if (!memory) remembered.set(rules, (memory = new Map()));
  let found = memory.get(key);
  if (found === undefined) {
    if (memory.size >= MEMORY_LIMIT) memory.clear();
    found = make();
    memory.set(key, found);
  }
  return found;
}

const markJson = (mark: Mark) => (hasAttrs(mark.type) ? { type: mark.type.name, attrs: { ...mark.attrs } } : { type: mark.type.name });

class Reader {
  constructor(readonly rules: Rules) {}

  /** The context inline content goes into: the node itself, or a paragraph opened in it. */
  inlineTarget(cx: Context): Context {
    if (cx.type.inlineContent) return cx;
    if (cx.inner) return cx.inner;
    // After a block the reader's whitespace rules read differently; not worth following.
    if (cx.content.length) throw new NotLight("inline content after a block");
    const wrapping = cx.match?.findWrapping(this.rules.text);
    if (!wrapping || wrapping.length !== 1 || wrapping[0] !== this.rules.paragraph) throw new NotLight(`inline content in ${cx.type.name}`);
    cx.place(this.rules.paragraph);
    cx.inner = new Context(this.rules.paragraph, { ...this.rules.paragraphAttrs }, false);
    return cx.inner;
  }

  inline(target: Context, item: { text: string } | { node: JSONContent; type: NodeType }, marks: readonly Mark[]): void {
    const type = "text" in item ? this.rules.text : item.type;
    target.place(type);
    let set: readonly Mark[] = Mark.none;
    for (const mark of marks) if (target.type.allowsMarkType(mark.type)) set = mark.addToSet(set);
    if ("text" in item) target.content.push({ text: item.text, marks: set });
    else {
      if (set.length) item.node.marks = set.map(markJson);
      target.content.push({ node: item.node, type });
    }
  }

  text(cx: Context, node: LightText, marks: readonly Mark[]): void {
    let value = node.data;
    if (cx.preserve) {
      value = value.replace(/\r\n?/g, "\n");
      if (value) this.inline(cx, { text: value }, marks);
      return;
    }
    const top = cx.type.inlineContent ? cx : (cx.inner ?? cx);
    if (!top.type.inlineContent && !NOT_WS.test(value)) return;
    value = value.replace(WS_RUN, " ");
    if (WS_START.test(value)) {
      const nodeBefore = top.content[top.content.length - 1];
      const domBefore = node.previousSibling;
      if (!nodeBefore || (domBefore instanceof LightElement && domBefore.tagName === "BR") || ("text" in nodeBefore && WS_START.test(nodeBefore.text.slice(-1)))) value = value.slice(1);
    }
    if (value) this.inline(this.inlineTarget(cx), { text: value }, marks);
  }

  children(cx: Context, parent: LightElement, marks: readonly Mark[]): void {
    for (let child = parent.firstChild; child; child = child.nextSibling) {
      if (child instanceof LightText) this.text(cx, child, marks);
      else this.element(cx, child as LightElement, marks);
    }
  }

  element(cx: Context, element: LightElement, marks: readonly Mark[]): void {
    const name = element.localName;
    const mark = this.rules.marks.get(name);
    if (mark) {
      if (name === "a") {
        if (!element.hasAttribute("href")) return this.children(cx, element, marks);
        const mention = this.rules.mention;
        // Not remembered: a page link takes its label from its text.
        const given = mention ? mention.getAttrs(element) : false;
        const found = mention && given !== false ? { attrs: fullAttrs(mention.type, given) } : false;
        if (mention && found && "attrs" in found) {
          const node: JSONContent = { type: mention.type.name };
          if (hasAttrs(mention.type)) node.attrs = found.attrs;
          return this.inline(this.inlineTarget(cx), { node, type: mention.type }, marks);
        }
      }
      const found = remember(this.rules, `${name}\n${element.attributeKey()}`, () => {
        const made = mark.make(element);
        return made ? { mark: made } : false;
      });
      const made = found && "mark" in found ? found.mark : null;
      if (!made) throw new NotLight(`a ${name} its rule declines`);
      return this.children(cx, element, [...marks, made]);
    }
    if (TRANSPARENT.has(name)) return this.children(cx, element, marks);
    let key = name;
    const kind = element.getAttribute("data-type");
    if (name === "ul" || name === "li" || name === "div") {
      if (kind === "taskList" || kind === "taskItem" || kind === "callout") key = `${name}/${kind}`;
      else if (kind !== null || name === "div") throw new NotLight(`a ${name} of its own kind`);
    }
    if (name === "img" && (!element.hasAttribute("src") || element.getAttribute("src")!.startsWith("data:"))) throw new NotLight("a picture the reader would skip");
    const rule = this.rules.nodes.get(key);
    if (!rule) throw new NotLight(`an element the reader has no rule for: ${name}`);
    // A code block's language is read from its code element.
    const code = name === "pre" ? `\n${element.firstElementChild?.localName ?? ""}\n${element.firstElementChild?.attributeKey() ?? ""}` : "";
    const found = remember(this.rules, `${key}\n${element.attributeKey()}${code}`, () => {
      const given = rule.getAttrs(element);
      return given === false ? false : { attrs: fullAttrs(rule.type, given) };
    });
    if (!found || !("attrs" in found)) throw new NotLight(`a ${name} its rule declines`);
    // Each node its own attributes: the import rewrites a picture's in place.
    const attrs = { ...found.attrs };
    if (rule.type.isLeaf) {
      const node: JSONContent = { type: rule.type.name };
      if (hasAttrs(rule.type)) node.attrs = attrs;
      if (rule.type.isInline) {
        const target = this.inlineTarget(cx);
        return this.inline(target, { node, type: rule.type }, marks);
      }
      if (cx.type.inlineContent) throw new NotLight(`a ${name} inside ${cx.type.name}`);
      if (marks.length) throw new NotLight(`a marked ${name}`);
      return cx.addBlock(rule.type, node);
    }
    if (cx.type.inlineContent) throw new NotLight(`a ${name} inside ${cx.type.name}`);
    if (marks.length) throw new NotLight(`a ${name} inside marks`);
    if (rule.type.isInline) throw new NotLight(`an inline ${name}`);
    if ((name === "ul" || name === "ol") && (cx.type.name === "bulletList" || cx.type.name === "orderedList" || cx.type.name === "taskList")) throw new NotLight("a list right inside a list");
    // A rule that reads some other element's children is left to the reader.
    if (rule.content && rule.content(element) !== element) throw new NotLight(`a ${name} read from another element`);
    cx.closeInner();
    cx.place(rule.type);
    const inner = new Context(rule.type, attrs, rule.preserve || cx.preserve);
    this.children(inner, element, marks);
    cx.content.push({ node: inner.json(), type: rule.type });
  }
}

/** The editor's JSON for an element tree, as `parser.parse(body).toJSON()` makes it. */
export function lightToJson(body: LightElement, parser: SchemaParser): JSONContent {
  const rules = rulesOf(parser);
  if (!rules) throw new NotLight("the schema's rules are not the ones this reader follows");
  const schema = parser.schema;
  const doc = new Context(schema.topNodeType, fullAttrs(schema.topNodeType, null), false);
  new Reader(rules).children(doc, body, Mark.none);
  return doc.json();
}
