// A backup note's conversion, the costly part of its import, done in slices so that the window
// keeps drawing and answering through a long import.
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

/** Work done between two turns of the event loop, so a frame is drawn and a key handled between. */
const SLICE_MS = 12;

// A timer set from a timer's callback waits at least 4 ms, a third of a slice; one set from a
// message's does not. So turns alternate: a timer (which lets every other task through), then a message.
let turns: MessageChannel | null = null;
const waitingTurn: (() => void)[] = [];
function nextTurn(run: () => void, byMessage: boolean): void {
  if (!byMessage || typeof MessageChannel !== "function") {
    setTimeout(run, 0);
    return;
  }
  if (!turns) {
    turns = new MessageChannel();
    turns.port1.onmessage = () => waitingTurn.shift()?.();
    // Outside a page (tests) a listening port would keep the process alive.
    (turns.port1 as { unref?: () => void }).unref?.();
  }
  waitingTurn.push(run);
  turns.port2.postMessage(null);
}

/**
 * Converts notes on the page in short slices, in the order asked: between slices the window draws
 * and answers. (Workers were tried: in the web view a worker converts a note at half the page's
 * speed, and several together slower still.)
 */
export class NoteConverter {
  private queue: { note: NoteInput; resolve: (converted: ConvertedNote) => void; reject: (error: unknown) => void }[] = [];
  private scheduled = false;
  /** Whether the last turn came by message, so that the next comes by timer. */
  private lastByMessage = false;
  private closed = false;

  constructor(private readonly linkMap: Map<string, string>) {}

  convert(note: NoteInput): Promise<ConvertedNote> {
    if (this.closed) return Promise.reject(new Error("the import was closed"));
    return new Promise((resolve, reject) => {
      this.queue.push({ note, resolve, reject });
      this.schedule();
    });
  }

  close(): void {
    this.closed = true;
    const open = this.queue.splice(0);
    for (const entry of open) entry.reject(new Error("the import was closed"));
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    const byMessage = !this.lastByMessage;
    nextTurn(() => {
      this.lastByMessage = byMessage;
      this.run();
    }, byMessage);
  }

  private run(): void {
    this.scheduled = false;
    const until = performance.now() + SLICE_MS;
    while (this.queue.length > 0 && performance.now() < until) {
      const { note, resolve, reject } = this.queue.shift()!;
      try {
        resolve(convertNote(note, this.linkMap));
      } catch (error) {
        reject(error);
      }
    }
    if (this.queue.length > 0) this.schedule();
  }
}
