// The "/" trigger: while the caret sits after a "/" that starts the text or follows a space, in a
// paragraph or heading, the typed query is offered to the slash menu.
import { Extension, type Editor } from "@tiptap/core";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import { MenuBridge, type SlashSession } from "./bridge";

export const slashKey = new PluginKey<SlashState>("slashCommand");
const TRIGGER = /(?:^|\s)\/(\S*)$/;
const ALLOWED_BLOCKS = ["paragraph", "heading"];

interface SlashState {
  session: SlashSession | null;
  /** The "/" the user closed with Escape: it stays closed until the query is gone. */
  dismissedFrom: number | null;
}

export function slashSessionAt(state: EditorState): SlashSession | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const { $from } = selection;
  if (!ALLOWED_BLOCKS.includes($from.parent.type.name)) return null;
  const before = $from.parent.textBetween(0, $from.parentOffset, undefined, "\ufffc");
  const match = TRIGGER.exec(before);
  if (!match) return null;
  const query = match[1]!;
  return { from: $from.pos - query.length - 1, to: $from.pos, query };
}

export interface SlashCommandOptions {
  onRequestImage: ((editor: Editor) => void) | null;
  onRequestLink: ((editor: Editor) => void) | null;
}

export interface SlashCommandStorage {
  bridge: MenuBridge;
}

/** The bridge of an editor built with the slash command, if any. */
export function menuBridgeOf(editor: Editor | null): MenuBridge | null {
  const storage = editor?.storage as unknown as Record<string, SlashCommandStorage | undefined> | undefined;
  return storage?.slashCommand?.bridge ?? null;
}

export function closeSlash(editor: Editor): void {
  const session = slashKey.getState(editor.state)?.session;
  if (session) editor.view.dispatch(editor.state.tr.setMeta(slashKey, { dismiss: session.from }));
}

export const SlashCommand = Extension.create<SlashCommandOptions, SlashCommandStorage>({
  name: "slashCommand",
  // The open list takes Enter and the arrows before lists, tables and placeholders do.
  priority: 1100,
  addOptions() {
    return { onRequestImage: null, onRequestLink: null };
  },
  addStorage() {
    return { bridge: new MenuBridge() };
  },
  onDestroy() {
    this.storage.bridge.update({ slash: null, link: null });
  },
  addProseMirrorPlugins() {
    const bridge = this.storage.bridge;
    const editor = this.editor;
    return [
      new Plugin<SlashState>({
        key: slashKey,
        state: {
          init: () => ({ session: null, dismissedFrom: null }),
          apply(tr, previous, _old, state) {
            const dismiss = tr.getMeta(slashKey) as { dismiss: number } | undefined;
            let dismissedFrom = dismiss ? dismiss.dismiss : previous.dismissedFrom === null ? null : tr.mapping.map(previous.dismissedFrom);
            const found = editor.isEditable ? slashSessionAt(state) : null;
            if (!found || found.from !== dismissedFrom) dismissedFrom = found ? dismissedFrom : null;
            const session = found && found.from !== dismissedFrom ? found : null;
            return { session, dismissedFrom };
          },
        },
        view: () => ({
          update: (view) => bridge.update({ slash: slashKey.getState(view.state)?.session ?? null }),
          destroy: () => bridge.update({ slash: null }),
        }),
        props: {
          handleKeyDown(view, event) {
            const session = slashKey.getState(view.state)?.session;
            if (!session) return false;
            if (event.key === "Escape") {
              view.dispatch(view.state.tr.setMeta(slashKey, { dismiss: session.from }));
              return true;
            }
            return bridge.slashKeys?.(event) ?? false;
          },
        },
      }),
    ];
  },
});
