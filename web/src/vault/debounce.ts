export interface Debounced<A extends unknown[]> {
  (...args: A): void;
  /** Runs a pending call now. */
  flush(): void;
  /** Drops a pending call. */
  cancel(): void;
  pending(): boolean;
}

/** Runs `run` with the latest arguments once no call came for `delayMs`. */
export function debounce<A extends unknown[]>(run: (...args: A) => void, delayMs: number): Debounced<A> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let latest: A | null = null;
  const fire = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const args = latest;
    latest = null;
    if (args) run(...args);
  };
  const debounced = (...args: A) => {
    latest = args;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(fire, delayMs);
  };
  debounced.flush = fire;
  debounced.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    latest = null;
  };
  debounced.pending = () => latest !== null;
  return debounced;
}
