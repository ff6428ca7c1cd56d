// The comparison behind the version preview: blocks of the version (old) and of the present
// page (new) aligned by a longest common subsequence over a word-overlap match, then words
// aligned inside each changed pair. Positions are the old document's.
import type { Node as PMNode } from "@tiptap/pm/model";

export const SIMILARITY_THRESHOLD = 0.3;

export interface Block {
  type: string;
  text: string;
  blockPos: number;
  contentStart: number;
  nodeSize: number;
  key?: string;
  /** Text blocks: the document position of each text offset, and of the text's end. */
  positions?: number[];
}

export interface Token {
  text: string;
  start: number;
  end: number;
}

export type TokenEntry =
  | { kind: "equal"; text: string }
  | { kind: "removed"; text: string; from: number; to: number }
  | { kind: "added"; text: string; at: number };

export type BlockEntry =
  | { kind: "unchanged"; type: string }
  | { kind: "changed"; type: string; from: number; to: number; tokens: TokenEntry[] }
  | { kind: "removed"; type: string; text: string; from: number; to: number }
  | { kind: "added"; type: string; text: string; at: number; newBlockPos: number };

export interface DiffResult {
  blocks: BlockEntry[];
  hasChanges: boolean;
}

export function stableStringify(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(stableStringify).join(",")}]`;
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    return `{${Object.keys(record)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${stableStringify(record[key])}`)
      .join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

export function atomKey(node: PMNode): string {
  const attrs = node.attrs as Record<string, unknown>;
  for (const name of ["hash", "dataRel", "src"]) {
    const value = attrs[name];
    if (value !== null && value !== undefined && value !== "") return `${node.type.name}:${String(value)}`;
  }
  return `${node.type.name}:${stableStringify(attrs)}`;
}

/** One block per text block and per leaf block, in document order, entering neither. */
export function extractBlocks(doc: PMNode): Block[] {
  const blocks: Block[] = [];
  doc.descendants((node, pos) => {
    if (node.isTextblock) {
      // Inline leaves (hard breaks, mentions) take room in the document but not in the text.
      const positions: number[] = [];
      node.forEach((child, offset) => {
        if (!child.isText) return;
        for (let index = 0; index < child.text!.length; index++) positions.push(pos + 1 + offset + index);
      });
      positions.push(pos + node.nodeSize - 1);
      const text = node.textContent;
      blocks.push({ type: node.type.name, text, blockPos: pos, contentStart: pos + 1, nodeSize: node.nodeSize, positions: positions.length === text.length + 1 ? positions : undefined });
      return false;
    }
    if (node.isLeaf && node.isBlock) {
      blocks.push({ type: node.type.name, text: "", blockPos: pos, contentStart: pos + 1, nodeSize: node.nodeSize, key: atomKey(node) });
      return false;
    }
    return true;
  });
  return blocks;
}

export function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  for (const match of text.matchAll(/\s+|\S+/gu)) tokens.push({ text: match[0], start: match.index, end: match.index + match[0].length });
  return tokens;
}

export const isWord = (token: Token) => /\S/u.test(token.text);

interface WordBag {
  total: number;
  counts: Map<string, number>;
}

function bagOf(text: string): WordBag {
  const counts = new Map<string, number>();
  let total = 0;
  for (const token of tokenize(text)) {
    if (!isWord(token)) continue;
    counts.set(token.text, (counts.get(token.text) ?? 0) + 1);
    total++;
  }
  return { total, counts };
}

function diceOfBags(first: WordBag, second: WordBag): number {
  if (first.total === 0 && second.total === 0) return 1;
  if (first.total === 0 || second.total === 0) return 0;
  // The multiset intersection: each word counts as often as both sides have it.
  let shared = 0;
  const [small, large] = first.counts.size <= second.counts.size ? [first, second] : [second, first];
  for (const [word, count] of small.counts) shared += Math.min(count, large.counts.get(word) ?? 0);
  return (2 * shared) / (first.total + second.total);
}

export function dice(a: string, b: string): number {
  return diceOfBags(bagOf(a), bagOf(b));
}

// The alignment compares every pair of blocks, so each block's words are counted once.
const bags = new WeakMap<Block, WordBag>();
const bagOfBlock = (block: Block) => {
  let bag = bags.get(block);
  if (!bag) bags.set(block, (bag = bagOf(block.text)));
  return bag;
};

export function blocksMatch(a: Block, b: Block): boolean {
  if (a.type !== b.type) return false;
  if (a.key !== undefined || b.key !== undefined) return a.key === b.key;
  if (a.text === b.text) return true;
  return diceOfBags(bagOfBlock(a), bagOfBlock(b)) >= SIMILARITY_THRESHOLD;
}

/** Index pairs of a longest common subsequence under `match`, walked from the start. */
export function lcsPairs<T>(a: readonly T[], b: readonly T[], match: (x: T, y: T) => boolean): [number, number][] {
  const n = a.length;
  const m = b.length;
  const table = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i]![j] = match(a[i]!, b[j]!) ? table[i + 1]![j + 1]! + 1 : Math.max(table[i + 1]![j]!, table[i]![j + 1]!);
    }
  }
  const pairs: [number, number][] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (match(a[i]!, b[j]!)) {
      pairs.push([i, j]);
      i++;
      j++;
    } else if (table[i + 1]![j]! >= table[i]![j + 1]!) i++;
    else j++;
  }
  return pairs;
}

/** Weighted token alignment: any one matched word outweighs all matched whitespace. */
export function alignTokens(a: readonly Token[], b: readonly Token[]): [number, number][] {
  const n = a.length;
  const m = b.length;
  const wordWeight = n + m + 1;
  const weight = (i: number, j: number) => (a[i]!.text === b[j]!.text ? (isWord(a[i]!) ? wordWeight : 1) : 0);
  const table = Array.from({ length: n + 1 }, () => new Float64Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      const w = weight(i, j);
      const skip = Math.max(table[i + 1]![j]!, table[i]![j + 1]!);
      table[i]![j] = w > 0 ? Math.max(table[i + 1]![j + 1]! + w, skip) : skip;
    }
  }
  const pairs: [number, number][] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    const w = weight(i, j);
    if (w > 0 && table[i]![j] === table[i + 1]![j + 1]! + w) {
      pairs.push([i, j]);
      i++;
      j++;
    } else if (table[i + 1]![j]! >= table[i]![j + 1]!) i++;
    else j++;
  }
  return pairs;
}

/** Positions come from the old block's map when given, else count from its content start. */
export function diffTokens(oldText: string, newText: string, contentStart: number, positions?: readonly number[]): TokenEntry[] {
  const a = tokenize(oldText);
  const b = tokenize(newText);
  const at = (offset: number) => positions?.[offset] ?? contentStart + offset;
  // A token's end is just after its last character, which an inline leaf may follow.
  const endOf = (token: Token) => (positions ? positions[token.end - 1]! + 1 : contentStart + token.end);
  const entries: TokenEntry[] = [];
  let i = 0;
  let j = 0;
  const flush = (untilOld: number, untilNew: number, where: number) => {
    for (; i < untilOld; i++) entries.push({ kind: "removed", text: a[i]!.text, from: at(a[i]!.start), to: endOf(a[i]!) });
    for (; j < untilNew; j++) entries.push({ kind: "added", text: b[j]!.text, at: where });
  };
  for (const [oldIndex, newIndex] of alignTokens(a, b)) {
    flush(oldIndex, newIndex, at(a[oldIndex]!.start));
    entries.push({ kind: "equal", text: a[oldIndex]!.text });
    i++;
    j++;
  }
  flush(a.length, b.length, at(oldText.length));
  return entries;
}

export function diffBlocks(oldBlocks: readonly Block[], newBlocks: readonly Block[], oldContentEnd: number): BlockEntry[] {
  const entries: BlockEntry[] = [];
  let i = 0;
  let j = 0;
  const flush = (untilOld: number, untilNew: number, at: number) => {
    for (; i < untilOld; i++) {
      const block = oldBlocks[i]!;
      entries.push({ kind: "removed", type: block.type, text: block.text, from: block.blockPos, to: block.blockPos + block.nodeSize });
    }
    for (; j < untilNew; j++) {
      const block = newBlocks[j]!;
      entries.push({ kind: "added", type: block.type, text: block.text, at, newBlockPos: block.blockPos });
    }
  };
  for (const [oldIndex, newIndex] of lcsPairs(oldBlocks, newBlocks, blocksMatch)) {
    const before = oldBlocks[oldIndex]!;
    const after = newBlocks[newIndex]!;
    flush(oldIndex, newIndex, before.blockPos);
    if (before.type === after.type && before.text === after.text) entries.push({ kind: "unchanged", type: before.type });
    else
      entries.push({
        kind: "changed",
        type: before.type,
        from: before.blockPos,
        to: before.blockPos + before.nodeSize,
        tokens: diffTokens(before.text, after.text, before.contentStart, before.positions),
      });
    i++;
    j++;
  }
  flush(oldBlocks.length, newBlocks.length, oldContentEnd);
  return entries;
}

export function diffVersions(oldDoc: PMNode, newDoc: PMNode): DiffResult {
  const blocks = diffBlocks(extractBlocks(oldDoc), extractBlocks(newDoc), oldDoc.content.size);
  return { blocks, hasChanges: blocks.some((block) => block.kind !== "unchanged") };
}
