// The editor's picture node: the stored attributes plus a view that shows the sealed file, keeps
// its space, and lets the caption be edited in place.
import { mergeAttributes } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { TextSelection } from "@tiptap/pm/state";
import type { NodeView, EditorView } from "@tiptap/pm/view";
import { decode as decodeBlurhash } from "blurhash";
import { SchemaImage } from "../editor/schema";
import { CAPTION_PLACEHOLDER, IMAGE_UNAVAILABLE_LABEL, hashOrNull, isPicturePath, managedPathOf, pictureAddress, placeholderSize, resolveDisplaySrc } from "./attrs";
import { imageCache } from "./cache";
import { LOCAL_ONLY_TOO_LARGE, TOO_LARGE_COPY } from "./syncLimit";

let reloadCounter = 0;

/** A request to the picture cache for missing bytes; the cache loads them and calls back by token. */
export interface BytesRequest {
  setNear(near: boolean): void;
  release(): void;
}
export type RequestBytes = (relPath: string, hash: string | null, near: boolean) => BytesRequest;

export interface NuvelImageOptions {
  requestBytes: RequestBytes | null;
}

/** Line breaks in a caption become one space: the caption is one line. */
export const captionText = (text: string): string => text.replace(/\s*[\r\n]+\s*/g, " ");

export const NuvelImage = SchemaImage.extend<NuvelImageOptions>({
  addOptions() {
    return { requestBytes: null };
  },
  addAttributes() {
    const parent = this.parent?.() ?? {};
    return {
      ...parent,
      src: {
        default: null,
        parseHTML: (element: HTMLElement) => pictureAddress(element.getAttribute("src")),
        renderHTML: (attrs: Record<string, unknown>) => {
          const src = pictureAddress(attrs.src) ?? (isPicturePath(attrs.dataRel) ? attrs.dataRel : null);
          return src ? { src } : {};
        },
      },
      dataRel: {
        default: null,
        parseHTML: (element: HTMLElement) => {
          const value = element.getAttribute("data-rel");
          return isPicturePath(value) ? value : null;
        },
        renderHTML: (attrs: Record<string, unknown>) => (attrs.dataRel ? { "data-rel": attrs.dataRel } : {}),
      },
      hash: {
        default: null,
        parseHTML: (element: HTMLElement) => hashOrNull(element.getAttribute("data-hash")),
        renderHTML: (attrs: Record<string, unknown>) => (attrs.hash ? { "data-hash": attrs.hash } : {}),
      },
    };
  },
  parseHTML() {
    // An img whose only address was dropped still counts when it names its sealed file.
    return [{ tag: "img[src]:not([src^='data:'])" }, { tag: "img[data-rel]:not([src])" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["img", mergeAttributes(HTMLAttributes)];
  },
  addNodeView() {
    const requestBytes = this.options.requestBytes;
    return ({ node, view, getPos }) => new PictureView(node, view, typeof getPos === "function" ? () => getPos() ?? null : () => null, requestBytes);
  },
});

class PictureView implements NodeView {
  readonly dom: HTMLElement;
  private readonly frame: HTMLElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly img: HTMLImageElement;
  private readonly caption: HTMLElement;
  private note: HTMLElement | null = null;
  private shown = false;
  private placeholderMode = false;
  private noSource = false;
  private tooLargeMissing = false;
  private blurDrawn = false;
  private request: BytesRequest | null = null;
  private revealSeq = 0;
  private selected = false;
  private captionFocused = false;
  private destroyed = false;
  private lastReady: number | undefined;
  private readonly unsubscribe: () => void;
  private readonly onOnline = () => {
    if (!this.shown && this.noSource) {
      const src = resolveDisplaySrc(this.node.attrs);
      if (src) this.img.src = src;
    }
  };

  constructor(
    private node: PMNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | null,
    private readonly requestBytes: RequestBytes | null,
  ) {
    this.dom = document.createElement("figure");
    this.dom.className = "nuvel-figure";
    this.frame = document.createElement("div");
    this.frame.className = "nuvel-image-frame";
    this.canvas = document.createElement("canvas");
    this.canvas.className = "nuvel-blur";
    this.canvas.setAttribute("aria-hidden", "true");
    this.img = document.createElement("img");
    this.img.draggable = false;
    // A picture up to the policy's width takes tens of milliseconds to decode: off the page's thread.
    this.img.decoding = "async";
    this.caption = document.createElement("figcaption");
    this.caption.className = "nuvel-caption";
    // A read-only page (a version preview, a page shared for viewing) keeps its captions as they are.
    this.caption.contentEditable = view.editable ? "true" : "false";
    this.caption.dir = "auto";
    this.caption.spellcheck = false;
    this.caption.draggable = false;
    this.caption.setAttribute("data-placeholder", CAPTION_PLACEHOLDER);
    this.frame.append(this.canvas, this.img);
    this.dom.append(this.frame, this.caption);

    this.img.addEventListener("load", () => this.loaded());
    this.img.addEventListener("error", () => this.failed());
    this.caption.addEventListener("input", () => {
      this.refreshCaption();
      this.commitCaption();
    });
    this.caption.addEventListener("focus", () => {
      this.captionFocused = true;
      this.refreshCaption();
    });
    this.caption.addEventListener("blur", () => {
      this.captionFocused = false;
      if (!this.caption.textContent?.trim()) this.caption.textContent = "";
      this.commitCaption();
      this.refreshCaption();
    });
    this.caption.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing) {
        event.preventDefault();
        this.leaveCaption();
      }
    });
    window.addEventListener("online", this.onOnline);
    this.render();
    this.refreshCaption();
    this.unsubscribe = imageCache.subscribe(() => this.cacheChanged());
    this.cacheChanged();
  }

  /** The cache brought the file: load it afresh rather than from the web view's memory of a miss. */
  private cacheChanged(): void {
    const path = managedPathOf(this.node.attrs);
    const token = path ? imageCache.getState().ready.get(path) : undefined;
    if (!this.shown && path && token !== undefined && token !== this.lastReady) {
      this.lastReady = token;
      const src = resolveDisplaySrc(this.node.attrs);
      if (src) this.img.src = src + (src.includes("?") ? "&" : "?") + "r=" + ++reloadCounter;
    }
    this.refreshClasses();
  }

  private render(): void {
    const { w, h, alt, title } = this.node.attrs as Record<string, unknown>;
    const sized = typeof w === "number" && typeof h === "number" && w > 0 && h > 0;
    this.dom.classList.toggle("nuvel-image-unsized", !sized);
    if (sized) {
      this.dom.style.setProperty("--nuvel-image-width", `${w}px`);
      this.frame.style.setProperty("--nuvel-image-ratio", `${w} / ${h}`);
    } else {
      this.dom.style.removeProperty("--nuvel-image-width");
      this.frame.style.removeProperty("--nuvel-image-ratio");
    }
    if (this.node.attrs.downloadFrom) {
      this.img.removeAttribute("src");
      this.shown = false;
      this.drawBlur();
      this.placeholderMode = true;
    } else {
      const src = resolveDisplaySrc(this.node.attrs);
      if (src) {
        if (this.img.getAttribute("src") !== src) this.img.src = src;
      } else if (this.img.hasAttribute("src") || !this.placeholderMode) {
        this.img.removeAttribute("src");
        this.failed();
      }
    }
    if (typeof alt === "string") this.img.alt = alt;
    else this.img.removeAttribute("alt");
    const path = managedPathOf(this.node.attrs);
    if (path) this.img.setAttribute("data-rel", path);
    else this.img.removeAttribute("data-rel");
    const titleText = typeof title === "string" ? title : "";
    if (!this.captionFocused && this.caption.textContent !== titleText) this.caption.textContent = titleText;
    this.refreshClasses();
  }

  private drawBlur(): void {
    const { blurhash, w, h } = this.node.attrs as Record<string, unknown>;
    if (this.blurDrawn || typeof blurhash !== "string" || !blurhash || typeof w !== "number" || typeof h !== "number" || !w || !h) return;
    try {
      const size = placeholderSize(w, h);
      const pixels = decodeBlurhash(blurhash, size.width, size.height, 1);
      const context = this.canvas.getContext("2d");
      if (!context) return;
      this.canvas.width = size.width;
      this.canvas.height = size.height;
      const image = context.createImageData(size.width, size.height);
      image.data.set(pixels);
      context.putImageData(image, 0, 0);
      this.blurDrawn = true;
    } catch {
      // No placeholder then.
    }
  }

  private failed(): void {
    this.shown = false;
    this.revealSeq++;
    this.canvas.hidden = false;
    this.drawBlur();
    this.placeholderMode = true;
    const path = managedPathOf(this.node.attrs);
    if (path && this.node.attrs.localOnly === LOCAL_ONLY_TOO_LARGE) this.tooLargeMissing = true;
    else if (path) {
      if (this.requestBytes) {
        this.request?.release();
        this.request = this.requestBytes(path, (this.node.attrs.hash as string | null) ?? null, true);
      }
    } else this.noSource = true;
    this.refreshClasses();
  }

  private loaded(): void {
    this.noSource = false;
    this.request?.release();
    this.request = null;
    const reveal = () => {
      this.shown = true;
      this.img.classList.add("nuvel-img-visible");
      this.canvas.hidden = true;
      this.refreshClasses();
    };
    if (!this.placeholderMode || typeof this.img.decode !== "function") return reveal();
    const seq = ++this.revealSeq;
    const src = this.img.src;
    this.img.classList.add("nuvel-img-fade");
    const wait = new Promise((resolve) => setTimeout(resolve, 1000));
    void Promise.race([this.img.decode().catch(() => {}), wait]).then(() => {
      if (!this.destroyed && seq === this.revealSeq && this.img.src === src) reveal();
    });
  }

  private refreshClasses(): void {
    const path = managedPathOf(this.node.attrs);
    const downloading = Boolean(this.node.attrs.downloadFrom);
    const failing = !this.shown && this.placeholderMode;
    const cachedUnavailable = path !== null && imageCache.getState().unavailable.has(path);
    const unavailable = failing && !downloading && (this.tooLargeMissing || cachedUnavailable || (!path && this.noSource));
    const sized = !this.dom.classList.contains("nuvel-image-unsized");
    this.dom.classList.toggle("nuvel-image-reserved", !this.shown && (sized || this.placeholderMode));
    this.dom.classList.toggle("nuvel-image-unavailable", unavailable);
    this.dom.classList.toggle("nuvel-image-loading", failing && !unavailable && (Boolean(path) || downloading));
    this.dom.classList.toggle("nuvel-image-missing", failing && (unavailable || !this.blurDrawn));
    this.setNote(unavailable ? (this.tooLargeMissing ? TOO_LARGE_COPY.elsewhere : IMAGE_UNAVAILABLE_LABEL) : null);
  }

  private setNote(text: string | null): void {
    if (!text) {
      this.note?.remove();
      this.note = null;
      return;
    }
    if (!this.note) {
      this.note = document.createElement("div");
      this.note.className = "nuvel-image-unavailable-slot";
      this.note.dir = "ltr";
      this.frame.append(this.note);
    }
    const long = text === TOO_LARGE_COPY.elsewhere;
    this.note.innerHTML = "";
    const body = document.createElement("div");
    body.className = "nuvel-image-unavailable-note" + (long ? " nuvel-image-unavailable-note--long" : "");
    body.textContent = text;
    this.note.append(body);
  }

  private refreshCaption(): void {
    this.dom.classList.toggle("caption-empty", !this.caption.textContent?.trim());
    this.dom.classList.toggle("caption-visible", this.selected || this.captionFocused);
  }

  private commitCaption(): void {
    if (!this.view.editable) return;
    const text = captionText(this.caption.textContent ?? "");
    const title = text === "" ? null : text;
    if (title === (this.node.attrs.title ?? null)) return;
    const pos = this.getPos();
    if (pos === null) return;
    this.view.dispatch(this.view.state.tr.setNodeAttribute(pos, "title", title));
  }

  /**
   * Enter leaves the caption for a line below the picture, with the editor focused, so that what is
   * typed next lands there instead of nowhere.
   */
  private leaveCaption(): void {
    this.commitCaption();
    const pos = this.getPos();
    const { state } = this.view;
    const paragraph = state.schema.nodes.paragraph;
    if (pos === null || !this.view.editable || !paragraph) {
      this.caption.blur();
      return;
    }
    const after = pos + this.node.nodeSize;
    const $after = state.doc.resolve(after);
    const next = $after.nodeAfter;
    const tr = state.tr;
    if (!(next?.isTextblock && next.content.size === 0)) {
      if (!$after.parent.canReplaceWith($after.index(), $after.index(), paragraph)) {
        this.caption.blur();
        return;
      }
      tr.insert(after, paragraph.create());
    }
    tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView();
    this.view.dispatch(tr);
    this.view.focus();
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    if (node.attrs.dataRel !== this.node.attrs.dataRel) {
      this.request?.release();
      this.request = null;
      this.lastReady = undefined;
      this.tooLargeMissing = false;
    }
    this.node = node;
    if (this.tooLargeMissing && node.attrs.localOnly !== LOCAL_ONLY_TOO_LARGE) {
      this.tooLargeMissing = false;
      const path = managedPathOf(node.attrs);
      if (!this.shown && path && this.requestBytes) this.request = this.requestBytes(path, (node.attrs.hash as string | null) ?? null, true);
    }
    this.caption.contentEditable = this.view.editable ? "true" : "false";
    this.render();
    this.refreshCaption();
    return true;
  }

  selectNode(): void {
    this.selected = true;
    this.dom.classList.add("ProseMirror-selectednode");
    this.refreshCaption();
  }

  deselectNode(): void {
    this.selected = false;
    this.dom.classList.remove("ProseMirror-selectednode");
    this.refreshCaption();
  }

  stopEvent(event: Event): boolean {
    return event.target instanceof globalThis.Node && this.caption.contains(event.target);
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.destroyed = true;
    this.unsubscribe();
    window.removeEventListener("online", this.onOnline);
    this.request?.release();
    this.request = null;
    this.note?.remove();
  }
}
