// Find-in-page highlighting: every match of the term drawn as decorations, one of them active.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { startsRightToLeft } from "../direction/readText";
import { findMatches, type Match } from "./findMatches";

export interface SearchState {
  term: string;
  matches: Match[];
  active: number;
  decorations: DecorationSet;
}

export interface SearchStorage {
  term: string;
  matches: Match[];
  count: number;
  active: number;
}

type SearchMeta = { term: string } | { step: 1 | -1 };

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    searchHighlight: {
      setSearchTerm: (term: string) => ReturnType;
      searchNext: () => ReturnType;
      searchPrev: () => ReturnType;
    };
  }
  interface Storage {
    searchHighlight: SearchStorage;
  }
}

export const searchHighlightKey = new PluginKey<SearchState>("searchHighlight");

/** A match split at the inline nodes it crosses, each piece a range of its own. */
function piecesOf(doc: PMNode, match: Match): Match[] {
  const pieces: Match[] = [];
  doc.nodesBetween(match.from, match.to, (node, pos) => {
    if (!node.isInline) return true;
    const from = Math.max(match.from, pos);
    const to = Math.min(match.to, pos + node.nodeSize);
    if (to > from) pieces.push({ from, to });
    return false;
  });
  return pieces;
}

function decorate(doc: PMNode, matches: readonly Match[], active: number): DecorationSet {
  const decorations: Decoration[] = [];
  matches.forEach((match, index) => {
    const base = index === active ? "search-match search-match-active" : "search-match";
    const pieces = piecesOf(doc, match);
    const [first, second] = startsRightToLeft(doc.textBetween(match.from, match.to, " ", "\uFFFC")) ? ["right", "left"] : ["left", "right"];
    pieces.forEach((piece, at) => {
      let className = base;
      if (at > 0) className += ` search-match-join-${first}`;
      if (at < pieces.length - 1) className += ` search-match-join-${second}`;
      decorations.push(Decoration.inline(piece.from, piece.to, { class: className }));
    });
  });
  return DecorationSet.create(doc, decorations);
}

function build(doc: PMNode, term: string, active: number): SearchState {
  const matches = term ? findMatches(doc, term) : [];
  const clamped = matches.length === 0 ? 0 : Math.min(Math.max(active, 0), matches.length - 1);
  return { term, matches, active: clamped, decorations: decorate(doc, matches, clamped) };
}

const EMPTY: SearchState = { term: "", matches: [], active: 0, decorations: DecorationSet.empty };

function apply(tr: Transaction, state: SearchState): SearchState {
  const meta = tr.getMeta(searchHighlightKey) as SearchMeta | undefined;
  if (meta && "term" in meta) return meta.term ? build(tr.doc, meta.term, 0) : EMPTY;
  if (meta && "step" in meta) {
    const count = state.matches.length;
    if (count === 0) return state;
    const active = (state.active + meta.step + count) % count;
    return { ...state, active, decorations: decorate(tr.doc, state.matches, active) };
  }
  if (tr.docChanged && state.term) return build(tr.doc, state.term, state.active);
  return state;
}

export const searchState = (state: EditorState): SearchState => searchHighlightKey.getState(state) ?? EMPTY;

export const SearchHighlight = Extension.create<object, SearchStorage>({
  name: "searchHighlight",
  addStorage() {
    return { term: "", matches: [], count: 0, active: 0 };
  },
  addCommands() {
    return {
      setSearchTerm:
        (term) =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(searchHighlightKey, { term } satisfies SearchMeta);
          return true;
        },
      searchNext:
        () =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(searchHighlightKey, { step: 1 } satisfies SearchMeta);
          return true;
        },
      searchPrev:
        () =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(searchHighlightKey, { step: -1 } satisfies SearchMeta);
          return true;
        },
    };
  },
  onTransaction() {
    const { term, matches, active } = searchState(this.editor.state);
    Object.assign(this.storage, { term, matches, count: matches.length, active });
  },
  addProseMirrorPlugins() {
    return [
      new Plugin<SearchState>({
        key: searchHighlightKey,
        state: { init: () => EMPTY, apply },
        props: { decorations: (state) => searchHighlightKey.getState(state)?.decorations },
      }),
    ];
  },
});
