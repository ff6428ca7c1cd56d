// Marks on the page's performance timeline for each step of opening a page, so a benchmark can
// say where the time between the click and an editable page goes. Only the latest opening's are kept.

/**
 * clicked: the page was chosen; read: its bytes arrived; applied: its Yjs document holds them;
 * view: the editor's view exists (still empty); drawing: the draw step starts; converted: the
 * binding built the editor's document; drawn: the view shows it (laid out where the view measured).
 */
export type OpenStep = "clicked" | "read" | "applied" | "view" | "drawing" | "converted" | "drawn";

const PREFIX = "nuvel-open:";
/** The mark of a page shown: what waits for the first page watches for it. */
export const OPEN_DRAWN_MARK = `${PREFIX}drawn`;
const STEPS: readonly OpenStep[] = ["clicked", "read", "applied", "view", "drawing", "converted", "drawn"];
const timeline = typeof performance !== "undefined" && typeof performance.mark === "function" ? performance : null;

export function markOpen(step: OpenStep): void {
  if (!timeline) return;
  if (step === "clicked") for (const name of STEPS) timeline.clearMarks(PREFIX + name);
  timeline.mark(PREFIX + step);
}
