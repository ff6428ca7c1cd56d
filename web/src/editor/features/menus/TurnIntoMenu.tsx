// The bubble's "Turn into" trigger and its panel of block types.
import { Fragment, useState } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { CaretDownIcon, CheckIcon, StackIcon, TextHIcon, type IconProps } from "@phosphor-icons/react";
import type { ComponentType } from "react";
import { allowedTypes, selectionType, type BlockType } from "../../turnIntoTypes";
import { buildItems } from "../../slashItems";
import { runTurnInto } from "./turnInto";
import { nextKeyboardType, TURN_INTO_GROUPS, TURN_INTO_SLASH_TITLE } from "./turnIntoMenuModel";
import { SLASH_ICONS } from "./SlashMenu";
import { useCaretMenu } from "./useCaretMenu";
import { PANEL_ATTRIBUTE, useKeysFirst } from "./hooks";

interface Option {
  label: string;
  Icon: ComponentType<IconProps>;
}

/** Each type's label and icon, borrowed from the slash item of the same block. */
export function turnIntoOptions(): Record<BlockType, Option> {
  const items = buildItems();
  const options = {} as Record<BlockType, Option>;
  for (const [type, title] of Object.entries(TURN_INTO_SLASH_TITLE) as [BlockType, string][]) {
    const item = items.find((candidate) => candidate.title === title);
    const Icon = SLASH_ICONS[title];
    if (!item || !Icon) throw new Error(`the slash menu has no item "${title}" for turn into`);
    options[type] = { label: item.title, Icon };
  }
  return options;
}
const OPTIONS = turnIntoOptions();

function CurrentIcon({ type }: { type: ReturnType<typeof selectionType> }) {
  if (type === "mixed") return <StackIcon size={16} />;
  if (type === "otherHeading") return <TextHIcon size={16} />;
  const { Icon } = OPTIONS[type ?? "text"];
  return <Icon size={16} />;
}

export function TurnIntoMenu({ editor, bar }: { editor: Editor; bar: HTMLElement | null }) {
  const [open, setOpen] = useState(false);
  const [choice, setChoice] = useState<BlockType | null>(null);
  const type = selectionType(editor.state);
  if (open && editor.state.selection.empty) setOpen(false);
  return (
    <>
      <button
        type="button"
        className="nuvel-bubble-button nuvel-turn-into-trigger"
        aria-label="Turn into"
        title="Turn into"
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid="bubble-turn-into"
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => {
          setChoice(null);
          setOpen(!open);
        }}
      >
        <CurrentIcon type={type} />
        <CaretDownIcon size={10} />
      </button>
      {open && bar ? (
        <TurnIntoPanel editor={editor} bar={bar} choice={choice} setChoice={setChoice} type={type} onClose={() => setOpen(false)} />
      ) : null}
    </>
  );
}

function TurnIntoPanel({ editor, bar, choice, setChoice, type, onClose }: {
  editor: Editor;
  bar: HTMLElement;
  choice: BlockType | null;
  setChoice(type: BlockType | null): void;
  type: ReturnType<typeof selectionType>;
  onClose(): void;
}) {
  const allowed = allowedTypes(editor.state);
  const pick = (picked: BlockType) => {
    if (!allowed.has(picked)) return;
    onClose();
    runTurnInto(editor.view, picked);
  };
  useKeysFirst(
    true,
    (key) => {
      if (key === "Escape") onClose();
      else if (key === "Enter") {
        if (choice && allowed.has(choice)) pick(choice);
      } else if (key.startsWith("Arrow")) setChoice(nextKeyboardType(choice, key, allowed, type));
      else return false;
      return true;
    },
    onClose,
  );
  const element = useCaretMenu(editor.view, () => bar.getBoundingClientRect(), onClose, {
    isOwnPress: (target) => bar.contains(target),
    anchorElement: bar,
  });
  return createPortal(
    <div className="nuvel-menu nuvel-turn-into-panel" role="menu" aria-label="Turn into" dir="ltr" data-testid="turn-into-menu" {...{ [PANEL_ATTRIBUTE]: "" }}>
      {TURN_INTO_GROUPS.map((group, index) => (
        <Fragment key={group.label}>
          {index > 0 ? <div className="nuvel-menu-separator" role="separator" /> : null}
          <div className="nuvel-menu-label">{group.label}</div>
          {group.types.map((option) => {
            const { label, Icon } = OPTIONS[option];
            return (
              <button
                key={option}
                type="button"
                role="menuitemradio"
                aria-checked={type === option}
                aria-disabled={!allowed.has(option)}
                disabled={!allowed.has(option)}
                data-keyboard={choice === option ? "" : undefined}
                data-testid={`turn-into-${option}`}
                className="nuvel-menu-item"
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => pick(option)}
              >
                <Icon size={16} />
                <span className="nuvel-menu-item-label">{label}</span>
                {type === option ? <CheckIcon size={14} className="nuvel-menu-check" /> : null}
              </button>
            );
          })}
        </Fragment>
      ))}
      {type === "mixed" ? (
        <>
          <div className="nuvel-menu-separator" role="separator" />
          <button type="button" role="menuitemradio" aria-checked="true" disabled className="nuvel-menu-item">
            <StackIcon size={16} />
            <span className="nuvel-menu-item-label">Mixed</span>
          </button>
        </>
      ) : null}
    </div>,
    element,
  );
}
