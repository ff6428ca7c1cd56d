// The page's outline: its level 1 to 3 headings, and which of them to show around the current one.
import type { Node as PMNode } from "@tiptap/pm/model";
import { AttrStep, type Transform } from "@tiptap/pm/transform";

export const OUTLINE_MIN_HEADINGS = 3;
export const OUTLINE_MAX_LINES = 10;
export const READING_LINE = 30;
/** How far below the view a heading still counts as shown at the end of the page. */
export const END_SLACK = 2;
export const SHOWN_ON_OPEN_MS = 3_000;
export const SHOWN_AFTER_STILL_MS = 2_000;

export interface OutlineHeading {
  level: number;
  text: string;
  position: number;
}

const isOutlineLevel = (node: PMNode) => node.type.name === "heading" && [1, 2, 3].includes(node.attrs.level as number);

export function readOutline(doc: PMNode): OutlineHeading[] {
  const headings: OutlineHeading[] = [];
  doc.descendants((node, position) => {
    if (node.isTextblock) {
      const text = node.textContent.trim();
      if (isOutlineLevel(node) && text) headings.push({ level: node.attrs.level as number, text, position });
      return false;
    }
    return true;
  });
  return headings;
}

export function sameOutline(a: readonly OutlineHeading[], b: readonly OutlineHeading[]): boolean {
  return a.length === b.length && a.every((heading, index) => heading.level === b[index]!.level && heading.text === b[index]!.text && heading.position === b[index]!.position);
}

function touchesHeading(doc: PMNode, from: number, to: number): boolean {
  let found = false;
  const start = Math.max(0, Math.min(from, doc.content.size));
  const end = Math.max(start, Math.min(to, doc.content.size));
  doc.nodesBetween(start, end === start ? Math.min(doc.content.size, end + 1) : end, (node) => {
    if (found) return false;
    if (node.type.name === "heading") found = true;
    return !found && !node.isTextblock;
  });
  return found;
}

/** Whether a transaction may have changed the outline: some step touches a heading before or after it. */
export function outlineMayHaveChanged(tr: Transform): boolean {
  if (!tr.docChanged) return false;
  return tr.steps.some((step, index) => {
    const before = tr.docs[index]!;
    const after = index + 1 < tr.docs.length ? tr.docs[index + 1]! : tr.doc;
    if (step instanceof AttrStep) return before.nodeAt(step.pos)?.type.name === "heading";
    let touched = false;
    step.getMap().forEach((oldStart, oldEnd, newStart, newEnd) => {
      touched ||= touchesHeading(before, oldStart, oldEnd) || touchesHeading(after, newStart, newEnd);
    });
    return touched;
  });
}

/** The headings shown in the edge stack: at most ten, starting four above the current one. */
export function outlineWindow(count: number, current: number): { start: number; end: number; moreAbove: boolean; moreBelow: boolean } {
  if (count <= OUTLINE_MAX_LINES) return { start: 0, end: count, moreAbove: false, moreBelow: false };
  const start = Math.min(Math.max(current - 4, 0), count - OUTLINE_MAX_LINES);
  const end = start + OUTLINE_MAX_LINES;
  return { start, end, moreAbove: start > 0, moreBelow: end < count };
}

/**
 * Where a heading's top must be above to be current: the reading line, or at the end of a
 * scrolled page the bottom of the view, so that the last headings can become current.
 */
export function readingLine(viewTop: number, viewBottom: number, endVisible: boolean, scrolled: boolean): number {
  return endVisible && scrolled ? viewBottom + END_SLACK : viewTop + ((viewBottom - viewTop) * READING_LINE) / 100;
}

/** The last of `count` headings, in page order, whose top is above `line`; -1 when none. */
export function lastHeadingAbove(count: number, top: (index: number) => number, line: number): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (top(middle) < line) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}
