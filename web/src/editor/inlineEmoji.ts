// Emoji inside text are painted with the app's own emoji artwork, over the (transparent) glyphs,
// so a page looks the same whichever fonts the system has.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { resolveEmoji, type ResolvedEmoji } from "../icons/emoji";

export const INLINE_EMOJI_CLASS = "nuvel-inline-emoji";
const HINT = /[\uFE0F\u20E3\p{Emoji_Presentation}\p{Regional_Indicator}]/u;
// Every character the hint looks for is at or above U+231A but one: most text is turned away by
// this plain range before the costlier property lookup runs.
const MAYBE = /[\u20E3\u231A-\uFFFF]/;
const mayHoldEmoji = (text: string) => MAYBE.test(text) && HINT.test(text);

/** Drawn, in the text's colour, for an emoji the artwork lacks. */
const FALLBACK_PICTURE =
  "data:image/svg+xml," +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 36 36"><rect x="3" y="3" width="30" height="30" rx="9" fill="none" stroke="black" stroke-width="4"/></svg>');

const segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
const graphemes = (text: string): { segment: string; index: number }[] =>
  segmenter ? [...segmenter.segment(text)] : [...text].reduce<{ segment: string; index: number }[]>((all, segment) => {
    const last = all[all.length - 1];
    all.push({ segment, index: last ? last.index + last.segment.length : 0 });
    return all;
  }, []);

export function emojiStyle(resolved: ResolvedEmoji): string {
  if (resolved.kind === "svg") return `background-image: url("${resolved.url}")`;
  const mask = `url("${FALLBACK_PICTURE}")`;
  return `background-color: currentColor; -webkit-mask-image: ${mask}; mask-image: ${mask}`;
}

/** The emoji of one text block, as (from, to, emoji) ranges in document positions. */
export function emojiRanges(block: PMNode, start: number): { from: number; to: number; emoji: string }[] {
  const found: { from: number; to: number; emoji: string }[] = [];
  block.forEach((child, offset) => {
    if (!child.isText || !child.text || !mayHoldEmoji(child.text)) return;
    const at = start + offset;
    for (const { segment, index } of graphemes(child.text)) {
      if (HINT.test(segment)) found.push({ from: at + index, to: at + index + segment.length, emoji: segment });
    }
  });
  return found;
}

function blockDecorations(block: PMNode, start: number): Decoration[] {
  return emojiRanges(block, start).map(({ from, to, emoji }) =>
    Decoration.inline(from, to, { class: INLINE_EMOJI_CLASS, style: emojiStyle(resolveEmoji(emoji)) }),
  );
}

function decorateAll(doc: PMNode): DecorationSet {
  const all: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    all.push(...blockDecorations(node, pos + 1));
    return false;
  });
  return DecorationSet.create(doc, all);
}

const key = new PluginKey<DecorationSet>("inlineEmoji");
const WHOLE_PAGE_BLOCKS = 64;

export const InlineEmoji = Extension.create({
  name: "inlineEmoji",
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key,
        state: {
          init: (_, state) => decorateAll(state.doc),
          apply(tr, set) {
            if (!tr.docChanged) return set;
            let next = set.map(tr.mapping, tr.doc);
            // Only the text blocks a change touched are looked at again.
            const touched = new Map<number, PMNode>();
            tr.mapping.maps.forEach((map, index) => {
              map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
                const rest = tr.mapping.slice(index + 1);
                const from = Math.min(rest.map(newStart, -1), tr.doc.content.size);
                const to = Math.min(rest.map(newEnd, 1), tr.doc.content.size);
                tr.doc.nodesBetween(from, to, (node, pos) => {
                  if (!node.isTextblock) return true;
                  touched.set(pos, node);
                  return false;
                });
              });
            });
            // A page drawn or replaced whole is decorated in one pass, not block by block.
            if (touched.size > WHOLE_PAGE_BLOCKS) return decorateAll(tr.doc);
            for (const [pos, block] of touched) {
              const start = pos + 1;
              const end = start + block.content.size;
              next = next.remove(next.find(start, end)).add(tr.doc, blockDecorations(block, start));
            }
            return next;
          },
        },
        props: {
          decorations: (state) => key.getState(state),
        },
      }),
    ];
  },
});
