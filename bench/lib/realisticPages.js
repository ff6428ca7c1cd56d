// A store of realistic pages for the benchmarks that run the program: prose from a large made-up
// vocabulary, Persian with affixes and joins, code; pages nested under roots.
import * as Y from "../../web/node_modules/yjs/dist/yjs.mjs";
import { pageId } from "./store.js";

let seed = 7;
export const random = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const pick = (list) => list[Math.floor(random() * list.length)];
const SYLLABLES = ["ka", "lo", "mer", "tin", "sa", "vor", "el", "dri", "an", "pel", "qu", "ost", "ra", "bel", "nu", "fi", "gar", "den", "mo", "th", "ing", "er", "ly", "st"];
const VOCABULARY = Array.from({ length: 30_000 }, () => Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(SYLLABLES)).join(""));
const COMMON = ["the", "of", "and", "a", "to", "in", "is", "that", "for", "it", "with", "as", "on", "was", "by", "this", "from", "at"];
const PERSIAN = ["کتاب‌ها", "می‌روم", "خانه‌ام", "دوستانمان", "نوشته‌های", "باغ", "درباره‌ی", "یادداشت", "روزها", "می‌نویسد", "بزرگ‌تر", "آن‌ها"];

export function sentence(words = 8 + Math.floor(random() * 14)) {
  const out = [];
  for (let i = 0; i < words; i++) out.push(random() < 0.4 ? pick(COMMON) : pick(VOCABULARY));
  const text = out.join(" ");
  return `${text[0].toUpperCase()}${text.slice(1)}.`;
}
const persian = () => `${Array.from({ length: 10 + Math.floor(random() * 8) }, () => pick(PERSIAN)).join(" ")}.`;
const code = (n) => Array.from({ length: 4 }, (_, l) => `const ${pick(VOCABULARY)}${l} = compute(${n}, ${l}); // ${pick(VOCABULARY)}`).join("\n");

// About 2 KB of text: a heading, prose, a Persian paragraph, a list and code, in a Yjs document as
// the editor keeps it; with its search text.
export function pageState(n) {
  const doc = new Y.Doc();
  const blocks = [];
  const texts = [];
  const block = (type, text, attrs = {}) => {
    const element = new Y.XmlElement(type);
    for (const [key, value] of Object.entries(attrs)) element.setAttribute(key, value);
    element.insert(0, [new Y.XmlText(text)]);
    texts.push(text);
    return element;
  };
  blocks.push(block("heading", `${pick(VOCABULARY)} ${pick(VOCABULARY)} ${n}`, { level: 2 }));
  for (let p = 0; p < 4; p++) blocks.push(block("paragraph", Array.from({ length: 3 }, () => sentence()).join(" ")));
  if (n % 3 === 0) blocks.push(block("paragraph", persian()));
  const list = new Y.XmlElement("bulletList");
  list.insert(0, Array.from({ length: 3 }, () => {
    const item = new Y.XmlElement("listItem");
    item.insert(0, [block("paragraph", sentence(6))]);
    return item;
  }));
  blocks.push(list);
  if (n % 4 === 0) blocks.push(block("codeBlock", code(n), { language: "js" }));
  doc.getXmlFragment("default").insert(0, blocks);
  const text = texts.join("\n");
  return { state: Buffer.from(Y.encodeStateAsUpdate(doc)).toString("base64"), text };
}

// Roots are pages 1..100 and every tenth after; the others hang under the root before them.
export const parentOf = (n) => (n > 100 && n % 10 ? pageId(n - (n % 10)) : null);
// `withText: false` leaves the page without search text, as an older store's pages may be.
export function page(n, { withText = true } = {}) {
  const { state, text } = pageState(n);
  const made = { id: pageId(n), parentId: parentOf(n), title: `${pick(VOCABULARY)} ${n}`, icon: null, iconSymbol: null, order: n, crdtStateB64: state };
  if (!withText) return made;
  return { ...made, bodyText: text, bodyTextV: 1, bodyFold: (text.match(/[\p{L}\p{N}]+/gu) ?? []).join(" ").toLowerCase(), foldVersion: 1 };
}

export function roots(pages) {
  const out = [];
  for (let n = 1; n <= pages; n++) if (parentOf(n) === null) out.push(n);
  return out;
}

// Pages 1..count made in the open program's workspace, in batches as an import writes them.
export async function fillStore(app, count, options) {
  const opened = await app.script(`return document.querySelector('[data-testid="editor-content"]')?.dataset.docId ?? null`);
  const workspaceId = (await app.invoke("docs_lookup", { ids: [opened] })).value[0].workspaceId;
  for (let from = 1; from <= count; from += 500) {
    const pages = [];
    for (let n = from; n < from + 500 && n <= count; n++) pages.push(page(n, options));
    const made = await app.invoke("docs_create_many", { workspaceId, pages, pictures: [] });
    if (!made.ok) throw new Error(JSON.stringify(made));
  }
}


