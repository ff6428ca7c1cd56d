// The element tree read straight into the editor's JSON, as the editor's schema reader would read
// it, without building its node tree first. The reader's rules (which element makes which node or
// mark, and its attributes) are the schema's own; what is done here is the placing, and only for
// the shapes the Markdown renderer makes: anything the reader would have to rearrange (a block
// inside a paragraph, a list straight inside a list, a wrapper other than a paragraph around
// text) makes it give up with `NotLight`, and the caller lets the reader itself do the work.
import type { JSONContent } from "@tiptap/core";
import { Fragment, Mark, type Attrs, type ContentMatch, type DOMParser as SchemaParser, type NodeType, type TagParseRule } from "@tiptap/pm/model";
import { LightElement, LightText, NotLight } from "./lightTree";

class TextRun {
  constructor(
    public text: string,
    readonly marks: readonly Mark[],
  ) {}
}
type Item = TextRun | JSONContent;

interface Context {
  type: NodeType;
  attrs: Attrs | null;
  match: ContentMatch | null;
  content: Item[];
  /** Opened by the reader itself around inline content, not by an element. */
  implicit: boolean;
  /** White space kept as written (code). */
  keepSpace: boolean;
}

// The reader's white space: space, tab, line breaks and form feed.
/* eslint-disable no-control-regex */
const WHITE = /[ \t\r\n\u000c]+/g;
const NOT_WHITE = /[^ \t\r\n\u000c]/;
const STARTS_WHITE = /^[ \t\r\n\u000c]/;
const ENDS_WHITE = /[ \t\r\n\u000c]+$/;
/* eslint-enable no-control-regex */
// Elements the reader treats as blocks when no rule claims them.
const BLOCK_TAGS = new Set(["address", "article", "aside", "blockquote", "body", "canvas", "dd", "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "li", "noscript", "ol", "output", "p", "pre", "section", "table", "tfoot", "ul"]);

interface Rules {
  tags: TagParseRule[];
  /** The first rule whose selector an element of a given tag and attributes matches. */
  bySignature: Map<string, number>;
}
const rulesOf = new WeakMap<SchemaParser, Rules>();
const SIGNATURES_KEPT = 1024;

function rules(parser: SchemaParser): Rules {
  let found = rulesOf.get(parser);
  if (!found) {
    const tags = (parser as unknown as { tags: TagParseRule[] }).tags;
    // Rules that depend on where the element is, or on its styles, are the reader's business.
    if (tags.some((rule) => rule.context || rule.namespace !== undefined)) throw new NotLight("rules that depend on where an element is");
    found = { tags, bySignature: new Map() };
    rulesOf.set(parser, found);
  }
  return found;
}

/** The rule the reader picks for an element (its `matchTag`), remembering which selector matched. */
function ruleFor(element: LightElement, table: Rules): { rule: TagParseRule; attrs: Attrs | undefined } | null {
  const signature = element.signature();
  let first = table.bySignature.get(signature);
  if (first === undefined) {
    first = table.tags.findIndex((rule) => element.matches(rule.tag));
    // Links make a signature each: the memory stays small over a long import.
    if (table.bySignature.size >= SIGNATURES_KEPT) table.bySignature.clear();
    table.bySignature.set(signature, first);
  }
  for (let at = first; at >= 0 && at < table.tags.length; at++) {
    const rule = table.tags[at]!;
    if (at !== first && !element.matches(rule.tag)) continue;
    if (!rule.getAttrs) return { rule, attrs: rule.attrs };
    const result = rule.getAttrs(element as unknown as HTMLElement);
    if (result === false) continue;
    return { rule, attrs: result || undefined };
  }
  return null;
}

class Reader {
  private readonly stack: Context[];
  /** An element's node was closed and nothing was placed since (the reader's "extra" nodes). */
  private closedSincePlaced = false;
  private readonly table: Rules;

  constructor(private readonly parser: SchemaParser) {
    this.table = rules(parser);
    const doc = parser.schema.topNodeType;
    this.stack = [{ type: doc, attrs: null, match: doc.contentMatch, content: [], implicit: false, keepSpace: false }];
  }

  private get top(): Context {
    return this.stack[this.stack.length - 1]!;
  }

  read(body: LightElement): JSONContent {
    this.addAll(body, Mark.none);
    while (this.stack.length > 1) this.close();
    return this.finish(this.stack[0]!);
  }

  private addAll(parent: LightElement, marks: readonly Mark[]): void {
    for (let child = parent.firstChild; child; child = child.nextSibling) {
      if (child instanceof LightText) this.addText(child, marks);
      else if (child instanceof LightElement) this.addElement(child, marks);
    }
  }

  private addText(dom: LightText, marks: readonly Mark[]): void {
    const top = this.top;
    let value = dom.data;
    if (!top.keepSpace && !top.type.inlineContent && !NOT_WHITE.test(value)) return;
    if (top.keepSpace) {
      value = value.replace(/\r\n?/g, "\n");
    } else {
      value = value.replace(WHITE, " ");
      if (STARTS_WHITE.test(value) && !this.closedSincePlaced) {
        const before = top.content[top.content.length - 1];
        const domBefore = dom.previousSibling;
        if (!before || (domBefore instanceof LightElement && domBefore.localName === "br") || (before instanceof TextRun && ENDS_WHITE.test(before.text))) value = value.slice(1);
      }
    }
    if (value) this.place(this.parser.schema.nodes.text!, (context) => new TextRun(value, this.allowed(context, marks)));
  }

  private addElement(dom: LightElement, marks: readonly Mark[]): void {
    if (this.top.keepSpace && dom.localName !== "code") throw new NotLight("an element inside code");
    if (dom.localName === "ul" || dom.localName === "ol") {
      for (let child = dom.firstChild; child; child = child.nextSibling) {
        if (child instanceof LightElement && (child.localName === "ul" || child.localName === "ol")) throw new NotLight("a list straight inside a list");
      }
    }
    const found = ruleFor(dom, this.table);
    if (!found) {
      if (BLOCK_TAGS.has(dom.localName)) throw new NotLight(`a block the schema has no rule for: ${dom.localName}`);
      this.addAll(dom, marks);
      return;
    }
    const { rule, attrs } = found;
    if (rule.ignore || rule.skip || rule.closeParent || rule.getContent || rule.consuming === false) throw new NotLight("a rule the reader must apply itself");
    if (rule.mark) {
      const type = this.parser.schema.marks[rule.mark]!;
      this.addAll(dom, [...marks, type.create(attrs)]);
      return;
    }
    const type = this.parser.schema.nodes[rule.node!]!;
    if (type.isLeaf) {
      const node = type.create(attrs);
      const json = (context: Context): JSONContent => {
        const marked = this.allowed(context, marks);
        return marked.length ? { ...(node.toJSON() as JSONContent), marks: marked.map((mark) => mark.toJSON() as { type: string }) } : (node.toJSON() as JSONContent);
      };
      this.place(type, json);
      return;
    }
    if (marks.length) throw new NotLight("a block inside a mark");
    this.place(type, null);
    const keepSpace = rule.preserveWhitespace === "full" || (rule.preserveWhitespace === undefined && type.whitespace === "pre");
    if (rule.preserveWhitespace !== undefined && rule.preserveWhitespace !== "full" && rule.preserveWhitespace !== false) throw new NotLight("white space kept in part");
    if (dom.localName === "pre" && !keepSpace) throw new NotLight("preformatted text outside code");
    const context: Context = { type, attrs: attrs ?? null, match: type.contentMatch, content: [], implicit: false, keepSpace };
    this.stack.push(context);
    this.closedSincePlaced = false;
    let contentDom: LightElement = dom;
    if (typeof rule.contentElement === "function") contentDom = rule.contentElement(dom as unknown as HTMLElement) as unknown as LightElement;
    else if (typeof rule.contentElement === "string") contentDom = dom.querySelector(rule.contentElement) as LightElement;
    else if (rule.contentElement) throw new NotLight("a content element of the rule's own");
    if (!(contentDom instanceof LightElement)) throw new NotLight("content outside the element tree");
    this.addAll(contentDom, Mark.none);
    while (this.top !== context) {
      if (!this.top.implicit) throw new NotLight("an element left open");
      this.close();
    }
    this.close();
    this.closedSincePlaced = true;
  }

  /** Marks that the context's node lets its content carry, as the reader adds them to a node. */
  private allowed(context: Context, marks: readonly Mark[]): readonly Mark[] {
    let set: readonly Mark[] = Mark.none;
    for (const mark of marks) if (context.type.allowsMarkType(mark.type)) set = mark.addToSet(set);
    return set;
  }

  /**
   * Finds the place for a node of `type`: the open node, or a paragraph the reader would open
   * around inline content. `make` gives the item for the context it lands in; null opens the node.
   */
  private place(type: NodeType, make: ((context: Context) => Item) | null): void {
    if (this.top.implicit && !this.top.match?.matchType(type)) this.close();
    let top = this.top;
    let next = top.match?.matchType(type);
    if (!next) {
      if (!type.isInline || top.implicit) throw new NotLight(`no place for ${type.name}`);
      const route = top.match?.findWrapping(type);
      const wrapper = route?.length === 1 ? route[0]! : null;
      if (!wrapper || !wrapper.isTextblock) throw new NotLight(`no simple place for ${type.name}`);
      top.match = top.match!.matchType(wrapper);
      top = { type: wrapper, attrs: null, match: wrapper.contentMatch, content: [], implicit: true, keepSpace: wrapper.whitespace === "pre" };
      if (top.keepSpace) throw new NotLight("an implicit code block");
      this.stack.push(top);
      next = top.match!.matchType(type);
      if (!next) throw new NotLight(`no place for ${type.name}`);
    }
    top.match = next;
    this.closedSincePlaced = false;
    if (make) top.content.push(make(top));
  }

  private close(): void {
    const context = this.stack.pop()!;
    this.top.content.push(this.finish(context));
  }

  private finish(context: Context): JSONContent {
    const content = context.content;
    if (!context.keepSpace) {
      const last = content[content.length - 1];
      const space = last instanceof TextRun ? ENDS_WHITE.exec(last.text) : null;
      if (space) {
        const run = last as TextRun;
        if (run.text.length === space[0].length) content.pop();
        else content[content.length - 1] = new TextRun(run.text.slice(0, run.text.length - space[0].length), run.marks);
      }
    }
    const json: JSONContent[] = [];
    let previous: TextRun | null = null;
    for (const item of content) {
      if (item instanceof TextRun) {
        if (previous && Mark.sameSet(previous.marks, item.marks)) {
          previous.text += item.text;
          continue;
        }
        previous = new TextRun(item.text, item.marks);
        json.push(previous as unknown as JSONContent);
        continue;
      }
      previous = null;
      json.push(item);
    }
    if (!context.match) throw new NotLight("content the node cannot hold");
    const fill = context.match.fillBefore(Fragment.empty, true);
    if (!fill) throw new NotLight("content the node cannot hold");
    fill.forEach((node) => json.push(node.toJSON() as JSONContent));
    const node = context.type.create(context.attrs);
    const out: JSONContent = { type: context.type.name };
    for (const _key in node.attrs) {
      out.attrs = node.attrs;
      break;
    }
    if (json.length) out.content = json.map((item) => (item instanceof TextRun ? textJson(item) : item));
    return out;
  }
}

function textJson(run: TextRun): JSONContent {
  return run.marks.length ? { type: "text", text: run.text, marks: run.marks.map((mark) => mark.toJSON() as { type: string }) } : { type: "text", text: run.text };
}

/** The document the schema's reader makes of the tree, as JSON. Throws `NotLight` where the reader must. */
export function lightToJson(body: LightElement, parser: SchemaParser): JSONContent {
  return new Reader(parser).read(body);
}
