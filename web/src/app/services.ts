// The page's background services, started in a fixed order once the store is usable. Each
// belongs to a later piece of work (release notes, feedback, updates, the account session,
// the cloud, sharing); until it lands, its start is a named no-op here so the order stays
// in one place.
import { listen, type Unlisten } from "../shell";
import { takePendingOpenFiles } from "../commands";
import { errorText } from "../shell";

type Start = () => void | Promise<void>;
const noop: Start = () => {};

export const backgroundServices: [string, Start][] = [
  ["release notes", noop],
  ["getting-started checklist", noop],
  ["feedback refusal listener", noop],
  ["feedback outbox", noop],
  ["update requirement", noop],
  ["account session", noop],
  ["cloud live channel", noop],
  ["feature flags", noop],
  ["cloud log", noop],
  ["shared spaces", noop],
  ["plan limits", noop],
  ["release signal", noop],
];

let started = false;

/** Starts every service once per page load, without waiting for any. */
export function startBackgroundServices(): void {
  if (started) return;
  started = true;
  for (const [name, start] of backgroundServices) {
    Promise.resolve()
      .then(start)
      .catch((error) => console.warn(`[startup] ${name} did not start:`, errorText(error)));
  }
}

// ---- root effects that belong to later work

export function startUpdateChecks(): () => void {
  return () => {};
}

export function followKeyboardLanguage(): () => void {
  return () => {};
}

export function startScrollBarMarks(): () => void {
  const timers = new WeakMap<EventTarget, ReturnType<typeof setTimeout>>();
  const onScroll = (event: Event) => {
    const target = event.target;
    if (!(target instanceof HTMLElement)) return;
    target.setAttribute("data-scrolling", "");
    clearTimeout(timers.get(target));
    timers.set(target, setTimeout(() => target.removeAttribute("data-scrolling"), 900));
  };
  document.addEventListener("scroll", onScroll, true);
  return () => document.removeEventListener("scroll", onScroll, true);
}

/** Files opened with the app wait in the back end until the import of opened files takes them. */
export async function drainOpenFiles(): Promise<void> {
  try {
    const batches = await takePendingOpenFiles();
    const count = batches.reduce((sum, batch) => sum + batch.length, 0);
    if (count) console.info(`open-files: ${count} file(s) are waiting for the import`);
  } catch (error) {
    console.warn("open-files: could not take the opened files:", errorText(error));
  }
}

export function pasteAndMatchStyleIntoFocus(): void {}

export function selectAllInFocus(): void {
  const active = document.activeElement;
  if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) active.select();
}

export function listenAll(entries: [string, () => void][]): Unlisten {
  const offs = entries.map(([name, handler]) => listen(name, handler));
  return () => offs.forEach((off) => off());
}
