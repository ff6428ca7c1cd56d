// When this computer made each page's details (title, icon, place), kept until a push carries them.
// The clock never runs behind what the cloud has shown this computer, so of two edits made apart
// the cloud keeps the later one, whatever order the computers come back in.
import { getMeta, setMeta } from "../commands/store";

const KEY = "cloud.details-made";

let seen = 0;
let last = 0;
const made = new Map<string, number>();
let loading: Promise<void> | null = null;
let keeping = false;

function load(): Promise<void> {
  loading ??= getMeta(KEY)
    .then((text) => {
      if (!text) return;
      const kept = JSON.parse(text) as { seen?: unknown; made?: unknown };
      if (typeof kept.seen === "number" && kept.seen > seen) seen = kept.seen;
      if (Array.isArray(kept.made)) {
        for (const pair of kept.made as unknown[]) {
          if (!Array.isArray(pair) || typeof pair[0] !== "string" || typeof pair[1] !== "number") continue;
          // A time stamped since start is newer than the kept one.
          if (!made.has(pair[0])) made.set(pair[0], pair[1]);
        }
      }
    })
    .catch((error: unknown) => console.warn("[details clock] could not read the kept times:", error));
  return loading;
}

/** Written once per turn of the event loop, however many pages were stamped in it. */
function keep(): void {
  if (keeping) return;
  keeping = true;
  setTimeout(() => {
    keeping = false;
    void load()
      .then(() => setMeta(KEY, JSON.stringify({ seen, made: [...made] })))
      .catch((error: unknown) => console.warn("[details clock] could not keep the times:", error));
  }, 0);
}

/** A time the cloud showed (a row's change or details time): the clock never stamps at or before it. */
export function noteCloudTime(ms: number | null | undefined): void {
  if (typeof ms === "number" && Number.isFinite(ms) && ms > seen) seen = ms;
}

export function nextStamp(now: number = Date.now()): number {
  last = Math.max(now, seen + 1, last + 1);
  return last;
}

/** The page's details were changed here just now. */
export function stampDetails(id: string): number {
  const at = nextStamp();
  made.set(id, at);
  keep();
  return at;
}

/** When the page's details still owed were made here; null when no time was kept for them. */
export async function detailsMadeAt(id: string): Promise<number | null> {
  await load();
  return made.get(id) ?? null;
}

/** The cloud has the details made at `at` (or later ones): the time is no longer needed. */
export function detailsSettled(id: string, at: number | null): void {
  if (at === null || made.get(id) !== at) return;
  made.delete(id);
  keep();
}

/** Signed out or another account: times made for the old one mean nothing. Tests use it too. */
export function resetDetailsClock(): void {
  seen = 0;
  last = 0;
  made.clear();
  loading = null;
}
