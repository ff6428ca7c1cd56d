// The "@" trigger: at the start of a paragraph or heading or after a space, with no whitespace in the query.
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";

export interface MentionQuery {
  /** Where "@" stands. */
  from: number;
  /** The caret. */
  to: number;
  query: string;
}

const OBJECT = "\ufffc";

export function findMentionTrigger(state: EditorState): MentionQuery | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const $from = selection.$from;
  const parent = $from.parent;
  if (parent.type.name !== "paragraph" && parent.type.name !== "heading") return null;
  const before = parent.textBetween(0, $from.parentOffset, undefined, OBJECT);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  const query = before.slice(at + 1);
  if (/[\s\ufffc]/u.test(query)) return null;
  if (at > 0 && !/\s/u.test(before[at - 1]!)) return null;
  return { from: $from.start() + at, to: $from.pos, query };
}

interface TriggerState {
  active: MentionQuery | null;
  /** The "@" whose menu was closed with Escape; it stays closed while that "@" stands. */
  dismissedAt: number | null;
}

export const mentionTriggerKey = new PluginKey<TriggerState>("mentionTrigger");

/** Keys go to the open menu first; it answers whether it took them. */
export type MenuKeys = (event: KeyboardEvent) => boolean;
const menuKeys = new WeakMap<object, MenuKeys>();

export function setMentionMenuKeys(view: object, keys: MenuKeys | null): void {
  if (keys) menuKeys.set(view, keys);
  else menuKeys.delete(view);
}

export function dismissMentionMenu(state: EditorState) {
  const active = mentionTriggerKey.getState(state)?.active;
  return state.tr.setMeta(mentionTriggerKey, { dismiss: active?.from ?? null });
}

export function mentionTriggerPlugin(): Plugin<TriggerState> {
  return new Plugin<TriggerState>({
    key: mentionTriggerKey,
    state: {
      init: () => ({ active: null, dismissedAt: null }),
      apply(tr, old, _before, state) {
        let dismissedAt = old.dismissedAt === null ? null : tr.mapping.map(old.dismissedAt);
        const meta = tr.getMeta(mentionTriggerKey) as { dismiss: number | null } | undefined;
        if (meta) dismissedAt = meta.dismiss;
        const found = findMentionTrigger(state);
        if (!found || found.from !== dismissedAt) dismissedAt = null;
        return { active: found && found.from !== dismissedAt ? found : null, dismissedAt };
      },
    },
    props: {
      handleKeyDown(view, event) {
        if (!mentionTriggerKey.getState(view.state)?.active || !view.editable) return false;
        return menuKeys.get(view)?.(event) ?? false;
      },
    },
  });
}
