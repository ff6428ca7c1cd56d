// A little room between inline code and a letter it touches on screen. Which side touches depends on
// the visual order of the line, so each line runs through a small bidirectional reordering.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { AddMarkStep, RemoveMarkStep } from "@tiptap/pm/transform";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export const GAP_LEFT = "code-gap-left";
export const GAP_RIGHT = "code-gap-right";

type BidiClass = "BN" | "L" | "R" | "AL" | "EN" | "AN" | "NSM" | "N";

const ARABIC_SCRIPT = /[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}]/u;
const HEBREW_SCRIPT = /\p{Script=Hebrew}/u;
const LETTER = /\p{L}/u;
const MARK = /\p{M}/u;
const SPACE = /\s/u;

export function bidiClass(char: string): BidiClass {
  const code = char.codePointAt(0)!;
  if ((code >= 0x200b && code <= 0x200d) || code === 0x2060 || code === 0xfeff || code === 0x00ad) return "BN";
  if (code === 0x200e) return "L";
  if (code === 0x200f) return "R";
  if (code === 0x061c) return "AL";
  if ((code >= 0x30 && code <= 0x39) || (code >= 0x06f0 && code <= 0x06f9)) return "EN";
  if ((code >= 0x0660 && code <= 0x0669) || code === 0x066b || code === 0x066c) return "AN";
  if (MARK.test(char)) return "NSM";
  if (LETTER.test(char)) return ARABIC_SCRIPT.test(char) ? "AL" : HEBREW_SCRIPT.test(char) ? "R" : "L";
  return "N";
}

/** Visual order of one line: the logical index shown at each position from the left. */
export function visualOrder(chars: readonly string[], rtl: boolean): number[] {
  const logical = chars.map((_, index) => index);
  const classes = chars.map(bidiClass);
  if (!rtl && !classes.some((kind) => kind === "R" || kind === "AL" || kind === "AN")) return logical;
  const base: "L" | "R" = rtl ? "R" : "L";
  let previous: BidiClass = base;
  let strong: "L" | "R" | "AL" = base;
  const resolved = classes.map((kind) => {
    if (kind === "NSM") kind = previous;
    if (kind === "L" || kind === "R" || kind === "AL") strong = kind;
    if (kind === "EN" && strong === "AL") kind = "AN";
    else if (kind === "EN" && strong === "L") kind = "L";
    previous = kind;
    return kind === "AL" ? "R" : kind;
  });
  const side = (kind: BidiClass): "L" | "R" | null => (kind === "L" ? "L" : kind === "R" || kind === "EN" || kind === "AN" ? "R" : null);
  for (let start = 0; start < resolved.length; ) {
    if (side(resolved[start]!) !== null) {
      start++;
      continue;
    }
    let end = start;
    while (end < resolved.length && side(resolved[end]!) === null) end++;
    const before = start > 0 ? side(resolved[start - 1]!)! : base;
    const after = end < resolved.length ? side(resolved[end]!)! : base;
    const fill = before === after ? before : base;
    for (let index = start; index < end; index++) if (classes[index] !== "BN") resolved[index] = fill;
    start = end;
  }
  const paragraph = rtl ? 1 : 0;
  const levels: number[] = [];
  resolved.forEach((kind, index) => {
    if (classes[index] === "BN") levels.push(index > 0 ? levels[index - 1]! : paragraph);
    else if (rtl) levels.push(kind === "R" ? 1 : 2);
    else levels.push(kind === "L" ? 0 : kind === "R" ? 1 : 2);
  });
  for (let index = chars.length - 1; index >= 0 && (SPACE.test(chars[index]!) || classes[index] === "BN"); index--) levels[index] = paragraph;
  const highest = Math.max(...levels, 0);
  const order = [...logical];
  for (let level = highest; level >= 1; level--) {
    for (let start = 0; start < order.length; ) {
      if (levels[order[start]!]! < level) {
        start++;
        continue;
      }
      let end = start;
      while (end < order.length && levels[order[end]!]! >= level) end++;
      order.splice(start, end - start, ...order.slice(start, end).reverse());
      start = end;
    }
  }
  return order;
}

interface Piece {
  char: string;
  /** Index of the inline child holding the character. */
  child: number;
  /** Code run number, or -1 outside code. */
  run: number;
}

const touches = (char: string | undefined) => char !== undefined && (LETTER.test(char) || MARK.test(char) || /\p{N}/u.test(char));

function asciiLine(text: string): boolean {
  for (let index = 0; index < text.length; index++) {
    const code = text.charCodeAt(index);
    if (code >= 0x80 || code === 0x0a) return false;
  }
  return true;
}

const isCode = (child: PMNode) => child.isText && child.marks.some((mark) => mark.type.name === "code");

/**
 * The gaps of a left-to-right block of ASCII text and line breaks, read from the characters at
 * each code run's ends: such a line shows in its own order. Null for any other block.
 */
function plainCodeGaps(block: PMNode): Map<number, Set<"left" | "right">> | null {
  if (block.attrs.dir === "rtl") return null;
  const gaps = new Map<number, Set<"left" | "right">>();
  const mark = (child: number, side: "left" | "right") => {
    let sides = gaps.get(child);
    if (!sides) gaps.set(child, (sides = new Set()));
    sides.add(side);
  };
  let plain = true;
  // The character shown before the child on its line, and the code run open up to it.
  let before: string | undefined;
  let run: { first: number; last: number; before: string | undefined } | null = null;
  const close = (after: string | undefined) => {
    if (!run) return;
    if (touches(run.before)) mark(run.first, "left");
    if (touches(after)) mark(run.last, "right");
    run = null;
  };
  block.forEach((child, _offset, index) => {
    if (!plain) return;
    if (child.type.name === "hardBreak") {
      close(undefined);
      before = undefined;
      return;
    }
    const text = child.isText ? child.text! : "";
    if (!child.isText || !asciiLine(text)) {
      plain = false;
      return;
    }
    if (isCode(child)) {
      if (run) run.last = index;
      else run = { first: index, last: index, before };
    } else close(text[0]);
    before = text[text.length - 1];
  });
  if (!plain) return null;
  close(undefined);
  return gaps;
}

/** The gap sides of each code-marked child of a text block. */
export function codeGaps(block: PMNode): Map<number, Set<"left" | "right">> {
  const gaps = new Map<number, Set<"left" | "right">>();
  // Most blocks have no code: skip the per-character walk (it dominates drawing a long page).
  let hasCode = false;
  block.forEach((child) => {
    if (!hasCode && child.isText && child.marks.some((mark) => mark.type.name === "code")) hasCode = true;
  });
  if (!hasCode) return gaps;
  const plainGaps = plainCodeGaps(block);
  if (plainGaps) return plainGaps;
  const pieces: Piece[] = [];
  let run = -1;
  let inCode = false;
  block.forEach((child, _offset, index) => {
    const code = child.isText && child.marks.some((mark) => mark.type.name === "code");
    if (code && !inCode) run++;
    inCode = code;
    const text = child.isText ? child.text! : child.type.name === "hardBreak" ? "\n" : "\uFFFC";
    for (const char of text) pieces.push({ char, child: index, run: code ? run : -1 });
  });
  if (run < 0) return gaps;
  const explicit = block.attrs.dir as string | undefined;
  const firstStrong = pieces.map((piece) => bidiClass(piece.char)).find((kind) => kind === "L" || kind === "R" || kind === "AL");
  const rtl = explicit === "rtl" || (explicit !== "ltr" && (firstStrong === "R" || firstStrong === "AL"));
  const mark = (child: number, side: "left" | "right") => {
    let sides = gaps.get(child);
    if (!sides) gaps.set(child, (sides = new Set()));
    sides.add(side);
  };

  for (let start = 0; start <= pieces.length; ) {
    let end = start;
    while (end < pieces.length && pieces[end]!.char !== "\n") end++;
    const line = pieces.slice(start, end);
    const shown = visualOrder(line.map((piece) => piece.char), rtl).map((index) => line[index]!).filter((piece) => bidiClass(piece.char) !== "BN");
    // Where each run shows first and last on the line.
    const ends = new Map<number, [number, number]>();
    shown.forEach((piece, index) => {
      if (piece.run < 0) return;
      const seen = ends.get(piece.run);
      if (seen) seen[1] = index;
      else ends.set(piece.run, [index, index]);
    });
    for (const [first, last] of ends.values()) {
      if (touches(shown[first - 1]?.char)) mark(shown[first]!.child, "left");
      if (touches(shown[last + 1]?.char)) mark(shown[last]!.child, "right");
    }
    start = end + 1;
  }
  return gaps;
}

function blockDecorations(block: PMNode, pos: number): Decoration[] {
  if (!block.isTextblock || block.type.name === "codeBlock") return [];
  const gaps = codeGaps(block);
  if (gaps.size === 0) return [];
  const decorations: Decoration[] = [];
  block.forEach((child, offset, index) => {
    const sides = gaps.get(index);
    if (!sides) return;
    const className = [sides.has("left") ? GAP_LEFT : "", sides.has("right") ? GAP_RIGHT : ""].filter(Boolean).join(" ");
    decorations.push(Decoration.inline(pos + 1 + offset, pos + 1 + offset + child.nodeSize, { class: className }));
  });
  return decorations;
}

function allDecorations(doc: PMNode): DecorationSet {
  const decorations: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (node.isTextblock) {
      decorations.push(...blockDecorations(node, pos));
      return false;
    }
    return true;
  });
  return DecorationSet.create(doc, decorations);
}

/** Rebuilds only the text blocks a change touched, mark changes included. */
function update(tr: Transaction, set: DecorationSet): DecorationSet {
  if (!tr.docChanged) return set;
  let next = set.map(tr.mapping, tr.doc);
  const touched = new Map<number, PMNode>();
  tr.mapping.maps.forEach((map, index) => {
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      const rest = tr.mapping.slice(index + 1);
      const from = rest.map(newStart, -1);
      const to = rest.map(newEnd, 1);
      tr.doc.nodesBetween(Math.max(0, from - 1), Math.min(tr.doc.content.size, to + 1), (node, pos) => {
        if (!node.isTextblock) return true;
        touched.set(pos, node);
        return false;
      });
    });
  });
  // Mark steps have empty maps: their range is read from the steps themselves.
  tr.steps.forEach((step, index) => {
    if (!(step instanceof AddMarkStep || step instanceof RemoveMarkStep)) return;
    const rest = tr.mapping.slice(index + 1);
    const from = rest.map(step.from, -1);
    const to = rest.map(step.to, 1);
    tr.doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isTextblock) return true;
      touched.set(pos, node);
      return false;
    });
  });
  // A page drawn or replaced whole is decorated in one pass, not block by block.
  if (touched.size > WHOLE_PAGE_BLOCKS) return allDecorations(tr.doc);
  for (const [pos, node] of touched) {
    next = next.remove(next.find(pos, pos + node.nodeSize));
    next = next.add(tr.doc, blockDecorations(node, pos));
  }
  return next;
}

const gapKey = new PluginKey<DecorationSet>("inlineCodeGap");
const WHOLE_PAGE_BLOCKS = 64;

export const InlineCodeGap = Extension.create({
  name: "inlineCodeGap",
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: gapKey,
        state: { init: (_config, state) => allDecorations(state.doc), apply: update },
        props: { decorations: (state) => gapKey.getState(state) },
      }),
    ];
  },
});
