// What no first page needs (the import screens, the Markdown paste's converter, the cards) loads
// once the start has settled: the first page drawn, or a moment after the start when no page is
// (another screen, an empty workspace). An action that needs one sooner loads it itself.
import { useStartSettled } from "../frame/startSettled";
import { OPEN_DRAWN_MARK } from "../vault/openMarks";
import { afterPaint } from "../vault/updateLog";

export const SETTLE_WITHOUT_A_PAGE_MS = 2500;
const SETTLED_MARK = "nuvel-start:settled";

let watching = false;

/** Watches for the settled start once; `loads` run then, one after another. */
export function settleStart(loads: (() => Promise<unknown>)[]): void {
  if (watching) return;
  watching = true;
  let observer: PerformanceObserver | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const settle = () => {
    observer?.disconnect();
    if (timer !== null) clearTimeout(timer);
    if (useStartSettled.getState().settled) return;
    // After the frame that shows the page, so nothing loaded here delays it.
    afterPaint(() => {
      // The start's end on the page's timeline: after the first page's frame, or the moment above.
      performance.mark(SETTLED_MARK);
      useStartSettled.setState({ settled: true });
      void loads.reduce<Promise<unknown>>((before, load) => before.then(load).catch((error) => console.warn("[startup] a later module did not load:", error)), Promise.resolve());
    });
  };
  timer = setTimeout(settle, SETTLE_WITHOUT_A_PAGE_MS);
  if (typeof PerformanceObserver === "undefined") return;
  observer = new PerformanceObserver((list) => {
    if (list.getEntries().some((entry) => entry.name === OPEN_DRAWN_MARK)) settle();
  });
  observer.observe({ type: "mark", buffered: true });
}
