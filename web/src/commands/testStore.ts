// Tests only: the store's meta table kept in a map behind a fake back end. The test keeps the map
// and may replace it between calls.
import type { FakeBackend } from "../shell/fakeBackend";

/** `meta_get` and `meta_set` on the map `meta()` answers at each call. */
export function serveMeta(backend: FakeBackend, meta: () => Map<string, string>): FakeBackend {
  return backend
    .handle("meta_get", ({ args }) => meta().get(args!.key as string) ?? null)
    .handle("meta_set", ({ args }) => void meta().set(args!.key as string, args!.value as string));
}
