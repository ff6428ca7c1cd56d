// Tells the cloud which pictures a page uses, from the updates the cloud-log sender uploaded, so
// the cloud keeps those pictures. Each hash is claimed once per user, page and run.
import * as Y from "yjs";
import type { RefsResult } from "./cloudRefs";
import { classify } from "./errors";
import { ulidToUuid } from "../vault/cloudIds";

export interface ClaimerTuning {
  retryMs: number;
  retryMaxMs: number;
  tries: number;
}

export const CLAIMER_TUNING: ClaimerTuning = { retryMs: 1_000, retryMaxMs: 60_000, tries: 8 };

export interface ClaimerDeps {
  claim(docUuid: string, hashes: readonly string[]): Promise<RefsResult>;
  user(): string | null;
  warn?(text: string): void;
  random?(): number;
}

const HASH = /^[0-9a-f]{64}$/;
const MARK = [0x68, 0x61, 0x73, 0x68];

function holdsMark(body: Uint8Array): boolean {
  outer: for (let at = 0; at + MARK.length <= body.length; at++) {
    for (let index = 0; index < MARK.length; index++) if (body[at + index] !== MARK[index]) continue outer;
    return true;
  }
  return false;
}

/** The picture hashes an update sets as "hash" attributes, without repeats. */
export function hashesInUpdate(body: Uint8Array): string[] {
  if (body.length === 0 || !holdsMark(body)) return [];
  let structs: ReturnType<typeof Y.decodeUpdate>["structs"];
  try {
    structs = Y.decodeUpdate(body).structs;
  } catch {
    return [];
  }
  const found = new Set<string>();
  for (const struct of structs) {
    if (!(struct instanceof Y.Item) || struct.parentSub !== "hash") continue;
    if (!(struct.content instanceof Y.ContentAny) && !(struct.content instanceof Y.ContentJSON)) continue;
    for (const value of struct.content.getContent()) if (typeof value === "string" && HASH.test(value)) found.add(value);
  }
  return [...found];
}

export function createPictureClaimer(deps: ClaimerDeps, overrides: Partial<ClaimerTuning> = {}) {
  const tuning = { ...CLAIMER_TUNING, ...overrides };
  const warn = deps.warn ?? ((text: string) => console.warn(text));
  const random = deps.random ?? Math.random;
  let claimed = new Map<string, Set<string>>();
  let waiting = new Map<string, Set<string>>();
  let underWay = new Set<string>();
  let timers = new Map<string, ReturnType<typeof setTimeout>>();
  let failures = new Map<string, number>();
  let generation = 0;

  const keyOf = (user: string, page: string) => `${user}\u0000${page}`;
  const setOf = (map: Map<string, Set<string>>, key: string) => {
    let set = map.get(key);
    if (!set) map.set(key, (set = new Set()));
    return set;
  };

  async function claim(user: string, page: string, gen: number): Promise<void> {
    const key = keyOf(user, page);
    const wait = waiting.get(key);
    if (underWay.has(key) || !wait || wait.size === 0) return;
    const batch = [...wait];
    underWay.add(key);
    let result: RefsResult;
    try {
      result = await deps.claim(ulidToUuid(page), batch);
    } catch (error) {
      result = { ok: false, message: error instanceof Error ? error.message : String(error) };
    }
    if (gen !== generation || deps.user() !== user) return;
    underWay.delete(key);
    const drop = () => batch.forEach((hash) => wait.delete(hash));
    if (result.ok) {
      drop();
      batch.forEach((hash) => setOf(claimed, key).add(hash));
      failures.delete(key);
    } else if (classify({ status: result.status }) === "permanent") {
      drop();
      failures.delete(key);
      warn(`[cloud-log] picture refs for ${page} skipped: ${result.message}`);
    } else {
      const count = (failures.get(key) ?? 0) + 1;
      if (count >= tuning.tries) {
        drop();
        failures.delete(key);
        warn(`[cloud-log] picture refs for ${page} left to the index: ${result.message}`);
      } else {
        failures.set(key, count);
        const delay = Math.min(tuning.retryMaxMs, tuning.retryMs * 2 ** (count - 1));
        timers.set(
          key,
          setTimeout(() => {
            timers.delete(key);
            void claim(user, page, gen);
          }, delay + random() * delay * 0.25),
        );
      }
    }
    if (gen === generation && wait.size > 0 && !timers.has(key) && !failures.has(key)) void claim(user, page, gen);
  }

  function sent(page: string, body: Uint8Array): void {
    const user = deps.user();
    if (!user) return;
    const hashes = hashesInUpdate(body);
    if (hashes.length === 0) return;
    const key = keyOf(user, page);
    const done = claimed.get(key);
    const fresh = hashes.filter((hash) => !done?.has(hash));
    if (fresh.length === 0) return;
    const wait = setOf(waiting, key);
    fresh.forEach((hash) => wait.add(hash));
    if (!timers.has(key)) void claim(user, page, generation);
  }

  function reset(): void {
    generation += 1;
    for (const timer of timers.values()) clearTimeout(timer);
    claimed = new Map();
    waiting = new Map();
    underWay = new Set();
    timers = new Map();
    failures = new Map();
  }

  return { sent, reset };
}

export type PictureClaimer = ReturnType<typeof createPictureClaimer>;
