// A direction for lines without a strong character, and the facing of quotes, callouts and list
// items. Only decorations: the stored page stays direction-neutral.
import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";
import { ReplaceStep } from "@tiptap/pm/transform";
import { Decoration, DecorationSet, type EditorView } from "@tiptap/pm/view";
import { keyboardDirection, onKeyboardDirection, type KeyboardDirection } from "./keyboardDirection";
import { readBlockDirection, RIGHT_TO_LEFT, type Direction, type Reading } from "./readText";
import { changedRanges, WHOLE_PAGE_SHARE } from "../../../changedRanges";

export const DIRECTION_MARK_CLASS = "nuvel-direction-mark";
export const BORROWED_CLASS = "nuvel-borrowed-direction";
export const LEADS_RTL_CLASS = "nuvel-leads-rtl";
export const ITEM_RTL_CLASS = "nuvel-item-rtl";

const BARE_PARENTS = new Set(["doc", "table", "tableRow", "tableCell", "tableHeader"]);
// A table faces the way its first words read, so its first column stands on their side.
const FACING_TYPES = new Set(["blockquote", "callout", "table"]);
const ITEM_TYPES = new Set(["listItem", "taskItem"]);

export interface DirectionInputs {
  keyboard: KeyboardDirection;
  /** The position of the caret's text block while the editor has focus. */
  caret: number | null;
  /** Directions given to reading-less blocks while the caret was in them, by block position. */
  held: ReadonlyMap<number, Direction>;
}

interface BlockResult {
  reading: Reading | null;
  direction: Direction;
  marked: boolean;
}

export interface DirectionResult {
  decorations: DecorationSet;
  held: Map<number, Direction>;
  caretMarked: boolean;
}

const participates = (node: PMNode) => node.isTextblock && node.type.name !== "codeBlock";

function directionMark(): HTMLElement {
  const mark = document.createElement("span");
  mark.className = DIRECTION_MARK_CLASS;
  mark.textContent = "\u200F";
  return mark;
}

/** The walk over text blocks in order, carrying the direction of the last block that reads one way. */
class Walk {
  readonly decorations: Decoration[] = [];
  readonly blocks = new Map<number, BlockResult>();
  /** Whether a block with a reading of its own was met: past it, the walk's start no longer matters. */
  read = false;

  constructor(
    private readonly inputs: DirectionInputs,
    readonly held: Map<number, Direction>,
    private current: Direction | null,
  ) {}

  private visitBlock(node: PMNode, pos: number, bare: boolean): void {
    const { inputs, held } = this;
    if (!participates(node)) {
      held.delete(pos);
      return;
    }
    const reading = readBlockDirection(node);
    let direction: Direction;
    let needsMark: boolean;
    let borrowed = false;
    if (reading.kind !== "none") {
      direction = reading.direction;
      this.current = direction;
      this.read = true;
      held.delete(pos);
      needsMark = reading.kind === "digits" && direction === "rtl";
    } else {
      if (pos === inputs.caret && inputs.keyboard !== "unknown") {
        direction = inputs.keyboard;
        held.set(pos, direction);
      } else {
        direction = held.get(pos) ?? this.current ?? "ltr";
      }
      needsMark = direction === "rtl";
      borrowed = true;
    }
    // Empty lines standing bare flip only under the caret, so a page's blank lines stay still.
    const marked = needsMark && (pos === inputs.caret || node.content.size > 0 || !bare);
    if (marked) {
      this.decorations.push(Decoration.widget(pos + 1, directionMark, { side: -1, key: "rtl-mark", ignoreSelection: true }));
      if (borrowed) this.decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: BORROWED_CLASS }));
    }
    this.blocks.set(pos, { reading: reading.kind === "none" ? null : reading, direction, marked });
  }

  /** The text blocks of `node` (at `pos`, the document itself at -1), then its containers' facing. */
  visit(node: PMNode, pos: number, bare: boolean): void {
    if (node.isTextblock) return this.visitBlock(node, pos, bare);
    if (node.isLeaf) return;
    const walk = (parent: PMNode, start: number) => {
      const inside = BARE_PARENTS.has(parent.type.name);
      parent.forEach((child, offset) => {
        const at = start + offset;
        if (child.isTextblock) this.visitBlock(child, at, inside);
        else if (!child.isLeaf) walk(child, at + 1);
      });
    };
    walk(node, pos + 1);
    this.face(node, pos);
    node.descendants((child, offset) => {
      if (child.isTextblock) return false;
      this.face(child, pos + 1 + offset);
      return true;
    });
  }

  private face(node: PMNode, pos: number): void {
    if (FACING_TYPES.has(node.type.name) && node.childCount > 0 && facing(node, pos, this.blocks) === "rtl") {
      const first = node.firstChild!;
      this.decorations.push(Decoration.node(pos + 1, pos + 1 + first.nodeSize, { class: LEADS_RTL_CLASS }));
    }
    if (ITEM_TYPES.has(node.type.name)) {
      const first = this.blocks.get(pos + 1);
      const rtl = first && (first.reading ? first.reading.kind === "letters" && first.reading.direction === "rtl" : first.marked);
      if (rtl) this.decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: ITEM_RTL_CLASS }));
    }
  }

  caretMarked(): boolean {
    return this.inputs.caret === null ? false : (this.blocks.get(this.inputs.caret)?.marked ?? false);
  }
}

/** Every direction decoration of the document, walking its text blocks in order. */
export function directionDecorations(doc: PMNode, inputs: DirectionInputs): DirectionResult {
  // A page with nothing that reads right to left, and no right-to-left keyboard at its caret,
  // draws every line left to right: there is nothing to decorate.
  const caretMayTurn = inputs.caret !== null && inputs.keyboard === "rtl";
  if (!caretMayTurn && inputs.held.size === 0 && !holdsRightToLeft(doc)) {
    return { decorations: DecorationSet.empty, held: new Map(), caretMarked: false };
  }
  const walk = new Walk(inputs, new Map(inputs.held), null);
  walk.visit(doc, -1, false);
  return { decorations: DecorationSet.create(doc, walk.decorations), held: walk.held, caretMarked: walk.caretMarked() };
}

const readings = new WeakMap<PMNode, Direction | null>();

/** The direction of the last block in `node` that reads one way, or null. */
function lastReading(node: PMNode): Direction | null {
  let found = readings.get(node);
  if (found !== undefined) return found;
  found = null;
  if (node.isTextblock) {
    const reading = participates(node) ? readBlockDirection(node) : null;
    if (reading && reading.kind !== "none") found = reading.direction;
  } else {
    for (let index = node.childCount - 1; index >= 0 && found === null; index--) found = lastReading(node.child(index));
  }
  readings.set(node, found);
  return found;
}

/**
 * The decorations of `doc` redone only around `positions` (the spans a change wrote and the caret's
 * blocks, before and after): `previous` is the last result mapped onto `doc`, `inputs.held` the
 * held directions mapped likewise. A borrowed direction flows down the page only until the next
 * block that reads one way, so each stretch ends at the first top-level block past it holding one.
 * The result equals `directionDecorations(doc, inputs)`.
 */
export function redirectDecorations(doc: PMNode, previous: DecorationSet, inputs: DirectionInputs, positions: readonly number[]): DirectionResult {
  const count = doc.childCount;
  if (count === 0) return { decorations: DecorationSet.empty, held: new Map(inputs.held), caretMarked: false };
  const starts: number[] = [];
  doc.forEach((_child, offset) => starts.push(offset));
  const indexAt = (pos: number) => Math.min(count - 1, doc.resolve(Math.max(0, Math.min(pos, doc.content.size))).index(0));
  const touched = [...new Set(positions.map(indexAt))].sort((a, b) => a - b);

  const held = new Map(inputs.held);
  let set = previous;
  let caretMarked = false;
  let next = 0;
  for (const first of touched) {
    if (first < next) continue;
    let current: Direction | null = null;
    for (let index = first - 1; index >= 0 && current === null; index--) current = lastReading(doc.child(index));
    const walk = new Walk(inputs, held, current);
    let index = first;
    // Through every touched block next to this one, then on to the first that reads one way.
    for (; index < count; index++) {
      const touchedHere = touched.includes(index);
      if (!touchedHere && walk.read) break;
      walk.visit(doc.child(index), starts[index]!, true);
      if (touchedHere) walk.read = false;
    }
    next = index;
    const from = starts[first]!;
    const to = index < count ? starts[index]! : doc.content.size;
    const stale = set.find(from, to).filter((decoration) => decoration.from >= from && decoration.to <= to);
    if (stale.length > 0) set = set.remove(stale);
    if (walk.decorations.length > 0) set = set.add(doc, walk.decorations);
    if (inputs.caret !== null && walk.blocks.has(inputs.caret)) caretMarked = walk.caretMarked();
  }
  return { decorations: set, held, caretMarked };
}

const RTL_CHAR = new RegExp(
  `[${[...RIGHT_TO_LEFT, [0x0660, 0x0669], [0x06f0, 0x06f9]].map(([from, to]) => `\\u{${from.toString(16)}}-\\u{${to.toString(16)}}`).join("")}]`,
  "u",
);
// Text blocks are kept from one version of the page to the next unless edited, so each is read once.
const blockHoldsRtl = new WeakMap<PMNode, boolean>();

function holdsRightToLeft(doc: PMNode): boolean {
  let found = false;
  doc.descendants((node) => {
    if (found) return false;
    if (!node.isTextblock) return true;
    let holds = blockHoldsRtl.get(node);
    if (holds === undefined) {
      holds = false;
      node.forEach((child) => (holds ||= child.isText && RTL_CHAR.test(child.text!)));
      blockHoldsRtl.set(node, holds);
    }
    found = holds;
    return false;
  });
  return found;
}

function facing(container: PMNode, pos: number, blocks: ReadonlyMap<number, BlockResult>): Direction {
  let firstBlock: BlockResult | null = null;
  let withReading: BlockResult | null = null;
  container.descendants((node, offset) => {
    if (withReading) return false;
    if (!node.isTextblock) return true;
    const block = participates(node) ? blocks.get(pos + 1 + offset) : undefined;
    if (block) {
      firstBlock ??= block;
      if (block.reading) withReading = block;
    }
    return false;
  });
  // Assigned inside the walk, which the compiler does not follow.
  const chosen = (withReading ?? firstBlock) as BlockResult | null;
  return chosen ? chosen.direction : "ltr";
}

// ---- the plugin

interface PluginState extends DirectionResult {
  keyboard: KeyboardDirection;
  focused: boolean;
  caret: number | null;
}

type DirectionMeta = { keyboard: KeyboardDirection } | { focused: boolean };

export const emptyLineDirectionKey = new PluginKey<PluginState>("emptyLineDirection");

function caretBlockOf(state: EditorState): number | null {
  const { $head } = state.selection;
  return $head.depth > 0 && $head.parent.isTextblock ? $head.before() : null;
}

const sameReading = (a: Reading, b: Reading) => a.kind === b.kind && (a.kind === "none" || a.direction === (b as typeof a).direction);

/** One replacement inside one text block that leaves the block's type, depth, reading and emptiness alone. */
function isOrdinaryTyping(tr: Transaction): boolean {
  if (tr.steps.length !== 1) return false;
  const step = tr.steps[0];
  if (!(step instanceof ReplaceStep) || step.slice.openStart !== 0 || step.slice.openEnd !== 0) return false;
  const before = tr.before;
  const $from = before.resolve(step.from);
  if (!$from.parent.isTextblock || !$from.sameParent(before.resolve(step.to))) return false;
  let inline = true;
  step.slice.content.forEach((node) => (inline &&= node.isInline));
  if (!inline) return false;
  const $after = tr.doc.resolve(step.from);
  const old = $from.parent;
  const now = $after.parent;
  if (now.type !== old.type || $after.depth !== $from.depth || !now.isTextblock) return false;
  if ((old.content.size === 0) !== (now.content.size === 0)) return false;
  return !participates(now) || sameReading(readBlockDirection(old), readBlockDirection(now));
}

function mapHeld(held: ReadonlyMap<number, Direction>, tr: Transaction): Map<number, Direction> {
  const next = new Map<number, Direction>();
  for (const [pos, direction] of held) {
    const mapped = tr.mapping.mapResult(pos, 1);
    if (!mapped.deleted) next.set(mapped.pos, direction);
    // A replaced page can end before the old position.
    else if (pos < tr.doc.content.size && tr.doc.nodeAt(pos)?.eq(tr.before.nodeAt(pos)!)) next.set(pos, direction);
  }
  return next;
}

function init(state: EditorState, keyboard: KeyboardDirection): PluginState {
  return { keyboard, focused: false, caret: null, ...directionDecorations(state.doc, { keyboard, caret: null, held: new Map() }) };
}

function apply(tr: Transaction, previous: PluginState, _old: EditorState, state: EditorState): PluginState {
  const meta = tr.getMeta(emptyLineDirectionKey) as DirectionMeta | undefined;
  const keyboard = meta && "keyboard" in meta ? meta.keyboard : previous.keyboard;
  const focused = meta && "focused" in meta ? meta.focused : previous.focused;
  const caret = focused ? caretBlockOf(state) : null;
  if (!tr.docChanged && keyboard === previous.keyboard && caret === previous.caret && focused === previous.focused) return previous;
  const held = tr.docChanged ? mapHeld(previous.held, tr) : new Map(previous.held);
  const mappedCaret = previous.caret === null ? null : tr.mapping.map(previous.caret, 1);
  if (tr.docChanged && keyboard === previous.keyboard && focused === previous.focused && caret === mappedCaret && isOrdinaryTyping(tr)) {
    return { ...previous, held, caret, decorations: previous.decorations.map(tr.mapping, tr.doc) };
  }
  const inputs = { keyboard, caret, held };
  const ranges = changedRanges(tr);
  const span = ranges.reduce((sum, range) => sum + range.to - range.from, 0);
  if (span > tr.doc.content.size * WHOLE_PAGE_SHARE) return { keyboard, focused, caret, ...directionDecorations(state.doc, inputs) };
  const positions = ranges.flatMap((range) => [range.from, range.to]);
  if (caret !== null) positions.push(caret);
  if (mappedCaret !== null) positions.push(mappedCaret);
  const mapped = tr.docChanged ? previous.decorations.map(tr.mapping, tr.doc) : previous.decorations;
  return { keyboard, focused, caret, ...redirectDecorations(state.doc, mapped, inputs, positions) };
}

/** Moves the browser's caret off the line and back, so it is drawn on the line's new side. */
function redrawCaret(view: EditorView): void {
  const selection = view.dom.ownerDocument.getSelection();
  const parent = view.dom.parentNode;
  if (!selection || !parent) return;
  const { anchorNode, anchorOffset, focusNode, focusOffset } = selection;
  if (!anchorNode || !focusNode) return;
  void (view.dom as HTMLElement).offsetHeight;
  selection.collapse(parent, 0);
  selection.setBaseAndExtent(anchorNode, anchorOffset, focusNode, focusOffset);
}

export const EmptyLineDirection = Extension.create({
  name: "emptyLineDirection",
  addProseMirrorPlugins() {
    return [
      new Plugin<PluginState>({
        key: emptyLineDirectionKey,
        state: { init: (_config, state) => init(state, keyboardDirection()), apply },
        props: {
          decorations: (state) => emptyLineDirectionKey.getState(state)?.decorations,
          handleDOMEvents: {
            focus: (view) => {
              // The browser's selection settles after focus; the caret's block is read then.
              setTimeout(() => {
                if (!view.isDestroyed && view.hasFocus()) view.dispatch(view.state.tr.setMeta(emptyLineDirectionKey, { focused: true }).setMeta("settled", true));
              }, 0);
              return false;
            },
            blur: (view) => {
              view.dispatch(view.state.tr.setMeta(emptyLineDirectionKey, { focused: false }));
              return false;
            },
          },
        },
        view: (view) => {
          const stop = onKeyboardDirection((keyboard) => {
            if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(emptyLineDirectionKey, { keyboard }));
          });
          return {
            update: (updated, previousState) => {
              const now = emptyLineDirectionKey.getState(updated.state);
              const before = emptyLineDirectionKey.getState(previousState);
              if (now && before && now.focused && now.caretMarked !== before.caretMarked && updated.state.selection.eq(previousState.selection)) redrawCaret(updated);
            },
            destroy: stop,
          };
        },
      }),
    ];
  },
});
