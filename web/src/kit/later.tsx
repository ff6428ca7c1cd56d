// Parts of the UI no first page shows (dialogs, menus, panels) live in chunks of their own, so the
// main script stays small. Each loads on first use, and every one is fetched once the start has
// settled, so opening one later shows it at once.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";
import { create } from "zustand";

/** Whether the start has settled: the first page drawn, or the start ended on another screen. */
export const useStartSettled = create<{ settled: boolean }>(() => ({ settled: false }));

const prefetches: (() => Promise<unknown>)[] = [];

/** Fetches every later part, one after another; run once the start has settled. */
export async function loadLaterParts(): Promise<void> {
  for (const load of prefetches) await load().catch((error: unknown) => console.warn("[startup] a later part did not load:", error));
}

/** A component from a chunk loaded on first use; `load` gives the component itself, `fallback`
 * what stands in its place while it loads. */
export function later<P extends object>(load: () => Promise<ComponentType<P>>, fallback: (props: P) => ReactNode = () => null): ComponentType<P> {
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  let loaded: ComponentType<P> | null = null;
  const once = () =>
    (loading ??= load().then((component) => {
      loaded = component;
      return { default: component };
    }));
  // A failed fetch is not kept, so an early fetch that failed does not stand for the first use.
  const retrying = () =>
    once().catch((error: unknown) => {
      loading = null;
      throw error;
    });
  prefetches.push(retrying);
  const Lazy = lazy(retrying);
  const Later = (props: P) => {
    // Once fetched, a part is drawn in the same frame it is asked for, as if it had been in the
    // main script; each mount keeps the way it started, so nothing is mounted twice.
    const [ready] = useState(() => loaded);
    if (ready) {
      const Ready = ready;
      return <Ready {...props} />;
    }
    return (
      <Suspense fallback={fallback(props)}>
        <Lazy {...props} />
      </Suspense>
    );
  };
  return Later;
}

/** Like `later`, for a part that is mounted from the start but idle at first (a host that waits
 * to be asked, a control that only shows when its feature is on): until the start has settled
 * it draws `fallback` and loads nothing. */
export function laterAfterStart<P extends object>(load: () => Promise<ComponentType<P>>, fallback: (props: P) => ReactNode = () => null): ComponentType<P> {
  const Later = later(load, fallback);
  const AfterStart = (props: P) => (useStartSettled((state) => state.settled) ? <Later {...props} /> : fallback(props));
  return AfterStart;
}
