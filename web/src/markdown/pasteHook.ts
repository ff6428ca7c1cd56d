// What happens when content enters the page from outside: the program's own pastes first, then its
// own copied pages, picture files, Markdown text, and last the editor's ordinary paste, whose tables
// keep their column widths. Every pasted slice has its pictures moved into this page and its web
// pictures marked for download.
import type { Editor } from "@tiptap/core";
import { Plugin, PluginKey, TextSelection, type SelectionBookmark, type Transaction } from "@tiptap/pm/state";
import { Slice, type ResolvedPos } from "@tiptap/pm/model";
import type { EditorView } from "@tiptap/pm/view";
import { ySyncPluginKey } from "@tiptap/y-tiptap";
import { NUVEL_CLIPBOARD_TYPE, nuvelFlavourFrom } from "../editor/blockIds";
import { landsAsBlocks, looksLikeMarkdown, markdownToConvert, markWebPictures, pasteOwnBlocks, pasteOwnHtml, pasteSpot, takeOwnPaste, type PasteMode } from "./paste";
import { CellSelection } from "@tiptap/pm/tables";
import { copyImagesInto } from "../pictures/cache";
import { insertPictures } from "../pictures/insert";
import { imageFilesFrom } from "../pictures/pipeline";
import { recordOwnDownloads, repointPastedImages } from "../pictures/refs";
import { remoteImages } from "../pictures/remote";
import { errorText } from "../shell/errors";
import { useVault } from "../vault/vault";
import { editorContentWidth, fitPastedTableWidths } from "./tableWidths";
import { treatWebHtml } from "./webHtml";
import { convertOffThread, type Converted } from "./pasteWorkerClient";

/** The download of a page's pasted web pictures; one per page shown. */
export interface RemotePictures {
  resume(): void;
  dispose(): void;
}

export interface PasteSurroundings {
  workspaceDir(): string | null;
  remotePictures(editor: () => Editor | null, pageId: string): RemotePictures;
}

const standIn: PasteSurroundings = {
  workspaceDir: () => useVault.getState().workspaceDir,
  remotePictures: remoteImages,
};
let surroundings = standIn;
export function setPasteSurroundings(next: Partial<PasteSurroundings> | null): void {
  surroundings = { ...standIn, ...(next ?? {}) };
}
export const pasteSurroundings = (): PasteSurroundings => surroundings;

/** Every "base" element goes: a pasted one would change where the page's links point. */
export function guardPastedHtml(html: string): string {
  if (!/<base[\s>/]/i.test(html)) return html;
  const template = document.createElement("template");
  template.innerHTML = html;
  for (const base of template.content.querySelectorAll("base")) base.remove();
  return template.innerHTML;
}

export interface PasteHookOptions {
  pageId: string;
  editor(): Editor | null;
  /** Resumes the page's web-picture downloads. */
  resumeDownloads(): void;
}

type Converter = typeof import("./pasteConvert");
let converter: Converter | null = null;
let converterLoading: Promise<Converter> | null = null;

/** Loads the Markdown converter; the start asks for it once the first page is up, a paste sooner. */
export function loadPasteConverter(): Promise<Converter> {
  converterLoading ??= import("./pasteConvert").then(
    (module) => (converter = module),
    (error: unknown) => {
      converterLoading = null;
      throw error;
    },
  );
  return converterLoading;
}

// A Markdown paste that comes before the converter waits for it in the plugin's state: its place
// follows every change made meanwhile (typing goes after it, as it would have), and a selection the
// user moved in the meantime is put back once it lands.
interface WaitingPaste {
  paste: { text: string; mode: PasteMode };
  /** The caret it came at, or the selection it replaces. */
  at: number | null;
  replaces: SelectionBookmark | null;
}
interface HookState {
  waiting: WaitingPaste[];
  /** The user's selection while waiting pastes land. */
  keep: SelectionBookmark | null;
}
type HookMeta = { wait: WaitingPaste } | { take: true } | { keep: SelectionBookmark | null };

function mapState(state: HookState, tr: Transaction): HookState {
  if (!tr.docChanged) return state;
  return {
    waiting: state.waiting.map((waiting) => ({
      ...waiting,
      at: waiting.at === null ? null : tr.mapping.map(waiting.at, -1),
      replaces: waiting.replaces?.map(tr.mapping) ?? null,
    })),
    keep: state.keep?.map(tr.mapping) ?? null,
  };
}

export const pasteHookKey = new PluginKey<HookState>("nuvelPaste");

/** From this length on, pasted Markdown is converted off the page's thread while the page stays live. */
export const LONG_PASTE_CHARS = 20_000;

// Long pastes being converted off the page's thread, and the HTML each came back as (null: the
// page converts it). Keyed by the paste, which stays the same object while its place is mapped.
const converting = new WeakSet<WaitingPaste["paste"]>();
const converted = new WeakMap<WaitingPaste["paste"], Converted | null>();
const PASTING_ATTRIBUTE = "data-pasting";

/** Shows on the page's frame, while long pastes are waiting, that the page is working on them. */
function showPasting(view: EditorView, on: boolean): void {
  const frame = view.dom.parentElement;
  if (!frame) return;
  if (on) frame.setAttribute(PASTING_ATTRIBUTE, "");
  else frame.removeAttribute(PASTING_ATTRIBUTE);
  frame.setAttribute("aria-busy", on ? "true" : "false");
}

function waitForConverter(view: EditorView, paste: WaitingPaste["paste"], options: PasteHookOptions): void {
  const selection = view.state.selection;
  const wait: WaitingPaste = { paste, at: selection.empty ? selection.from : null, replaces: selection.empty ? null : selection.getBookmark() };
  view.dispatch(view.state.tr.setMeta(pasteHookKey, { wait } satisfies HookMeta));
  let ready = loadPasteConverter();
  if (isLongPaste(paste)) {
    showPasting(view, true);
    converting.add(paste);
    // Blocks that land as they are come as the editor's JSON: the page has no HTML to read.
    const offThread = convertOffThread(paste.text, landsAsBlocks(view.state)).then((answer) => {
      converting.delete(paste);
      converted.set(paste, answer);
    });
    ready = Promise.all([ready, offThread]).then(([loaded]) => loaded);
  }
  ready.then(
    (loaded) => landWaiting(view, options, loaded),
    (error) => {
      console.warn("Markdown paste: the converter did not load; pasting the text", errorText(error));
      converting.delete(paste);
      landWaiting(view, options, null);
    },
  );
}

const isLongPaste = (paste: WaitingPaste["paste"]) => paste.mode === "blocks" && paste.text.length >= LONG_PASTE_CHARS;

/**
 * Whether the editor's own reading of pasted text can be left out: long Markdown that the paste
 * handler converts itself, as `markdownToConvert` and `isLongPaste` will find it. Reading it as
 * lines of text first would cost the page's thread about as much as landing it.
 */
function convertsLongText(view: EditorView, text: string, plain: boolean, $context: ResolvedPos): boolean {
  if (plain || text.length < LONG_PASTE_CHARS || view.state.selection instanceof CellSelection) return false;
  if (!$context.sameParent(view.state.selection.$from) || pasteSpot(view.state) !== "text") return false;
  return looksLikeMarkdown(text);
}

/** Lands one paste; answers whether it brought pictures. */
function landPaste(view: EditorView, paste: WaitingPaste["paste"], loaded: Converter): boolean {
  const answer = converted.get(paste);
  converted.delete(paste);
  if (answer?.json && landsAsBlocks(view.state)) {
    pasteOwnBlocks(view, answer.json);
    return false;
  }
  const html = answer?.html;
  // Text that converts to no element at all takes the converter's own way (it may paste the text).
  if (html && /<[a-z]/i.test(html)) {
    pasteOwnHtml(view, html);
    return false;
  }
  return loaded.pasteMarkdown(view, paste);
}

/** Lands the waiting pastes in order, each where it came; without a converter as plain text. */
function landWaiting(view: EditorView, options: PasteHookOptions, loaded: Converter | null): void {
  if (view.isDestroyed || (pasteHookKey.getState(view.state)?.waiting.length ?? 0) === 0) return;
  // Pastes land in the order they came: a later one waits for an earlier one still converting.
  if (loaded && pasteHookKey.getState(view.state)!.waiting.some((waiting) => converting.has(waiting.paste))) return;
  const user = view.state.selection;
  const first = pasteHookKey.getState(view.state)!.waiting[0]!;
  const untouched = first.at !== null ? user.empty && user.from === first.at : first.replaces?.resolve(view.state.doc).eq(user) === true;
  view.dispatch(view.state.tr.setMeta(pasteHookKey, { keep: untouched ? null : user.getBookmark() } satisfies HookMeta));
  for (;;) {
    const next = pasteHookKey.getState(view.state)?.waiting[0];
    if (!next || view.isDestroyed) break;
    const tr = view.state.tr.setMeta(pasteHookKey, { take: true } satisfies HookMeta);
    const place = next.at !== null ? TextSelection.near(tr.doc.resolve(Math.min(next.at, tr.doc.content.size))) : next.replaces!.resolve(tr.doc);
    view.dispatch(tr.setSelection(place));
    if (loaded) {
      try {
        if (landPaste(view, next.paste, loaded)) options.resumeDownloads();
        continue;
      } catch (error) {
        console.warn("Markdown paste: conversion failed", errorText(error));
      }
    }
    view.pasteText(next.paste.text);
  }
  if (!view.isDestroyed) showPasting(view, false);
  const keep = pasteHookKey.getState(view.state)?.keep;
  if (keep && !view.isDestroyed) view.dispatch(view.state.tr.setSelection(keep.resolve(view.state.doc)).setMeta(pasteHookKey, { keep: null } satisfies HookMeta));
}

export function pasteHookPlugin(options: PasteHookOptions): Plugin {
  // While the program's own flavour is handed to the editor's paste, that inner paste must not be
  // taken for a new one.
  let pastingFlavour = false;
  // Text is read for a paste from this event on until the paste handler has it (a drop reads text too).
  let pasteEvent = false;
  // The text left unread for the paste handler; pasted as text should the handler not take it.
  let unread: string | null = null;

  const pasteFlavour = (view: EditorView, html: string, event: ClipboardEvent): boolean => {
    pastingFlavour = true;
    try {
      view.pasteHTML(html, event);
    } finally {
      pastingFlavour = false;
    }
    return true;
  };

  return new Plugin<HookState>({
    key: pasteHookKey,
    state: {
      init: () => ({ waiting: [], keep: null }),
      apply(tr, value) {
        const mapped = mapState(value, tr);
        const meta = tr.getMeta(pasteHookKey) as HookMeta | undefined;
        if (!meta) return mapped;
        if ("wait" in meta) return { ...mapped, waiting: [...mapped.waiting, meta.wait] };
        if ("take" in meta) return { ...mapped, waiting: mapped.waiting.slice(1) };
        return { ...mapped, keep: meta.keep };
      },
    },
    props: {
      handleDOMEvents: {
        paste() {
          pasteEvent = true;
          return false;
        },
        drop() {
          pasteEvent = false;
          return false;
        },
      },
      clipboardTextParser(text, $context, plain, view) {
        if (!pasteEvent || !convertsLongText(view, text, plain, $context)) return undefined as unknown as Slice;
        unread = text;
        return Slice.empty;
      },
      handlePaste(view, event, slice) {
        pasteEvent = false;
        const skipped = unread;
        unread = null;
        if (takeOwnPaste(view, slice)) return true;
        if (pastingFlavour) return false;
        const data = event.clipboardData;
        const flavour = data?.types.includes(NUVEL_CLIPBOARD_TYPE) ? nuvelFlavourFrom(data) : null;
        if (flavour && pasteSpot(view.state) !== "code") return pasteFlavour(view, flavour, event);
        // Inside code a copied page comes in as its plain text, not as its pictures.
        const files = flavour ? [] : imageFilesFrom(data);
        if (files.length > 0) {
          void insertPictures(options.editor(), files);
          return true;
        }
        const markdown = markdownToConvert(data, view.state);
        if (!markdown) {
          if (skipped === null) return false;
          view.pasteText(skipped);
          return true;
        }
        if (!converter || isLongPaste(markdown)) {
          waitForConverter(view, markdown, options);
          return true;
        }
        try {
          if (converter.pasteMarkdown(view, markdown)) options.resumeDownloads();
          return true;
        } catch (error) {
          console.warn("Markdown paste: conversion failed", errorText(error));
          return false;
        }
      },
      transformPastedHTML: (html, view) => {
        const treated = treatWebHtml(guardPastedHtml(html));
        // Inline pictures follow the pasted text, stored and checked as picture files are.
        if (treated.pictures.length > 0) setTimeout(() => void insertPictures(options.editor(), treated.pictures), 0);
        if (treated.unreadable > 0) {
          useVault.getState().showToast({ title: "Picture not added", description: "A pasted picture couldn’t be read.", status: "error" });
        }
        return fitPastedTableWidths(treated.html, editorContentWidth(view.dom));
      },
      transformPasted(pasted: Slice) {
        // Both steps below rebuild the whole slice; a long paste mostly has no picture to change.
        if (!holdsPicture(pasted)) return pasted;
        const moved = repointPastedImages(pasted, options.pageId);
        const workspaceDir = surroundings.workspaceDir();
        if (moved.copies.length > 0 && workspaceDir) {
          void copyImagesInto(workspaceDir, moved.copies, { localOnly: true }).catch((error) => console.warn("pasted pictures: copy failed", errorText(error)));
        }
        const marked = markWebPictures(moved.slice);
        if (marked.urls.length > 0) {
          void recordOwnDownloads(options.pageId, marked.urls)
            .catch((error) => console.warn("pasted pictures: downloads not recorded", errorText(error)))
            .then(() => options.resumeDownloads());
        }
        return marked.slice;
      },
      handleDrop(view, event) {
        const files = imageFilesFrom(event.dataTransfer);
        if (files.length === 0) return false;
        event.preventDefault();
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
        void insertPictures(options.editor(), files, at?.pos);
        return true;
      },
    },
  });
}

function holdsPicture(slice: Slice): boolean {
  let found = false;
  slice.content.descendants((node) => {
    if (node.type.name === "image") found = true;
    return !found;
  });
  return found;
}

/** Whether a transaction is an undo or redo that came through the collaborative binding. */
export function isBindingUndoRedo(meta: unknown): boolean {
  return typeof meta === "object" && meta !== null && (meta as { isUndoRedoOperation?: unknown }).isUndoRedoOperation === true;
}
export { ySyncPluginKey };
