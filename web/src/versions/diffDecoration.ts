// The preview's change marks, drawn as decorations over the version's document.
import { Extension } from "@tiptap/core";
import { DOMSerializer, type Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { resolveDisplaySrc, type PictureAttrs } from "../pictures/attrs";
import type { DiffResult } from "./diff";

export interface VersionDiffValue {
  diff: DiffResult;
  currentDoc: PMNode;
}

export const versionDiffKey = new PluginKey<DecorationSet>("versionDiff");

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    versionDiff: {
      setVersionDiff: (value: VersionDiffValue | null) => ReturnType;
    };
  }
}

function inlineAddedWidget(text: string): HTMLElement {
  const span = document.createElement("span");
  span.className = "vdiff-add";
  span.textContent = text;
  return span;
}

function blockAddedWidget(currentDoc: PMNode, newBlockPos: number, text: string): HTMLElement {
  const node = safeNodeAt(currentDoc, newBlockPos);
  if (node?.type.name === "image") {
    const box = document.createElement("div");
    box.className = "vdiff-media-add";
    const figure = document.createElement("figure");
    figure.className = "vdiff-add-figure";
    const image = document.createElement("img");
    const src = resolveDisplaySrc(node.attrs as PictureAttrs);
    if (src) image.src = src;
    const alt = node.attrs.alt as string | null;
    if (alt) image.alt = alt;
    figure.appendChild(image);
    box.appendChild(figure);
    return box;
  }
  const box = document.createElement("div");
  box.className = "vdiff-block-add";
  box.dir = "auto";
  try {
    if (!node) throw new Error("no node at the added block's position");
    box.appendChild(DOMSerializer.fromSchema(currentDoc.type.schema).serializeNode(node));
  } catch {
    box.textContent = text;
  }
  return box;
}

function safeNodeAt(doc: PMNode, pos: number): PMNode | null {
  try {
    return doc.nodeAt(pos);
  } catch {
    return null;
  }
}

export function buildDeco(value: VersionDiffValue | null, doc: PMNode): DecorationSet {
  if (!value || !value.diff.hasChanges) return DecorationSet.empty;
  try {
    const decorations: Decoration[] = [];
    value.diff.blocks.forEach((block, index) => {
      if (block.kind === "changed") {
        for (const token of block.tokens) {
          if (token.kind === "removed") decorations.push(Decoration.inline(token.from, token.to, { class: "vdiff-del" }));
          else if (token.kind === "added") {
            decorations.push(Decoration.widget(token.at, () => inlineAddedWidget(token.text), { side: 1, key: `add-${index}-${token.at}-${token.text}` }));
          }
        }
      } else if (block.kind === "removed") {
        decorations.push(Decoration.node(block.from, block.to, { class: block.type === "image" ? "vdiff-media-del" : "vdiff-block-del" }));
      } else if (block.kind === "added") {
        decorations.push(
          Decoration.widget(block.at, () => blockAddedWidget(value.currentDoc, block.newBlockPos, block.text), { side: -1, key: `block-add-${index}-${block.at}` }),
        );
      }
    });
    return DecorationSet.create(doc, decorations);
  } catch (error) {
    console.warn("[versions] change marks could not be built:", error);
    return DecorationSet.empty;
  }
}

export const VersionDiffDecoration = Extension.create({
  name: "versionDiffDecoration",
  addCommands() {
    return {
      setVersionDiff:
        (value) =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(versionDiffKey, { value }).setMeta("addToHistory", false);
          return true;
        },
    };
  },
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: versionDiffKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, set) {
            const meta = tr.getMeta(versionDiffKey) as { value: VersionDiffValue | null } | undefined;
            if (meta) return buildDeco(meta.value, tr.doc);
            return set.map(tr.mapping, tr.doc);
          },
        },
        props: {
          decorations: (state) => versionDiffKey.getState(state),
        },
      }),
    ];
  },
});
