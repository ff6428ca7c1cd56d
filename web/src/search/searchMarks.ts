// Marks on the page's performance timeline for each step of a dialog search, so a benchmark can
// say where the time between a keystroke and the first row goes. Only the latest search's are kept.

export type SearchStep = "debounced" | "folded" | "fetched" | "answered" | "ordered" | "drawn";

const PREFIX = "nuvel-search:";
const STEPS: readonly SearchStep[] = ["debounced", "folded", "fetched", "answered", "ordered", "drawn"];
const timeline = typeof performance !== "undefined" && typeof performance.mark === "function" ? performance : null;

export function markSearch(step: SearchStep): void {
  if (!timeline) return;
  if (step === "debounced") for (const name of STEPS) timeline.clearMarks(PREFIX + name);
  timeline.mark(PREFIX + step);
}
