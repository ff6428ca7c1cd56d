// One row of the page tree, also drawn by the lists of shared pages and of the user's own pages
// while a shared space is open.
import { memo, useRef, useState } from "react";
import { CaretRightIcon, DesktopIcon, DotsThreeIcon, PlusIcon } from "@phosphor-icons/react";
import { Tip } from "../kit";
import { IconPicker } from "../icons/IconPicker";
import { DEFAULT_TITLE } from "../vault/vault";
import { TOO_LARGE_COPY } from "../pictures/syncLimit";
import { OfflineCheckMark, SharedMark } from "./marks";
import { INDENT, ROW_START } from "./drop";
import type { TreeRow } from "../vault/pageTree";

export interface RowHandlers {
  onSelect(id: string, hasChildren: boolean, expanded: boolean): void;
  onToggle(id: string): void;
  onPrefetch(id: string): void;
  onAddChild(id: string): void;
  onContextMenu(id: string, x: number, y: number): void;
  onRename(id: string): void;
  onRenameCommit(id: string, title: string): void;
  onRenameCancel(): void;
  onSetIcon(id: string, emoji: string): void;
  onClearIcon(id: string): void;
  onSetSymbol(id: string, symbol: string): void;
}

export interface TreeItemProps extends RowHandlers {
  row: TreeRow;
  isSelected: boolean;
  isRenaming: boolean;
  menuOpen: boolean;
  readOnly: boolean;
  dropInside: boolean;
  refused: boolean;
  /** The getting-started checklist points at this row's add button. */
  pointAdd: boolean;
  /** Kept offline with its content here: a check after the title. */
  offlineDone?: boolean;
  /** It or a page below it holds a picture too large to sync. */
  tooLarge?: boolean;
  /** The tree's one tab stop. */
  tabStop?: boolean;
}

function RenameInput({ title, onCommit, onCancel }: { title: string; onCommit(title: string): void; onCancel(): void }) {
  const [value, setValue] = useState(title);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(value);
    else onCancel();
  };
  return (
    <input
      className="tree-rename"
      data-testid="tree-rename-input"
      autoFocus
      dir="auto"
      value={value}
      aria-label="Rename"
      onFocus={(event) => event.currentTarget.select()}
      onChange={(event) => setValue(event.target.value)}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter" && !event.nativeEvent.isComposing) finish(true);
        else if (event.key === "Escape") finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}

export const TreeItem = memo(function TreeItem(props: TreeItemProps) {
  const { row, isSelected, isRenaming, menuOpen, readOnly, dropInside, refused, pointAdd, offlineDone, tooLarge, tabStop } = props;
  const stopDrag = (event: { stopPropagation(): void }) => event.stopPropagation();

  return (
    <div
      className="tree-row"
      role="treeitem"
      aria-label={row.title || DEFAULT_TITLE}
      aria-level={row.depth + 1}
      aria-selected={isSelected}
      aria-expanded={row.hasChildren ? row.expanded : undefined}
      data-tree-row={row.id}
      data-testid="tree-row"
      data-title={row.title}
      data-selected={isSelected ? "" : undefined}
      data-filled={isSelected || menuOpen ? "" : undefined}
      data-menu-open={menuOpen ? "" : undefined}
      data-drop-inside={dropInside ? "" : undefined}
      data-refused={refused ? "" : undefined}
      style={{ paddingInlineStart: ROW_START + row.depth * INDENT }}
      tabIndex={tabStop ? 0 : -1}
      onClick={() => props.onSelect(row.id, row.hasChildren, row.expanded)}
      onDoubleClick={() => !readOnly && props.onRename(row.id)}
      onPointerEnter={() => props.onPrefetch(row.id)}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        props.onContextMenu(row.id, event.clientX, event.clientY);
      }}
    >
      <span className="tree-caret-slot">
        {row.hasChildren ? (
          <button
            type="button"
            className="tree-caret"
            tabIndex={-1}
            data-testid="tree-row-caret"
            title={row.expanded ? "Collapse" : "Expand"}
            aria-label={row.expanded ? "Collapse" : "Expand"}
            data-expanded={row.expanded ? "" : undefined}
            onPointerDown={stopDrag}
            onClick={(event) => {
              event.stopPropagation();
              props.onToggle(row.id);
            }}
          >
            <CaretRightIcon size={12} weight="bold" />
          </button>
        ) : null}
      </span>
      <span className="tree-icon" onPointerDown={stopDrag}>
        <IconPicker
          variant="sidebar"
          icon={row.icon}
          iconSymbol={row.iconSymbol}
          disabled={readOnly}
          corner={row.onlineOnly ? <span className="tree-icon-dot" aria-hidden /> : <SharedMark page={row.id} />}
          onSelect={(emoji) => props.onSetIcon(row.id, emoji)}
          onSelectSymbol={(symbol) => props.onSetSymbol(row.id, symbol)}
          onRemove={() => props.onClearIcon(row.id)}
        />
      </span>
      {isRenaming ? (
        <RenameInput title={row.title} onCommit={(title) => props.onRenameCommit(row.id, title)} onCancel={props.onRenameCancel} />
      ) : (
        <span className="tree-title" dir="auto">
          {row.title || DEFAULT_TITLE}
        </span>
      )}
      {tooLarge ? (
        <span className="tree-too-large" title={TOO_LARGE_COPY.rowTooltip} aria-label={TOO_LARGE_COPY.rowTooltip} data-testid="tree-row-too-large">
          <DesktopIcon size={12} aria-hidden />
        </span>
      ) : null}
      {offlineDone ? (
        <span className="tree-offline-done" data-testid="tree-row-offline">
          <OfflineCheckMark />
        </span>
      ) : null}
      <span className="tree-controls" onPointerDown={stopDrag}>
        <button
          type="button"
          className="tree-control"
          tabIndex={-1}
          title="See doc options"
          aria-label="See doc options"
          data-testid="tree-row-options"
          onClick={(event) => {
            event.stopPropagation();
            props.onContextMenu(row.id, event.clientX, event.clientY);
          }}
        >
          <DotsThreeIcon size={16} weight="bold" />
        </button>
        {readOnly ? null : (
          <Tip label="Add a doc inside" side="bottom" open={pointAdd || undefined}>
            <button
              type="button"
              className="tree-control"
              tabIndex={-1}
              aria-label="Add a doc inside"
              data-testid="tree-row-add"
              data-pointed={pointAdd ? "" : undefined}
              onClick={(event) => {
                event.stopPropagation();
                props.onAddChild(row.id);
              }}
            >
              <PlusIcon size={14} weight="bold" />
            </button>
          </Tip>
        )}
      </span>
    </div>
  );
});

