// The Markdown renderer's own HTML read into a small element tree instead of a document. The
// renderer writes a narrow, regular HTML (known tags, quoted attributes, four escapes); reading it
// by hand skips the cost of a full HTML parser and its document, which dominated a large import.
// The tree offers only the part of the element interface that the import's clean-up steps and the
// editor's reader use; anything else it meets makes it give up, and the caller takes the document
// path instead. What it builds must be what that path builds (the tests compare the two).

/** Thrown where the tree cannot stand in for a document; the caller falls back. */
export class NotLight extends Error {}

const ELEMENT = 1;
const TEXT = 3;

abstract class LightNode {
  parentNode: LightElement | null = null;
  previousSibling: LightNode | null = null;
  nextSibling: LightNode | null = null;
  abstract readonly nodeType: number;
  abstract readonly nodeName: string;
  abstract get textContent(): string;

  get parentElement(): LightElement | null {
    return this.parentNode;
  }

  get ownerDocument(): LightDocument {
    return LIGHT_DOCUMENT;
  }

  remove(): void {
    this.parentNode?.removeChild(this);
  }

  replaceWith(...nodes: LightNode[]): void {
    const parent = this.parentNode;
    if (!parent) return;
    for (const node of nodes) parent.insertBefore(node, this);
    if (!nodes.includes(this)) parent.removeChild(this);
  }
}

export class LightText extends LightNode {
  readonly nodeType = TEXT;
  readonly nodeName = "#text";
  constructor(public data: string) {
    super();
  }
  get nodeValue(): string {
    return this.data;
  }
  set nodeValue(value: string) {
    this.data = value;
  }
  get textContent(): string {
    return this.data;
  }
  set textContent(value: string) {
    this.data = value;
  }
}

export class LightElement extends LightNode {
  readonly nodeType = ELEMENT;
  readonly tagName: string;
  readonly localName: string;
  readonly namespaceURI = "http://www.w3.org/1999/xhtml";
  firstChild: LightNode | null = null;
  lastChild: LightNode | null = null;
  // Made with the first attribute: most elements have none, and a large import makes many.
  private attrs: Map<string, string> | null = null;

  constructor(name: string) {
    super();
    this.localName = name.toLowerCase();
    this.tagName = this.localName.toUpperCase();
  }

  get nodeName(): string {
    return this.tagName;
  }

  // Attributes.
  get attributes(): { name: string; value: string }[] {
    return this.attrs ? [...this.attrs].map(([name, value]) => ({ name, value })) : [];
  }
  /** The attributes in one string, the same for two elements of the same attributes. */
  attributeKey(): string {
    if (!this.attrs || this.attrs.size === 0) return "";
    let key = "";
    for (const [name, value] of this.attrs) key += `${name}=${value}\u0000`;
    return key;
  }
  getAttribute(name: string): string | null {
    return this.attrs?.get(name.toLowerCase()) ?? null;
  }
  hasAttribute(name: string): boolean {
    return this.attrs?.has(name.toLowerCase()) ?? false;
  }
  setAttribute(name: string, value: string): void {
    (this.attrs ??= new Map()).set(name.toLowerCase(), String(value));
  }
  removeAttribute(name: string): void {
    this.attrs?.delete(name.toLowerCase());
  }
  get classList(): string[] & { contains(name: string): boolean } {
    const list = (this.getAttribute("class") ?? "").split(/[ \t\n\f\r]+/).filter(Boolean);
    return Object.assign(list, { contains: (name: string) => list.includes(name) });
  }

  // Children.
  get childNodes(): LightNode[] {
    const out: LightNode[] = [];
    for (let child = this.firstChild; child; child = child.nextSibling) out.push(child);
    return out;
  }
  get children(): LightElement[] {
    const out: LightElement[] = [];
    for (let child = this.firstChild; child; child = child.nextSibling) if (child instanceof LightElement) out.push(child);
    return out;
  }
  get firstElementChild(): LightElement | null {
    for (let child = this.firstChild; child; child = child.nextSibling) if (child instanceof LightElement) return child;
    return null;
  }
  get previousElementSibling(): LightElement | null {
    for (let node = this.previousSibling; node; node = node.previousSibling) if (node instanceof LightElement) return node;
    return null;
  }
  get textContent(): string {
    let text = "";
    for (let child = this.firstChild; child; child = child.nextSibling) text += child.textContent;
    return text;
  }

  insertBefore(node: LightNode, before: LightNode | null): void {
    if (node === before) return;
    node.remove();
    node.parentNode = this;
    node.nextSibling = before;
    node.previousSibling = before ? before.previousSibling : this.lastChild;
    if (node.previousSibling) node.previousSibling.nextSibling = node;
    else this.firstChild = node;
    if (before) before.previousSibling = node;
    else this.lastChild = node;
  }
  appendChild(node: LightNode): void {
    this.insertBefore(node, null);
  }
  append(...nodes: LightNode[]): void {
    for (const node of nodes) this.appendChild(node);
  }
  removeChild(node: LightNode): void {
    if (node.parentNode !== this) throw new NotLight("not a child");
    if (node.previousSibling) node.previousSibling.nextSibling = node.nextSibling;
    else this.firstChild = node.nextSibling;
    if (node.nextSibling) node.nextSibling.previousSibling = node.previousSibling;
    else this.lastChild = node.previousSibling;
    node.parentNode = node.previousSibling = node.nextSibling = null;
  }
  replaceChildren(...nodes: LightNode[]): void {
    while (this.firstChild) this.removeChild(this.firstChild);
    this.append(...nodes);
  }

  /** Joins neighbouring text and drops empty text, as the document's own does. */
  normalize(): void {
    for (let child = this.firstChild; child; ) {
      const next = child.nextSibling;
      if (child instanceof LightText) {
        while (child.nextSibling instanceof LightText) {
          child.data += child.nextSibling.data;
          this.removeChild(child.nextSibling);
        }
        const after = child.nextSibling;
        if (child.data === "") this.removeChild(child);
        child = after;
        continue;
      }
      (child as LightElement).normalize();
      child = next;
    }
  }

  // Selectors: the few forms the clean-up steps and the editor's rules use.
  matches(selector: string): boolean {
    return compile(selector)(this);
  }
  closest(selector: string): LightElement | null {
    const test = compile(selector);
    if (test(this)) return this;
    for (let element = this.parentNode; element; element = element.parentNode) if (test(element)) return element;
    return null;
  }
  querySelectorAll(selector: string): LightElement[] {
    const test = compile(selector);
    const out: LightElement[] = [];
    const visit = (parent: LightElement) => {
      for (let child = parent.firstChild; child; child = child.nextSibling) {
        if (!(child instanceof LightElement)) continue;
        if (test(child)) out.push(child);
        visit(child);
      }
    };
    visit(this);
    return out;
  }
  querySelector(selector: string): LightElement | null {
    return this.querySelectorAll(selector)[0] ?? null;
  }

  // Nothing is ever styled once cleaned, as in the document the reader would otherwise get.
  get style(): typeof NO_STYLE {
    return NO_STYLE;
  }

  get innerHTML(): never {
    throw new NotLight("no HTML is written from the tree");
  }
}

const NO_STYLE = Object.freeze({ length: 0, whiteSpace: "", getPropertyValue: () => "" });

class LightDocument {
  createElement(name: string): LightElement {
    return new LightElement(name);
  }
  createTextNode(text: string): LightText {
    return new LightText(text);
  }
}
const LIGHT_DOCUMENT = new LightDocument();

// ---- Selectors ----

type Test = (element: LightElement) => boolean;
interface Compound {
  tag: string | null;
  tests: Test[];
}

const compiledSelectors = new Map<string, Test>();
const BARE_TAG = /^[a-zA-Z][a-zA-Z0-9-]*$/;

function compile(selector: string): Test {
  let found = compiledSelectors.get(selector);
  if (!found) {
    const parts = splitTop(selector, ",");
    found = parts.every((part) => BARE_TAG.test(part))
      ? compoundsTest(parts.map((tag) => ({ tag: tag.toLowerCase(), tests: [] })))
      : anyOf(parts.map(parseComplex));
    compiledSelectors.set(selector, found);
  }
  return found;
}

function anyOf(tests: Test[]): Test {
  return tests.length === 1 ? tests[0]! : (element) => tests.some((test) => test(element));
}

function splitTop(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let at = 0; at < text.length; at++) {
    const char = text[at]!;
    if (quote) {
      if (char === quote) quote = "";
    } else if (char === '"' || char === "'") quote = char;
    else if (char === "(" || char === "[") depth++;
    else if (char === ")" || char === "]") depth--;
    else if (char === separator && depth === 0) {
      parts.push(text.slice(start, at));
      start = at + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((part) => part.trim());
}

const COMPOUND = /^\s*(>)?\s*((?:[a-zA-Z][a-zA-Z0-9-]*|\*)?(?:\[[^\]]*\]|:(?:not|is)\((?:[^()]|\([^()]*\))*\))*)/;
const ATTRIBUTE_TEST = /^\[([a-zA-Z][a-zA-Z0-9-]*)(?:(\^?=)(?:"([^"]*)"|'([^']*)'|([^\]"'\s]+)))?\]/;

/** A selector of compounds joined by descendant (" ") and child (">") combinators. */
function parseComplex(text: string): Test {
  const parts: { test: Test; combinator: string }[] = [];
  let rest = text;
  while (rest.trim() !== "") {
    const match = COMPOUND.exec(rest);
    if (!match || match[0].trim() === "" || match[2] === "") throw new NotLight(`selector not understood: ${text}`);
    parts.push({ test: compoundTest(parseCompound(match[2]!, text)), combinator: match[1] ? ">" : " " });
    rest = rest.slice(match[0].length);
  }
  if (parts.length === 0) throw new NotLight(`empty selector: ${text}`);
  // Matched right to left: each compound, then one of its ancestors (or its parent) for the one before.
  const from = (at: number): Test => {
    const { test } = parts[at]!;
    if (at === 0) return test;
    const before = from(at - 1);
    if (parts[at]!.combinator === ">") return (element) => test(element) && !!element.parentNode && before(element.parentNode);
    return (element) => {
      if (!test(element)) return false;
      for (let parent = element.parentNode; parent; parent = parent.parentNode) if (before(parent)) return true;
      return false;
    };
  };
  return from(parts.length - 1);
}

function parseCompound(text: string, whole: string): Compound {
  const tag = /^([a-zA-Z][a-zA-Z0-9-]*|\*)/.exec(text)?.[1] ?? null;
  let rest = tag ? text.slice(tag.length) : text;
  const tests: Test[] = [];
  while (rest !== "") {
    const attribute = ATTRIBUTE_TEST.exec(rest);
    if (attribute) {
      const name = attribute[1]!.toLowerCase();
      const op = attribute[2];
      const value = attribute[3] ?? attribute[4] ?? attribute[5] ?? "";
      if (!op) tests.push((element) => element.hasAttribute(name));
      else if (op === "=") tests.push((element) => element.getAttribute(name) === value);
      else tests.push((element) => value !== "" && (element.getAttribute(name)?.startsWith(value) ?? false));
      rest = rest.slice(attribute[0].length);
      continue;
    }
    const pseudo = /^:(not|is)\(/.exec(rest);
    if (!pseudo) throw new NotLight(`selector not understood: ${whole}`);
    let depth = 0;
    let end = pseudo[0].length - 1;
    for (; end < rest.length; end++) {
      if (rest[end] === "(") depth++;
      else if (rest[end] === ")" && --depth === 0) break;
    }
    const inner = compoundsTest(splitTop(rest.slice(pseudo[0].length, end), ",").map((part) => parseCompound(part, whole)));
    tests.push(pseudo[1] === "not" ? (element) => !inner(element) : inner);
    rest = rest.slice(end + 1);
  }
  return { tag: tag === null || tag === "*" ? null : tag.toLowerCase(), tests };
}

function compoundTest({ tag, tests }: Compound): Test {
  if (tests.length === 0) return tag === null ? () => true : (element) => element.localName === tag;
  return (element) => (tag === null || element.localName === tag) && tests.every((test) => test(element));
}

/** Any of the compounds; a list of bare tag names is one set lookup. */
function compoundsTest(compounds: Compound[]): Test {
  if (compounds.every((compound) => compound.tag !== null && compound.tests.length === 0)) {
    const tags = new Set(compounds.map((compound) => compound.tag!));
    return (element) => tags.has(element.localName);
  }
  return anyOf(compounds.map(compoundTest));
}

// ---- The elements the renderer writes ----

export const RENDERED_TAGS = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "blockquote", "pre", "code", "hr", "br", "table", "thead", "tbody", "tr", "th", "td", "strong", "em", "s", "a", "img"]);
export const VOID_TAGS = new Set(["hr", "br", "img"]);
