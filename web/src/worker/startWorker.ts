// The page side of the document worker: requests posted by id, answers matched back by id.
import { inThread, type Bytes, type DocumentOperations, type WorkerAnswer, type WorkerRequest } from "./operations";
import type { SetAside } from "./compare";

/** What the page needs of a worker; tests hand in one that runs the operations directly. */
export interface WorkerPort {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: MessageEvent<WorkerAnswer>) => void): void;
  addEventListener(type: "error", listener: (event: ErrorEvent) => void): void;
}

export type WorkerFactory = () => WorkerPort;

const moduleWorker: WorkerFactory = () =>
  new Worker(new URL("./documentWorker.ts", import.meta.url), { type: "module", name: "nuvel-documents" });

// A view posted to a worker clones its whole buffer: rows that view one large reply go as copies.
const exact = (bytes: Bytes) =>
  bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
const exactOrNull = (bytes: Bytes | null) => (bytes ? exact(bytes) : null);

type Answered = Extract<WorkerAnswer, { ok: unknown }>;

type Waiting = { resolve: (answer: Answered) => void; reject: (error: Error) => void };

// Distributive, so that each request keeps its own fields.
type RequestFields<R> = R extends WorkerRequest ? Omit<R, "id"> : never;

/** The operations in a worker; on the page thread when the worker cannot be created. */
export function startWorker(create: WorkerFactory = moduleWorker): DocumentOperations {
  let worker: WorkerPort;
  try {
    worker = create();
  } catch (error) {
    console.warn("document worker: cannot start; working on the page thread", error);
    return inThread;
  }
  const waiting = new Map<number, Waiting>();
  let nextId = 1;

  worker.addEventListener("message", (event) => {
    const answer = event.data;
    const entry = waiting.get(answer.id);
    if (!entry) return;
    waiting.delete(answer.id);
    if ("error" in answer) entry.reject(new Error(answer.error));
    else entry.resolve(answer);
  });
  worker.addEventListener("error", (event) => {
    const error = new Error(event.message || "the document worker failed");
    const all = [...waiting.values()];
    waiting.clear();
    for (const entry of all) entry.reject(error);
  });

  const request = (fields: RequestFields<WorkerRequest>) =>
    new Promise<Answered>((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      worker.postMessage({ id, ...fields });
    });

  return {
    async merge(snapshot, rows, onSetAside) {
      const answer = await request({ op: "merge", snapshot: exactOrNull(snapshot), rows: rows.map(exact) });
      const setAside: SetAside[] = answer.setAside ?? [];
      if (setAside.length > 0) onSetAside?.(setAside);
      return answer.ok as Bytes;
    },
    fold: async (snapshot, rows, withText) => (await request({ op: "fold", snapshot: exactOrNull(snapshot), rows: rows.map(exact), withText })).ok as never,
    diff: async (base, next) => (await request({ op: "diff", base: exactOrNull(base), next: exact(next) })).ok as Bytes,
    text: async (state) => (await request({ op: "text", state: exact(state) })).ok as string,
    same: async (a, b) => (await request({ op: "same", a: exact(a), b: exact(b) })).ok as never,
    foldTexts: async (texts) => (await request({ op: "foldTexts", texts })).ok as string[],
  };
}
