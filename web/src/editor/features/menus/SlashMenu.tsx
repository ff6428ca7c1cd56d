// The list of blocks the "/" trigger offers, filtered by the typed query.
import { useEffect, useMemo, useRef, type ComponentType } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import {
  AtIcon, CodeIcon, ImageIcon, InfoIcon, LinkSimpleIcon, ListBulletsIcon, ListChecksIcon, ListNumbersIcon, MinusIcon,
  ParagraphIcon, QuotesIcon, SelectionIcon, TableIcon, TextHOneIcon, TextHThreeIcon, TextHTwoIcon, type IconProps,
} from "@phosphor-icons/react";
import { MenuScroller, useMenuSelection } from "../../../search/dialogKit";
import { buildItems, filterItems, NO_MATCH, type SlashItem } from "../../slashItems";
import type { MenuBridge, SlashSession } from "./bridge";
import { caretLineIsRtl, rectAt } from "./caretMenu";
import { closeSlash, type SlashCommandOptions } from "./slashCommand";
import { useCaretMenu } from "./useCaretMenu";
import { useActiveOption } from "./activeOption";
import { noteGettingStartedStep } from "../../../vault/gettingStarted";

export const SLASH_ICONS: Record<string, ComponentType<IconProps>> = {
  Text: ParagraphIcon,
  "Heading 1": TextHOneIcon,
  "Heading 2": TextHTwoIcon,
  "Heading 3": TextHThreeIcon,
  "Bullet list": ListBulletsIcon,
  "Numbered list": ListNumbersIcon,
  Checklist: ListChecksIcon,
  Quote: QuotesIcon,
  Callout: InfoIcon,
  "Code block": CodeIcon,
  Table: TableIcon,
  Divider: MinusIcon,
  Image: ImageIcon,
  Link: LinkSimpleIcon,
  "Mention document": AtIcon,
  Placeholder: SelectionIcon,
};

/** The test id of an item: its title in lower case with dashes. */
export const slashItemId = (title: string) => title.toLowerCase().replace(/[^a-z0-9]+/g, "-");

function slashOptions(editor: Editor): Partial<SlashCommandOptions> {
  return editor.extensionManager.extensions.find((extension) => extension.name === "slashCommand")?.options ?? {};
}

export function slashItemsFor(editor: Editor, bridge: MenuBridge): SlashItem[] {
  const options = slashOptions(editor);
  return buildItems({
    onRequestImage: () => options.onRequestImage?.(editor),
    onRequestLink: () => {
      if (options.onRequestLink) return options.onRequestLink(editor);
      const at = editor.state.selection.from;
      bridge.update({ link: { from: at, to: at, initialText: "", initialHref: null } });
    },
  });
}

export function SlashMenu({ editor, bridge, session }: { editor: Editor; bridge: MenuBridge; session: SlashSession }) {
  const all = useMemo(() => slashItemsFor(editor, bridge), [editor, bridge]);
  const items = useMemo(() => filterItems(all, session.query), [all, session.query]);
  const list = useRef<HTMLDivElement>(null);
  const latest = useRef(session);
  useEffect(() => {
    latest.current = session;
  });
  const run = (item: SlashItem) => {
    const { from, to } = latest.current;
    item.run(editor, { from, to });
    noteGettingStartedStep("slash");
  };
  const selection = useMenuSelection(items, run, list);
  const { listId, optionId } = useActiveOption(editor.view.dom, items.length ? Math.min(selection.selected, items.length - 1) : -1);
  useEffect(() => bridge.takeSlashKeys((event) => selection.onKeyDown(event)));
  const element = useCaretMenu(editor.view, () => rectAt(editor.view, latest.current.from), () => closeSlash(editor), {
    rtl: () => caretLineIsRtl(editor.view),
  });

  return createPortal(
    <div className="nuvel-menu nuvel-slash-menu" data-testid="slash-menu" role="listbox" aria-label="Insert block" id={listId}>
      {items.length === 0 ? (
        <div className="nuvel-menu-empty">{NO_MATCH}</div>
      ) : (
        <MenuScroller items={items} listRef={list} className="nuvel-slash-list">
          {items.map((item, index) => {
            const Icon = SLASH_ICONS[item.title] ?? ParagraphIcon;
            return (
              <div
                key={item.title}
                id={optionId(index)}
                role="option"
                aria-selected={index === selection.selected}
                data-testid={`slash-item-${slashItemId(item.title)}`}
                className="nuvel-slash-item"
                {...selection.rowPointer(index)}
                onMouseDown={(event) => {
                  // The caret stays in the editor.
                  event.preventDefault();
                  run(item);
                }}
              >
                <span className="nuvel-slash-icon"><Icon size={18} /></span>
                <span className="nuvel-slash-texts">
                  <span className="nuvel-slash-title">{item.title}</span>
                  <span className="nuvel-slash-subtitle">{item.subtitle}</span>
                </span>
              </div>
            );
          })}
        </MenuScroller>
      )}
    </div>,
    element,
  );
}
