// Every cloud track registers how it forgets its state; the session runs them all on sign-out.
import { errorText } from "../shell";

const teardowns = new Map<string, () => void>();

export function registerTeardown(name: string, teardown: () => void): void {
  teardowns.set(name, teardown);
}

export function tearDownTracks(): void {
  for (const [name, teardown] of teardowns) {
    try {
      teardown();
    } catch (error) {
      console.warn(`[auth] tearing down ${name} failed:`, errorText(error));
    }
  }
}

export function forgetTeardownsForTests(): void {
  teardowns.clear();
}
