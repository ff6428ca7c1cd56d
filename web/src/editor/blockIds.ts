// Block ids: a short id a block gets the first time someone links to it, unique within a page;
// and the brief pulse that shows the block a link opened.
import { Extension, type Editor } from "@tiptap/core";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { ReplaceStep } from "@tiptap/pm/transform";
import { Decoration, DecorationSet, type EditorView } from "@tiptap/pm/view";
import type { Node as PMNode } from "@tiptap/pm/model";
import { changedRanges } from "./changedRanges";

export const ANCHORABLE_NODE_TYPES = [
  "paragraph", "heading", "blockquote", "codeBlock", "bulletList", "orderedList", "taskList", "table", "image", "callout", "horizontalRule",
];
export const ID_LENGTH = 6;
export const ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
export const NUVEL_CLIPBOARD_TYPE = "application/x-nuvel-document";
export const PULSE_MS = 1300;
/** Size and left offset (from the text column) of the block handle and the table row button. */
export const ANCHOR_HANDLE_SIZE = 36;
export const ANCHOR_HANDLE_LEFT = -60;

/** A new id not in `existing`, drawn from the system's cryptographic random source. */
export function generateBlockId(existing: ReadonlySet<string> = new Set()): string {
  for (;;) {
    const bytes = crypto.getRandomValues(new Uint8Array(ID_LENGTH));
    let id = "";
    for (const byte of bytes) id += ALPHABET[byte % ALPHABET.length];
    if (!existing.has(id)) return id;
  }
}

export function isBlockId(value: unknown): value is string {
  return typeof value === "string" && value.length === ID_LENGTH && [...value].every((char) => ALPHABET.includes(char));
}

/** Every block id used in a document. */
export function collectBlockIds(doc: PMNode): Set<string> {
  const ids = new Set<string>();
  doc.descendants((node) => {
    const id = node.attrs.blockId;
    if (typeof id === "string") ids.add(id);
  });
  return ids;
}

export const BlockId = Extension.create({
  name: "blockId",
  addGlobalAttributes() {
    return [
      {
        types: ANCHORABLE_NODE_TYPES,
        attributes: {
          blockId: {
            default: null,
            // The new half of a split block has no id.
            keepOnSplit: false,
            parseHTML: (element) => element.getAttribute("data-block-id") || null,
            renderHTML: (attributes) => (attributes.blockId ? { "data-block-id": attributes.blockId } : {}),
          },
        },
      },
    ];
  },
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("blockIdUnique"),
        // The framework copies attributes to the second half of a block split in its middle.
        appendTransaction: (transactions, _old, state) => {
          if (!transactions.some(changesStructure)) return null;
          // A change that wrote no block with an id needs no look over the page.
          if (!transactions.some((tr) => changesStructure(tr) && writesBlockId(tr))) return null;
          const seen = new Set<string>();
          let tr: Transaction | null = null;
          // Ids sit on blocks only: the text inside a text block is not walked.
          state.doc.descendants((node, pos) => {
            const id = node.attrs.blockId;
            if (typeof id === "string") {
              if (seen.has(id)) tr = (tr ?? state.tr).setNodeAttribute(pos, "blockId", null);
              else seen.add(id);
            }
            return !node.isTextblock;
          });
          return tr;
        },
      }),
    ];
  },
});

/** Whether a block with an id starts where the transaction wrote (the only place a twin can come from). */
function writesBlockId(tr: Transaction): boolean {
  const { doc } = tr;
  let found = false;
  for (const { from, to } of changedRanges(tr)) {
    const start = Math.max(0, from - 1);
    doc.nodesBetween(start, Math.min(doc.content.size, to + 1), (node, pos) => {
      if (found) return false;
      if (pos >= start && typeof node.attrs.blockId === "string") found = true;
      return !node.isTextblock;
    });
    if (found) return true;
  }
  return false;
}

function changesStructure(tr: Transaction): boolean {
  return tr.docChanged && tr.steps.some((step) => !(step instanceof ReplaceStep) || step.slice.openStart > 0 || step.slice.content.firstChild?.isBlock === true);
}

/**
 * Gives the top-level block at `position` an id when it has none. Answers the id, or null when the
 * position names no block or the id could not be set.
 */
export function ensureBlockId(editor: Editor, position: number): string | null {
  const { doc } = editor.state;
  if (position < 0 || position > doc.content.size) return null;
  const $pos = doc.resolve(position);
  const top = $pos.depth === 0 ? doc.nodeAt(position) : $pos.node(1);
  if (!top) return null;
  const at = $pos.depth === 0 ? position : $pos.before(1);
  if (typeof top.attrs.blockId === "string") return top.attrs.blockId;
  if (!("blockId" in top.attrs)) return null;
  const id = generateBlockId(collectBlockIds(doc));
  try {
    editor.view.dispatch(editor.state.tr.setNodeAttribute(at, "blockId", id));
  } catch {
    return null;
  }
  return id;
}

const pulseKey = new PluginKey<DecorationSet>("blockPulse");

export const BlockPulse = Extension.create({
  name: "blockPulse",
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: pulseKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, set) {
            const meta = tr.getMeta(pulseKey) as { from: number; to: number } | null | undefined;
            if (meta === null) return DecorationSet.empty;
            if (meta) return DecorationSet.create(tr.doc, [Decoration.node(meta.from, meta.to, { class: "nuvel-block-pulse" })]);
            return set.map(tr.mapping, tr.doc);
          },
        },
        props: { decorations: (state) => pulseKey.getState(state) },
      }),
    ];
  },
});

let pulseTimer: ReturnType<typeof setTimeout> | null = null;

/** Pulses the block at `position` for a moment; a new pulse replaces the old one. */
export function pulseBlock(view: EditorView, position: number): void {
  const node = view.state.doc.nodeAt(position);
  if (!node) return;
  view.dispatch(view.state.tr.setMeta(pulseKey, { from: position, to: position + node.nodeSize }));
  if (pulseTimer) clearTimeout(pulseTimer);
  pulseTimer = setTimeout(() => {
    pulseTimer = null;
    if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(pulseKey, null));
  }, PULSE_MS);
}

/** Writes several clipboard flavours at once through a copy event; answers whether it ran. */
export function writeClipboardFlavours(flavours: Record<string, string>): boolean {
  let ran = false;
  const listener = (event: ClipboardEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    event.clipboardData?.clearData();
    for (const [type, text] of Object.entries(flavours)) event.clipboardData?.setData(type, text);
    ran = true;
  };
  window.addEventListener("copy", listener, true);
  try {
    document.execCommand("copy");
  } finally {
    window.removeEventListener("copy", listener, true);
  }
  return ran;
}

/** The program's own flavour of copied content, or null. */
export function nuvelFlavourFrom(data: DataTransfer | null): string | null {
  const html = data?.getData(NUVEL_CLIPBOARD_TYPE);
  return html ? html : null;
}

/** The program's address of a block of a page. */
export const pageLink = (pageId: string, blockId?: string | null) => `nuvel://doc/${pageId}${blockId ? `#${blockId}` : ""}`;

export interface LinkCopyHost {
  toast(toast: { title: string; status?: "success" | "error" }): void;
  /** Writes the host's pending saves at once. */
  flush(): void;
}

/** Copies the link to the top-level block at `position`, giving the block an id first when it has none. */
export function copyBlockAnchorLink(editor: Editor, pageId: string, position: number, host: LinkCopyHost): void {
  const { doc } = editor.state;
  if (position < 0 || position > doc.content.size) return;
  const $pos = doc.resolve(position);
  const top = $pos.depth === 0 ? doc.nodeAt(position) : $pos.node(1);
  if (!top) return;
  const hadId = typeof top.attrs.blockId === "string";
  const id = ensureBlockId(editor, position);
  if (!id) {
    host.toast({ title: "Couldn’t link to this block.", status: "error" });
    return;
  }
  if (!hadId) host.flush();
  const copied = writeClipboardFlavours({ "text/plain": pageLink(pageId, id) });
  host.toast(copied ? { title: "Link copied." } : { title: "Couldn’t copy the link.", status: "error" });
}
