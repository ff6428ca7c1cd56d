// Everything the page still has to write: registered flushes (an editor's pending content)
// and writes that failed and wait to be tried again.

export type Flush = () => Promise<void>;

const flushes = new Set<Flush>();
const failedWrites = new Map<string, Flush>();

/** Registers a flush; the returned function removes it. */
export function registerFlush(flush: Flush): () => void {
  flushes.add(flush);
  return () => flushes.delete(flush);
}

/** Keeps a failed write under `key` (a newer one replaces it) until a flush succeeds. */
export function keepFailedWrite(key: string, write: Flush): void {
  failedWrites.set(key, write);
}

/** Runs every flush and every kept write; fails with the first failure, keeping what failed. */
export async function flushPending(): Promise<void> {
  let firstError: unknown = null;
  let failed = false;
  for (const flush of [...flushes]) {
    try {
      await flush();
    } catch (error) {
      if (!failed) firstError = error;
      failed = true;
    }
  }
  for (const [key, write] of [...failedWrites]) {
    try {
      await write();
      if (failedWrites.get(key) === write) failedWrites.delete(key);
    } catch (error) {
      if (!failed) firstError = error;
      failed = true;
    }
  }
  if (failed) throw firstError;
}

export function startFlushingEverything(): void {
  void flushPending().catch(() => {});
}
