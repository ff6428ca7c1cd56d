// "Turn into": every selected line becomes one block type in a single undoable step, working line by
// line through lists, quotes, callouts and code blocks.
import { Fragment, type Node as PMNode, type NodeType, type ResolvedPos } from "@tiptap/pm/model";
import { EditorState, TextSelection, type Command, type Transaction } from "@tiptap/pm/state";
import { Mapping, findWrapping, liftTarget } from "@tiptap/pm/transform";
import { liftListItem, wrapInList } from "@tiptap/pm/schema-list";
import { closeHistory } from "@tiptap/pm/history";
import type { EditorView } from "@tiptap/pm/view";
import { yUndoPluginKey } from "@tiptap/y-tiptap";
import { allowedTypes, selectedLines, selectionType, type BlockType } from "../../turnIntoTypes";

const ITEMS = ["listItem", "taskItem"];
const BOXES = ["blockquote", "callout"];
const CELLS = ["tableCell", "tableHeader"];
const MAX_LIFTS = 64;

const LIST_OF: Record<string, { list: string; item: string }> = {
  bullet: { list: "bulletList", item: "listItem" },
  numbered: { list: "orderedList", item: "listItem" },
  checklist: { list: "taskList", item: "taskItem" },
};

/**
 * A working transaction that keeps the selected lines (as positions of their content starts) in step
 * with every change. List rebuilds keep every position, so their steps are left out of the mapping.
 */
class Work {
  readonly sizeKeeping = new Set<number>();
  constructor(readonly tr: Transaction, public lines: number[]) {}

  mapping(from: number): Mapping {
    const mapping = new Mapping();
    this.tr.mapping.maps.slice(from).forEach((map, index) => {
      if (!this.sizeKeeping.has(from + index)) mapping.appendMap(map);
    });
    return mapping;
  }

  /** Runs `change` for each line from the last to the first; it answers the lines it leaves behind. */
  eachLine(change: (contentStart: number) => number[] | void): void {
    const results: { at: number; lines: number[] }[] = [];
    const pending = [...this.lines];
    for (let i = pending.length - 1; i >= 0; i--) {
      const at = this.tr.steps.length;
      const before = pending[i]!;
      const kept = change(before) ?? [before];
      results.push({ at: this.tr.steps.length, lines: kept });
      const mapping = this.mapping(at);
      for (let j = 0; j < i; j++) pending[j] = mapping.map(pending[j]!, 1);
    }
    const lines = results.flatMap(({ at, lines }) => {
      const mapping = this.mapping(at);
      return lines.map((pos) => mapping.map(pos, 1));
    });
    this.lines = [...new Set(lines)].sort((a, b) => a - b);
  }

  /** Runs a framework command against the working document and keeps its steps. */
  command(contentStart: number, command: Command, end = contentStart): boolean {
    const doc = this.tr.doc;
    const state = EditorState.create({ doc, selection: TextSelection.create(doc, contentStart, end) });
    let ran = false;
    command(state, (tr) => {
      tr.steps.forEach((step) => this.tr.step(step));
      ran = true;
    });
    return ran;
  }
}

/** The depth of the nearest enclosing node named in `names`, searching outwards and stopping at `stop`. */
function nearest($pos: ResolvedPos, names: string[], stop: string[]): number | null {
  for (let d = $pos.depth - 1; d > 0; d--) {
    const name = $pos.node(d).type.name;
    if (names.includes(name)) return d;
    if (stop.includes(name)) return null;
  }
  return null;
}

function splitCode(work: Work): void {
  const { tr } = work;
  work.eachLine((start) => {
    const node = tr.doc.nodeAt(start - 1);
    if (!node || node.type.name !== "codeBlock" || !node.textContent.includes("\n")) return;
    const rest = { ...node.attrs, blockId: null };
    const breaks: number[] = [];
    const text = node.textContent;
    for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) breaks.push(start + i);
    // Splitting in place keeps every other position (and the selection) mapped.
    for (const at of breaks.reverse()) {
      tr.delete(at, at + 1);
      tr.split(at, 1, [{ type: node.type, attrs: rest }]);
    }
    const lines: number[] = [];
    const $first = tr.doc.resolve(start - 1);
    let pos = start - 1;
    for (let k = 0; k <= breaks.length; k++) {
      lines.push(pos + 1);
      pos += $first.parent.child($first.index() + k).nodeSize;
    }
    return lines;
  });
}

function setLines(work: Work, type: NodeType, given: Record<string, unknown> = {}): void {
  const { tr } = work;
  work.eachLine((start) => {
    const node = tr.doc.nodeAt(start - 1);
    if (!node) return;
    const attrs: Record<string, unknown> = {};
    for (const name of Object.keys(type.spec.attrs ?? {})) if (name in node.attrs) attrs[name] = node.attrs[name];
    Object.assign(attrs, given);
    if (node.type === type && Object.entries(given).every(([key, value]) => node.attrs[key] === value)) return;
    tr.setBlockType(start, start, type, attrs);
  });
}

function leaveLists(work: Work): void {
  const { tr } = work;
  work.eachLine((start) => {
    let at = start;
    for (let i = 0; i < MAX_LIFTS; i++) {
      const $pos = tr.doc.resolve(at);
      const depth = nearest($pos, ITEMS, [...BOXES, ...CELLS]);
      if (depth === null) break;
      const from = tr.steps.length;
      if (!work.command(at, liftListItem($pos.node(depth).type))) break;
      at = work.mapping(from).map(at, 1);
    }
    return [at];
  });
}

function unwrapAll(work: Work): void {
  const { tr } = work;
  work.eachLine((start) => {
    let at = start;
    for (let i = 0; i < MAX_LIFTS; i++) {
      const $pos = tr.doc.resolve(at);
      const depth = nearest($pos, [...ITEMS, ...BOXES], CELLS);
      if (depth === null) break;
      const from = tr.steps.length;
      const wrapper = $pos.node(depth);
      if (ITEMS.includes(wrapper.type.name)) {
        if (!work.command(at, liftListItem(wrapper.type))) break;
      } else {
        const range = $pos.blockRange($pos, (node) => node === wrapper);
        const target = range ? liftTarget(range) : null;
        if (!range || target === null || target === undefined) break;
        tr.lift(range, target);
      }
      at = work.mapping(from).map(at, 1);
    }
    return [at];
  });
}

function mentionsToText(work: Work): void {
  const { tr } = work;
  const schema = tr.doc.type.schema;
  work.eachLine((start) => {
    const node = tr.doc.nodeAt(start - 1);
    if (!node) return;
    const pills: { pos: number; size: number; label: string }[] = [];
    node.forEach((child, offset) => {
      if (child.type.name === "mention") pills.push({ pos: start + offset, size: child.nodeSize, label: String(child.attrs.label ?? "") });
    });
    for (const pill of pills.reverse()) {
      if (pill.label) tr.replaceWith(pill.pos, pill.pos + pill.size, schema.text(pill.label));
      else tr.delete(pill.pos, pill.pos + pill.size);
    }
  });
}

function joinCode(work: Work): void {
  const { tr } = work;
  const schema = tr.doc.type.schema;
  for (let i = work.lines.length - 1; i > 0; i--) {
    const a = work.lines[i - 1]! - 1;
    const b = work.lines[i]! - 1;
    const first = tr.doc.nodeAt(a);
    const second = tr.doc.nodeAt(b);
    if (!first || !second || first.type.name !== "codeBlock" || second.type.name !== "codeBlock" || a + first.nodeSize !== b) continue;
    const text = `${first.textContent}\n${second.textContent}`;
    tr.replaceWith(a, b + second.nodeSize, first.type.create(first.attrs, schema.text(text)));
    work.lines.splice(i, 1);
  }
}

/** Groups lines into runs of neighbours in the same container. */
function runsOf(doc: PMNode, lines: number[]): number[][] {
  const runs: number[][] = [];
  let last: { parentStart: number; index: number } | null = null;
  for (const line of lines) {
    const $pos = doc.resolve(line - 1);
    const here = { parentStart: $pos.start(), index: $pos.index() };
    if (last && last.parentStart === here.parentStart && last.index + 1 === here.index) runs[runs.length - 1]!.push(line);
    else runs.push([line]);
    last = here;
  }
  return runs;
}

function box(work: Work, target: "blockquote" | "callout"): void {
  const { tr } = work;
  const schema = tr.doc.type.schema;
  const type = schema.nodes[target]!;
  const other = target === "blockquote" ? "callout" : "blockquote";
  const runs = runsOf(tr.doc, work.lines);
  for (const run of runs.reverse()) {
    const from = tr.steps.length;
    const mapping = () => work.mapping(from);
    const rangeOf = () => {
      const m = mapping();
      const $first = tr.doc.resolve(m.map(run[0]!, 1));
      const $last = tr.doc.resolve(m.map(run[run.length - 1]!, 1));
      return $first.blockRange($last);
    };
    let range = rangeOf();
    if (!range || range.parent.type === type) continue;
    if (range.parent.type.name === other) {
      const lift = liftTarget(range);
      if (lift !== null && lift !== undefined) tr.lift(range, lift);
      range = rangeOf();
      if (!range) continue;
    }
    const wrapping = findWrapping(range, type, target === "callout" ? { calloutType: "note" } : null);
    if (wrapping) tr.wrap(range, wrapping);
  }
}

function listUp(work: Work, kind: "bullet" | "numbered" | "checklist"): void {
  const { tr } = work;
  const schema = tr.doc.type.schema;
  const listType = schema.nodes[LIST_OF[kind]!.list]!;
  const itemType = schema.nodes[LIST_OF[kind]!.item]!;

  // (1) Lines outside any item become lists of their own, one item per line.
  const loose = work.lines.filter((line) => nearest(tr.doc.resolve(line), ITEMS, [...BOXES, ...CELLS]) === null);
  for (const run of runsOf(tr.doc, loose).reverse()) {
    const from = tr.steps.length;
    work.command(run[0]!, wrapInList(listType), run[run.length - 1]!);
    const mapping = work.mapping(from);
    work.lines = work.lines.map((line) => mapping.map(line, 1));
  }

  // (2) Lists of another kind are split where selected and unselected items meet.
  const listsOfLines = () => {
    const lists = new Map<number, Set<number>>();
    for (const line of work.lines) {
      const $pos = tr.doc.resolve(line);
      const depth = nearest($pos, ITEMS, [...BOXES, ...CELLS]);
      if (depth === null) continue;
      const listPos = $pos.before(depth - 1);
      const set = lists.get(listPos) ?? new Set<number>();
      set.add($pos.index(depth - 1));
      lists.set(listPos, set);
    }
    return lists;
  };
  for (const [listPos, selected] of [...listsOfLines()].sort((a, b) => b[0] - a[0])) {
    const list = tr.doc.nodeAt(listPos)!;
    if (list.type === listType && list.firstChild?.type === itemType) continue;
    const from = tr.steps.length;
    const cuts: number[] = [];
    let offset = listPos + 1;
    list.forEach((child, _o, index) => {
      if (index > 0 && selected.has(index) !== selected.has(index - 1)) cuts.push(offset);
      offset += child.nodeSize;
    });
    for (const cut of cuts.reverse()) {
      const at = tr.steps.length;
      tr.split(cut, 1);
      const newList = tr.mapping.slice(at).map(cut, -1) + 1;
      if (tr.doc.nodeAt(newList)?.attrs.blockId) tr.setNodeAttribute(newList, "blockId", null);
    }
    const mapping = work.mapping(from);
    work.lines = work.lines.map((line) => mapping.map(line, 1));
  }

  // (3) Lists holding only selected items are rebuilt as the target kind; every position stays.
  for (const [listPos, selected] of [...listsOfLines()].sort((a, b) => b[0] - a[0])) {
    const list = tr.doc.nodeAt(listPos)!;
    if (selected.size !== list.childCount) continue;
    if (list.type === listType && list.firstChild?.type === itemType) continue;
    const items: PMNode[] = [];
    list.forEach((item) => items.push(itemType.create(shared(item, itemType), item.content, item.marks)));
    const rebuilt = listType.create(shared(list, listType), Fragment.from(items), list.marks);
    tr.replaceWith(listPos, listPos + list.nodeSize, rebuilt);
    work.sizeKeeping.add(tr.steps.length - 1);
  }

  // (4) Neighbouring lists of the target kind are joined.
  const targets = [...listsOfLines().keys()].sort((a, b) => b - a);
  for (const listPos of targets) {
    const list = tr.doc.nodeAt(listPos);
    if (!list || list.type !== listType) continue;
    const $list = tr.doc.resolve(listPos);
    const after = listPos + list.nodeSize;
    const next = tr.doc.nodeAt(after);
    if (next && next.type === listType && tr.doc.resolve(after).depth === $list.depth) joinAt(work, after);
    const previous = $list.nodeBefore;
    if (previous && previous.type === listType) joinAt(work, listPos);
  }
}

function joinAt(work: Work, pos: number): void {
  const from = work.tr.steps.length;
  work.tr.join(pos);
  const mapping = work.mapping(from);
  work.lines = work.lines.map((line) => mapping.map(line, 1));
}

/** The attributes of `node` that `type` also has. */
function shared(node: PMNode, type: NodeType): Record<string, unknown> {
  const attrs: Record<string, unknown> = {};
  for (const name of Object.keys(type.spec.attrs ?? {})) if (name in node.attrs) attrs[name] = node.attrs[name];
  return attrs;
}

function blockIdCounts(doc: PMNode): Map<string, number> {
  const counts = new Map<string, number>();
  doc.descendants((node) => {
    const id = node.attrs.blockId;
    if (typeof id === "string") counts.set(id, (counts.get(id) ?? 0) + 1);
  });
  return counts;
}

/** An id that was unique before and now repeats stays with its first holder only. */
function keepIdsUnique(tr: Transaction, before: Map<string, number>): void {
  const seen = new Set<string>();
  const clear: number[] = [];
  tr.doc.descendants((node, pos) => {
    const id = node.attrs.blockId;
    if (typeof id !== "string" || before.get(id) !== 1) return;
    if (seen.has(id)) clear.push(pos);
    seen.add(id);
  });
  for (const pos of clear) tr.setNodeAttribute(pos, "blockId", null);
}

export function turnInto(state: EditorState, type: BlockType): Transaction | null {
  if (!allowedTypes(state).has(type) || selectionType(state) === type) return null;
  const schema = state.schema;
  const work = new Work(state.tr, selectedLines(state.doc, state.selection).map((pos) => pos + 1));
  const paragraph = schema.nodes.paragraph!;
  switch (type) {
    case "text":
      splitCode(work);
      setLines(work, paragraph);
      unwrapAll(work);
      break;
    case "h1":
    case "h2":
    case "h3":
      splitCode(work);
      leaveLists(work);
      setLines(work, schema.nodes.heading!, { level: Number(type.slice(1)) });
      break;
    case "code":
      leaveLists(work);
      mentionsToText(work);
      setLines(work, schema.nodes.codeBlock!);
      joinCode(work);
      break;
    case "quote":
    case "callout":
      splitCode(work);
      leaveLists(work);
      setLines(work, paragraph);
      box(work, type === "quote" ? "blockquote" : "callout");
      break;
    default:
      splitCode(work);
      setLines(work, paragraph);
      listUp(work, type);
  }
  const { tr } = work;
  if (tr.steps.length === 0) return null;
  keepIdsUnique(tr, blockIdCounts(state.doc));
  const mapping = work.mapping(0);
  const { anchor, head } = state.selection;
  try {
    tr.setSelection(TextSelection.between(tr.doc.resolve(mapping.map(anchor)), tr.doc.resolve(mapping.map(head))));
  } catch {
    // A selection that cannot be mapped is left where the steps put it.
  }
  return closeHistory(tr);
}

/** Dispatches the transformation as an undo step of its own. */
export function runTurnInto(view: EditorView, type: BlockType): boolean {
  const tr = turnInto(view.state, type);
  if (!tr) return false;
  const undoManager = yUndoPluginKey.getState(view.state)?.undoManager;
  undoManager?.stopCapturing();
  view.dispatch(tr);
  undoManager?.stopCapturing();
  return true;
}
