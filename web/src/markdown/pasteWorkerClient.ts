// The page side of the paste worker, started by the first long paste. Any failure answers null:
// the page then converts the paste itself.
import type { PasteAnswer } from "./pasteWorker";

export type Converted = Omit<PasteAnswer, "id">;

let worker: Worker | null | undefined;
const waiting = new Map<number, (answer: Converted | null) => void>();
let nextId = 1;

function answerAll(): void {
  const all = [...waiting.values()];
  waiting.clear();
  for (const resolve of all) resolve(null);
}

function start(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker !== "function") return (worker = null);
  try {
    worker = new Worker(new URL("./pasteWorker.ts", import.meta.url), { type: "module", name: "nuvel-paste" });
  } catch (error) {
    console.warn("paste worker: cannot start; converting on the page", error);
    worker = null;
    return null;
  }
  worker.addEventListener("message", (event: MessageEvent<PasteAnswer>) => {
    const resolve = waiting.get(event.data.id);
    waiting.delete(event.data.id);
    resolve?.(event.data);
  });
  worker.addEventListener("error", (event) => {
    console.warn("paste worker failed; converting on the page", event.message);
    worker?.terminate();
    worker = null;
    answerAll();
  });
  return worker;
}

/**
 * Markdown pasted as blocks, converted off the page's thread: as editor HTML, or where `json`
 * allows it as the editor's JSON; null where the page must convert it.
 */
export function convertOffThread(text: string, json = false): Promise<Converted | null> {
  const running = start();
  if (!running) return Promise.resolve(null);
  return new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    running.postMessage({ id, text, json });
  });
}
