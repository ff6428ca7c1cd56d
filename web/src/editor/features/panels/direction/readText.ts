// Which way a run of text reads, from its first strong character. The tables are sorted so a
// lookup halves its way through them.
import type { Node as PMNode } from "@tiptap/pm/model";

export type Direction = "rtl" | "ltr";
export type CharClass = "ltr-digit" | "rtl-digit" | "rtl" | "none" | "ltr";
export type Reading = { kind: "letters"; direction: Direction } | { kind: "digits"; direction: Direction } | { kind: "none" };

type Ranges = readonly (readonly [number, number])[];

export const RIGHT_TO_LEFT: Ranges = [
  [0x05be, 0x05be], [0x05c0, 0x05c0], [0x05c3, 0x05c3], [0x05c6, 0x05c6], [0x05d0, 0x05f4], [0x0608, 0x0608],
  [0x060b, 0x060b], [0x060d, 0x060d], [0x061b, 0x064a], [0x066d, 0x066f], [0x0671, 0x06d5], [0x06e5, 0x06e6],
  [0x06ee, 0x06ef], [0x06fa, 0x08ff], [0x200f, 0x200f], [0xfb1d, 0xfd3d], [0xfd50, 0xfdfc], [0xfe70, 0xfefc],
  [0x10800, 0x10fff], [0x1e800, 0x1efff],
];

export const NO_DIRECTION: Ranges = [
  [0x0009, 0x000d], [0x0020, 0x002f], [0x003a, 0x0040], [0x005b, 0x0060], [0x007b, 0x007e], [0x00a0, 0x00a9],
  [0x00ab, 0x00b4], [0x00b6, 0x00b9], [0x00bb, 0x00bf], [0x00d7, 0x00d7], [0x00f7, 0x00f7], [0x0300, 0x036f],
  [0x0600, 0x0607], [0x0609, 0x060a], [0x060c, 0x060c], [0x060e, 0x061a], [0x064b, 0x065f], [0x066a, 0x066c],
  [0x0670, 0x0670], [0x06d6, 0x06e4], [0x06e7, 0x06ed], [0x2000, 0x200d], [0x2010, 0x2029], [0x202f, 0x205f],
  [0x2060, 0x2060], [0x2070, 0x2070], [0x2074, 0x207e], [0x2080, 0x208e], [0x20a0, 0x20cf], [0x20d0, 0x20f0],
  [0x2116, 0x2116], [0x2122, 0x2122], [0x2150, 0x215f], [0x2190, 0x2335], [0x237b, 0x2394], [0x2396, 0x2426],
  [0x2460, 0x249b], [0x24ea, 0x26ab], [0x26ad, 0x27ff], [0x2900, 0x2bff], [0x3000, 0x3003], [0x3008, 0x3020],
  [0xfd3e, 0xfd3f], [0xfe00, 0xfe0f], [0xfeff, 0xfeff], [0x1f000, 0x1f0ff], [0x1f300, 0x1f8ff], [0x1f900, 0x1faff],
  [0xe0020, 0xe007f],
];

export function inRanges(ranges: Ranges, code: number): boolean {
  let low = 0;
  let high = ranges.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const [from, to] = ranges[middle]!;
    if (code < from) high = middle - 1;
    else if (code > to) low = middle + 1;
    else return true;
  }
  return false;
}

export function readText(code: number): CharClass {
  if (code >= 0x30 && code <= 0x39) return "ltr-digit";
  if ((code >= 0x06f0 && code <= 0x06f9) || (code >= 0x0660 && code <= 0x0669)) return "rtl-digit";
  if (inRanges(RIGHT_TO_LEFT, code)) return "rtl";
  if (inRanges(NO_DIRECTION, code)) return "none";
  return "ltr";
}

const NONE: Reading = { kind: "none" };

/** Scans text for its first letter, remembering the first digit on the way; `digit` carries one in from earlier text. */
function scan(text: string, digit: Direction | null): { letter: Direction | null; digit: Direction | null } {
  for (const char of text) {
    const kind = readText(char.codePointAt(0)!);
    if (kind === "rtl" || kind === "ltr") return { letter: kind, digit };
    if (digit === null && kind !== "none") digit = kind === "rtl-digit" ? "rtl" : "ltr";
  }
  return { letter: null, digit };
}

export function readDirection(text: string): Reading {
  const { letter, digit } = scan(text, null);
  if (letter) return { kind: "letters", direction: letter };
  return digit ? { kind: "digits", direction: digit } : NONE;
}

export function readBlockDirection(block: PMNode): Reading {
  let digit: Direction | null = null;
  for (let index = 0; index < block.childCount; index++) {
    const child = block.child(index);
    if (!child.isText) continue;
    const found = scan(child.text!, digit);
    if (found.letter) return { kind: "letters", direction: found.letter };
    digit = found.digit;
  }
  return digit ? { kind: "digits", direction: digit } : NONE;
}

/** Whether the text's first letter reads right to left. */
export const startsRightToLeft = (text: string): boolean => {
  const reading = readDirection(text);
  return reading.kind === "letters" && reading.direction === "rtl";
};
