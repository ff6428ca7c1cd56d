// The "Turn into" panel's groups and its keyboard choice.
import type { BlockType } from "../../turnIntoTypes";

export const TURN_INTO_GROUPS: readonly { label: string; types: readonly BlockType[] }[] = [
  { label: "Text", types: ["text", "h1", "h2", "h3"] },
  { label: "Lists", types: ["bullet", "numbered", "checklist"] },
  { label: "Blocks", types: ["quote", "callout", "code"] },
];

/** The slash item each type borrows its label and icon from. */
export const TURN_INTO_SLASH_TITLE: Record<BlockType, string> = {
  text: "Text", h1: "Heading 1", h2: "Heading 2", h3: "Heading 3", bullet: "Bullet list", numbered: "Numbered list",
  checklist: "Checklist", quote: "Quote", callout: "Callout", code: "Code block",
};

export function nextKeyboardType(
  current: BlockType | null,
  key: string,
  allowed: ReadonlySet<BlockType>,
  selectionType: string | null,
): BlockType | null {
  const order = TURN_INTO_GROUPS.flatMap((group) => group.types).filter((type) => allowed.has(type));
  if (order.length === 0) return null;
  if (current === null || !allowed.has(current)) {
    return selectionType && allowed.has(selectionType as BlockType) ? (selectionType as BlockType) : order[0]!;
  }
  if (key === "ArrowRight" || key === "ArrowLeft") {
    const at = order.indexOf(current);
    const step = key === "ArrowRight" ? 1 : -1;
    return order[(at + step + order.length) % order.length]!;
  }
  if (key === "ArrowDown" || key === "ArrowUp") {
    const group = TURN_INTO_GROUPS.findIndex((g) => g.types.includes(current));
    const column = TURN_INTO_GROUPS[group]!.types.indexOf(current);
    const step = key === "ArrowDown" ? 1 : -1;
    for (let g = group + step; g >= 0 && g < TURN_INTO_GROUPS.length; g += step) {
      const candidates = TURN_INTO_GROUPS[g]!.types
        .map((type, index) => ({ type, distance: Math.abs(index - column) }))
        .filter(({ type }) => allowed.has(type));
      if (candidates.length === 0) continue;
      // The first of equally near columns wins.
      return candidates.reduce((best, next) => (next.distance < best.distance ? next : best)).type;
    }
    return current;
  }
  return current;
}
