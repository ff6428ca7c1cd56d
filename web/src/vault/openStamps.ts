// When each page was last opened: the recency that the cache drops pages by. Stamps wait for
// the next paint so that they never delay the page, and a flush (quit, workspace switch) writes
// what is still queued.
import { docsTouchOpened } from "../commands";
import { registerFlush, trackSave } from "./saveRegistry";

export const STAMP_LATEST_MS = 1000;

const queued = new Set<string>();
let timer: ReturnType<typeof setTimeout> | null = null;
let unregister: (() => void) | null = null;

function writeQueued(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  unregister?.();
  unregister = null;
  const ids = [...queued];
  queued.clear();
  for (const id of ids) void trackSave(`opened:${id}`, () => docsTouchOpened(id), { bestEffort: true });
}

export function stampOpened(id: string): void {
  queued.add(id);
  if (unregister) return;
  unregister = registerFlush(writeQueued);
  timer = setTimeout(writeQueued, STAMP_LATEST_MS);
  if (typeof requestAnimationFrame === "function") {
    requestAnimationFrame(() => setTimeout(() => queued.size && writeQueued(), 0));
  }
}
