// A backup note's conversion, the costly part of its import: in a few workers beside the page, so
// that the notes convert side by side and the window keeps drawing and answering.
import type { JSONContent } from "@tiptap/core";
import { jsonToYDocState, markdownExtensions, markdownToJson } from "./docState";
import { preserveSvgPictures } from "./format";
import { importedText, type ImportedText } from "./importedText";
import { demoteDocLinkHeadings, rewriteBody, stripLeadingH1, type RewriteResult } from "./sliteNotes";

export interface NoteInput {
  id: string;
  sourceFolderAbs: string;
  title: string;
  /** The note without its front matter. */
  body: string;
}

export interface ConvertedNote {
  rewritten: Omit<RewriteResult, "body">;
  /** The page as JSON while its pictures are still to be stored, which rewrites their nodes. */
  json: JSONContent | null;
  /** Without pictures to store: the page's state and search text, ready to write. */
  state: Uint8Array | null;
  text: ImportedText | null;
}

export function convertNote(note: NoteInput, linkMap: Map<string, string>): ConvertedNote {
  const { body, ...rewritten } = rewriteBody(stripLeadingH1(note.body), note, linkMap);
  const { json } = markdownToJson(demoteDocLinkHeadings(preserveSvgPictures(body)), null);
  if (rewritten.media.some((item) => item.kind === "image")) return { rewritten, json, state: null, text: null };
  return { rewritten, json: null, state: jsonToYDocState(json, markdownExtensions()), text: importedText(() => json, note.title) };
}

export type ConvertRequest = { id: number; links: [string, string][] } | { id: number; note: NoteInput };
export interface ConvertAnswer {
  id: number;
  converted: ConvertedNote | null;
}

// One worker keeps a core for the page and the back end's writes; more than four gain little.
const poolSize = () => {
  const cores = typeof navigator === "undefined" ? 2 : navigator.hardwareConcurrency || 2;
  return Math.max(1, Math.min(4, cores - 2));
};

/**
 * Converts notes in workers, in the order asked or not; a note a worker could not convert (or all,
 * when no worker starts) is converted on the page, so the answer is the same either way.
 */
export class NoteConverter {
  private workers: Worker[] = [];
  private waiting = new Map<number, { note: NoteInput; resolve: (converted: ConvertedNote) => void; reject: (error: unknown) => void }>();
  private nextId = 1;
  private turn = 0;

  constructor(private readonly linkMap: Map<string, string>) {
    if (typeof Worker !== "function") return;
    const links = [...linkMap];
    for (let n = poolSize(); n > 0; n--) {
      let worker: Worker;
      try {
        worker = new Worker(new URL("./importWorker.ts", import.meta.url), { type: "module", name: "nuvel-import" });
      } catch (error) {
        console.warn("import worker: cannot start; converting on the page", error);
        break;
      }
      worker.addEventListener("message", (event: MessageEvent<ConvertAnswer>) => this.answered(event.data.id, event.data.converted));
      worker.addEventListener("error", (event) => {
        console.warn("import worker failed; converting on the page", event.message);
        this.drop(worker);
      });
      worker.postMessage({ id: 0, links } satisfies ConvertRequest);
      this.workers.push(worker);
    }
  }

  convert(note: NoteInput): Promise<ConvertedNote> {
    const worker = this.workers[this.turn++ % Math.max(1, this.workers.length)];
    if (!worker) return new Promise((resolve) => resolve(convertNote(note, this.linkMap)));
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.waiting.set(id, { note, resolve, reject });
      worker.postMessage({ id, note } satisfies ConvertRequest);
    });
  }

  close(): void {
    for (const worker of this.workers) worker.terminate();
    this.workers = [];
    const open = [...this.waiting.values()];
    this.waiting.clear();
    for (const entry of open) entry.reject(new Error("the import was closed"));
  }

  private answered(id: number, converted: ConvertedNote | null): void {
    const entry = this.waiting.get(id);
    if (!entry) return;
    this.waiting.delete(id);
    if (converted) return entry.resolve(converted);
    try {
      entry.resolve(convertNote(entry.note, this.linkMap));
    } catch (error) {
      entry.reject(error);
    }
  }

  // A failed worker's requests cannot be told from the others': every open one is done on the page.
  private drop(worker: Worker): void {
    worker.terminate();
    this.workers = this.workers.filter((held) => held !== worker);
    this.answerOnPage();
  }

  private answerOnPage(): void {
    for (const id of [...this.waiting.keys()]) this.answered(id, null);
  }
}
