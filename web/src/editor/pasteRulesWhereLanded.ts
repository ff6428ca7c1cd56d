// The framework finds pasted content by comparing the documents before and after the paste. When
// the pasted text repeats what surrounds it, that comparison ends before it starts and the paste
// rules (bold, links and the rest) never run. Here they run over what the paste's steps wrote.
import {
  CommandManager,
  createChainableState,
  Extension,
  getExtensionField,
  getSchemaTypeByName,
  isExtensionRulesEnabled,
  type AnyConfig,
  type Editor,
  type ExtendedRegExpMatchArray,
  type PasteRule,
} from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";

export const pasteRulesWhereLandedKey = new PluginKey("pasteRulesWhereLanded");
const LEAF_TEXT = "\ufffc";

/** The range the paste's steps wrote, in the final document; null when they wrote nothing. */
export function landedRange(transactions: readonly Transaction[], index: number): { from: number; to: number } | null {
  const paste = transactions[index]!;
  let from = Infinity;
  let to = -Infinity;
  paste.steps.forEach((step, at) => {
    const rest = paste.mapping.slice(at + 1);
    step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      from = Math.min(from, rest.map(newStart, -1));
      to = Math.max(to, rest.map(newEnd, 1));
    });
  });
  for (const later of transactions.slice(index + 1)) {
    from = later.mapping.map(from, -1);
    to = later.mapping.map(to, 1);
  }
  return Number.isFinite(from) && from < to ? { from, to } : null;
}

/** Pieces of text in the range that paste rules may read: code and code-marked text cut them apart. */
function textRuns(doc: PMNode, from: number, to: number): { text: string; start: number }[] {
  const runs: { text: string; start: number }[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return !node.type.spec.code;
    if (node.type.spec.code) return false;
    let run: { text: string; start: number } | null = null;
    node.forEach((child, offset) => {
      const start = pos + 1 + offset;
      const end = start + child.nodeSize;
      const skipped = end <= from || start >= to || (child.isText && child.marks.some((mark) => mark.type.spec.code));
      if (skipped) {
        if (run) runs.push(run);
        run = null;
        return;
      }
      const lo = Math.max(from, start);
      const hi = Math.min(to, end);
      const piece = child.isText ? child.text!.slice(lo - start, hi - start) : LEAF_TEXT;
      if (run) run.text += piece;
      else run = { text: piece, start: child.isText ? lo : start };
    });
    if (run) runs.push(run);
    return false;
  });
  return runs;
}

function matchesOf(rule: PasteRule, text: string, event: ClipboardEvent | null): ExtendedRegExpMatchArray[] {
  if (rule.find instanceof RegExp) return [...text.matchAll(rule.find)];
  return (rule.find(text, event) ?? []).map((found) => {
    const match: ExtendedRegExpMatchArray = [found.text];
    match.index = found.index;
    match.input = text;
    match.data = found.data;
    if (found.replaceWith) match.push(found.replaceWith);
    return match;
  });
}

function enabledPasteRules(editor: Editor): PasteRule[] {
  return editor.extensionManager.extensions.flatMap((extension) => {
    if (!isExtensionRulesEnabled(extension, editor.options.enablePasteRules)) return [];
    const add = getExtensionField<AnyConfig["addPasteRules"]>(extension, "addPasteRules", {
      name: extension.name,
      options: extension.options,
      storage: editor.extensionStorage[extension.name as keyof typeof editor.extensionStorage],
      editor,
      type: getSchemaTypeByName(extension.name, editor.schema),
    });
    return add?.() ?? [];
  });
}

/** Runs every paste rule over the range; the transaction, or null when no rule changed anything. */
export function runPasteRules(editor: Editor, state: EditorState, range: { from: number; to: number }, event: ClipboardEvent | null): Transaction | null {
  const tr = state.tr;
  const chainable = createChainableState({ state, transaction: tr });
  const { commands, chain, can } = new CommandManager({ editor, state: chainable });
  const runs = textRuns(state.doc, range.from, range.to);
  for (const rule of enabledPasteRules(editor)) {
    for (const run of runs) {
      for (const match of matchesOf(rule, run.text, event)) {
        if (match.index === undefined) continue;
        const start = run.start + match.index;
        const found = { from: tr.mapping.map(start), to: tr.mapping.map(start + match[0]!.length) };
        rule.handler({ state: chainable, range: found, match, commands, chain, can, pasteEvent: event, dropEvent: null });
      }
    }
  }
  return tr.steps.length ? tr.setMeta(pasteRulesWhereLandedKey, true) : null;
}

export const PasteRulesWhereLanded = Extension.create({
  name: "pasteRulesWhereLanded",
  priority: 2,
  addProseMirrorPlugins() {
    const editor = this.editor;
    let pasteEvent: ClipboardEvent | null = null;
    let fromEditor = false;
    return [
      new Plugin({
        key: pasteRulesWhereLandedKey,
        props: {
          handleDOMEvents: {
            paste(_view, event) {
              pasteEvent = event;
              fromEditor = !!event.clipboardData?.getData("text/html")?.includes("data-pm-slice");
              return false;
            },
          },
        },
        appendTransaction(transactions, oldState, state) {
          const index = transactions.findIndex((tr) => tr.getMeta("uiEvent") === "paste");
          if (index < 0 || fromEditor || transactions.some((tr) => tr.getMeta(pasteRulesWhereLandedKey))) return null;
          const start = oldState.doc.content.findDiffStart(state.doc.content);
          const end = oldState.doc.content.findDiffEnd(state.doc.content);
          // Found by the comparison: the framework's own paste rules ran over it. An end that meets
          // the start is no better than one before it: the framework reads an empty range.
          if (start == null || !end || end.b > start) return null;
          const range = landedRange(transactions, index);
          return range ? runPasteRules(editor, state, range, pasteEvent) : null;
        },
      }),
    ];
  },
});
