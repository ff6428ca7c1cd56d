// Pasted page addresses become pills once their pages are found.
import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { docIdFromPath, parseDocLink, WEB_APP_ORIGIN } from "../../../links";
import type { MentionWhere } from "./classify";
import { whereAre } from "./lookups";

export const FIND_WAIT_MS = 10_000;

export interface Candidate {
  from: number;
  to: number;
  text: string;
  docId: string;
}

const escaped = WEB_APP_ORIGIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const ADDRESSES = new RegExp(
  `nuvel://doc/([0-9A-Za-z]{26})(?![#/0-9A-Za-z])|${escaped}(/doc/[^/#?\\s]+)(?![#/?0-9A-Za-z%_~-]|\\.[0-9A-Za-z])`,
  "g",
);

/** A whole-page address: "nuvel://doc/" and letters and digits only, or a web page address without "#". */
export function isWholePageAddress(href: string): boolean {
  if (href.startsWith("nuvel:")) return /^nuvel:\/\/doc\/[0-9A-Za-z]+$/.test(href);
  return !href.includes("#") && parseDocLink(href) !== null;
}

/** Page addresses in [from, to) of the document, outside code. */
export function collectCandidates(state: EditorState, from: number, to: number): Candidate[] {
  const found: Candidate[] = [];
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.spec.code) return false;
    if (!node.isText || !node.text) return true;
    if (node.marks.some((mark) => mark.type.spec.code)) return false;
    const link = node.marks.find((mark) => mark.type.name === "link");
    if (link) {
      const href = link.attrs.href as string | null;
      if (href && node.text === href && isWholePageAddress(href)) {
        const docId = parseDocLink(href)?.docId;
        if (docId) found.push({ from: pos, to: pos + node.nodeSize, text: node.text, docId });
      }
      return false;
    }
    for (const match of node.text.matchAll(ADDRESSES)) {
      const docId = match[1] ?? (match[2] ? docIdFromPath(match[2]) : null);
      if (!docId) continue;
      const start = pos + match.index;
      found.push({ from: start, to: start + match[0].length, text: match[0], docId });
    }
    return false;
  });
  return found.filter((candidate) => candidate.from >= from && candidate.to <= to);
}

interface PasteState {
  pending: { from: number; to: number } | null;
  batches: Map<number, Candidate[]>;
}

export const pastedLinksKey = new PluginKey<PasteState>("nuvelLinkPaste");
let batchCount = 0;

/** The replacement of a batch's found candidates, last first, as one transaction; null when nothing is left in place. */
export function replaceFound(state: EditorState, candidates: readonly Candidate[], where: ReadonlyMap<string, MentionWhere>, liveTitle: (id: string) => string | null): Transaction | null {
  const tr = state.tr;
  let changed = false;
  for (const candidate of [...candidates].sort((a, b) => b.from - a.from)) {
    const place = where.get(candidate.docId);
    if (!place || (place.kind !== "here" && place.kind !== "other" && place.kind !== "trash")) continue;
    if (candidate.to > state.doc.content.size || state.doc.textBetween(candidate.from, candidate.to) !== candidate.text) continue;
    const label = place.kind === "here" ? (liveTitle(candidate.docId) ?? "") : place.title;
    tr.replaceWith(candidate.from, candidate.to, state.schema.nodes.mention!.create({ docId: candidate.docId, label }));
    changed = true;
  }
  return changed ? tr : null;
}

export function pastedLinksPlugin(liveTitle: (id: string) => string | null): Plugin<PasteState> {
  return new Plugin<PasteState>({
    key: pastedLinksKey,
    state: {
      init: () => ({ pending: null, batches: new Map() }),
      apply(tr, old) {
        const meta = tr.getMeta(pastedLinksKey) as { take?: true; batch?: [number, Candidate[]]; drop?: number } | undefined;
        const map = (range: { from: number; to: number }) => ({ from: tr.mapping.map(range.from, -1), to: tr.mapping.map(range.to, 1) });
        let pending = old.pending && tr.docChanged ? map(old.pending) : old.pending;
        if (tr.getMeta("paste") || tr.getMeta("uiEvent") === "paste") {
          let from = Infinity;
          let to = -Infinity;
          tr.mapping.maps.forEach((stepMap, index) =>
            stepMap.forEach((_a, _b, start, end) => {
              const rest = tr.mapping.slice(index + 1);
              from = Math.min(from, rest.map(start, -1));
              to = Math.max(to, rest.map(end, 1));
            }),
          );
          if (from <= to) pending = pending ? { from: Math.min(pending.from, from), to: Math.max(pending.to, to) } : { from, to };
        }
        const batches = new Map(old.batches);
        if (tr.docChanged) for (const [id, list] of batches) batches.set(id, list.map((candidate) => ({ ...candidate, ...map(candidate) })));
        if (meta?.take) pending = null;
        if (meta?.batch) batches.set(meta.batch[0], meta.batch[1]);
        if (meta?.drop !== undefined) batches.delete(meta.drop);
        return { pending, batches };
      },
    },
    view: () => ({
      update(view: EditorView) {
        const pending = pastedLinksKey.getState(view.state)?.pending;
        if (!pending) return;
        setTimeout(() => convert(view), 0);
      },
    }),
  });

  function convert(view: EditorView) {
    if (view.isDestroyed) return;
    const pending = pastedLinksKey.getState(view.state)?.pending;
    if (!pending) return;
    const candidates = collectCandidates(view.state, pending.from, Math.min(pending.to, view.state.doc.content.size));
    const batch = ++batchCount;
    view.dispatch(view.state.tr.setMeta(pastedLinksKey, { take: true, batch: [batch, candidates] }).setMeta("addToHistory", false));
    if (candidates.length === 0) return view.dispatch(view.state.tr.setMeta(pastedLinksKey, { drop: batch }));
    void whereAre(candidates.map((candidate) => candidate.docId), FIND_WAIT_MS).then((where) => {
      if (view.isDestroyed) return;
      const mapped = pastedLinksKey.getState(view.state)?.batches.get(batch) ?? [];
      const tr = replaceFound(view.state, mapped, where, liveTitle);
      const done = (tr ?? view.state.tr).setMeta(pastedLinksKey, { drop: batch });
      view.dispatch(done);
    });
  }
}
