// Hover controls of tables: the row and column action buttons, the add buttons, the table menus
// and the settings popover.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { Editor } from "@tiptap/core";
import { DotsSixIcon, DotsSixVerticalIcon, PlusIcon, TextAlignCenterIcon, TextAlignLeftIcon, TextAlignRightIcon } from "@phosphor-icons/react";
import { Switch } from "../../../kit";
import { copyBlockAnchorLink } from "../../blockIds";
import { columnAlignAt, duplicateColumn, duplicateRow, setColumnAlignAt, type ColumnAlign } from "../../tableOps";
import { flushPending } from "../../../vault/saveRegistry";
import { useVault } from "../../../vault/vault";
import { CARET_MENU_GAP, CARET_MENU_MARGIN, CARET_MENU_Z_INDEX } from "../../caretMenuPlacement";
import {
  cellSpotAt, cellSpotOf, deleteTopLevel, duplicateTopLevel, hasHeaderRow, setTableSetting, tableChange, toastError, type CellSpot,
} from "./tableCell";
import { CONTROL, TableGrips, TableResizeHandles, gripToExpand, tableIsRightToLeft, type Grip } from "./TableDrag";

export const HIDE_MS = 140;
const DOTS = 36;
const ADD_SIZE = 22;
const ADD_GAP = 6;
const GAP = 8;
const ANCHOR_HANDLE_LEFT = -60;
/** Around the last hovered table the controls stay while the pointer travels to them. */
const AREA_LEFT = 102;
const AREA_HANDLE_GAP = 8;
const AREA_TOP = 58;
const AREA_END = 12;

type MenuKind = "row" | "column";
interface OpenMenu {
  kind: MenuKind;
  spot: CellSpot;
  anchor: DOMRect;
}

/** Places a floating box 6 px below its anchor, or above when there is no room, 8 px inside the window. */
function placeBelow(element: HTMLElement, anchor: DOMRect): void {
  // The laid-out size: while the box pops in, its drawn box is scaled down.
  const { offsetWidth: width, offsetHeight: height } = element;
  const below = anchor.bottom + CARET_MENU_GAP;
  const top = below + height <= window.innerHeight - CARET_MENU_MARGIN ? below : anchor.top - CARET_MENU_GAP - height;
  const clampedTop = Math.min(Math.max(top, CARET_MENU_MARGIN), window.innerHeight - CARET_MENU_MARGIN - height);
  const left = Math.min(Math.max(anchor.left, CARET_MENU_MARGIN), window.innerWidth - CARET_MENU_MARGIN - width);
  element.style.left = `${Math.max(left, CARET_MENU_MARGIN)}px`;
  element.style.top = `${Math.max(clampedTop, CARET_MENU_MARGIN)}px`;
}

function Floating({ anchor, onClose, children, label, testId }: { anchor: DOMRect; onClose(): void; children: ReactNode; label: string; testId: string }) {
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef(onClose);
  useEffect(() => {
    latest.current = onClose;
  });
  useLayoutEffect(() => {
    if (box.current) placeBelow(box.current, anchor);
  }, [anchor]);
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      if (event.target instanceof Node && box.current?.contains(event.target)) return;
      latest.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      latest.current();
    };
    document.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);
  return createPortal(
    <div ref={box} className="nuvel-menu nuvel-table-menu" role="menu" aria-label={label} data-testid={testId} {...{ [CONTROL]: "" }}
      style={{ position: "fixed", left: 0, top: 0, zIndex: CARET_MENU_Z_INDEX }}>
      {children}
    </div>,
    document.body,
  );
}

function Item({ label, onPick, danger = false, testId }: { label: string; onPick(): void; danger?: boolean; testId: string }) {
  return (
    <button type="button" role="menuitem" className="nuvel-menu-item" data-danger={danger ? "" : undefined} data-testid={testId}
      onMouseDown={(event) => event.preventDefault()} onClick={onPick}>
      <span className="nuvel-menu-item-label">{label}</span>
    </button>
  );
}

const ALIGNS: { value: ColumnAlign; Icon: typeof TextAlignLeftIcon }[] = [
  { value: "left", Icon: TextAlignLeftIcon },
  { value: "center", Icon: TextAlignCenterIcon },
  { value: "right", Icon: TextAlignRightIcon },
];

export function TableMenu({ editor, docId, menu, onClose, onSettings }: {
  editor: Editor;
  docId: string;
  menu: OpenMenu;
  onClose(): void;
  onSettings(): void;
}) {
  const { spot, kind } = menu;
  const run = (action: () => void) => () => {
    onClose();
    action();
  };
  const report = (failure: string | null) => {
    if (failure) toastError(failure);
    else void flushPending();
  };
  const align = kind === "column" ? columnAlignAt(editor.state, spot.tablePos, spot.column) : "left";
  return (
    <Floating anchor={menu.anchor} onClose={onClose} label={kind === "column" ? "Column and table actions" : "Row and table actions"} testId={`table-${kind}-menu`}>
      {kind === "column" ? (
        <>
          <div className="nuvel-table-align" role="group" aria-label="Alignment">
            <span className="nuvel-menu-label">Alignment</span>
            {ALIGNS.map(({ value, Icon }) => (
              <button key={value} type="button" className="nuvel-highlight-cell" aria-label={`Align ${value}`} title={`Align ${value}`}
                aria-checked={align === value} role="menuitemradio" data-testid={`table-align-${value}`}
                onMouseDown={(event) => event.preventDefault()}
                onClick={run(() => report(setColumnAlignAt(editor, spot.tablePos, spot.column, value)))}>
                <Icon size={16} />
              </button>
            ))}
          </div>
          <Item label="Insert column left" testId="table-insert-column-left" onPick={run(() => tableChange(editor, spot, (c) => c.addColumnBefore()))} />
          <Item label="Insert column right" testId="table-insert-column-right" onPick={run(() => tableChange(editor, spot, (c) => c.addColumnAfter()))} />
          <Item label="Duplicate column" testId="table-duplicate-column" onPick={run(() => report(duplicateColumn(editor, spot.tablePos, spot.column)))} />
          {spot.columns > 1 ? (
            <Item label="Delete column" testId="table-delete-column" onPick={run(() => tableChange(editor, spot, (c) => c.deleteColumn()))} />
          ) : null}
        </>
      ) : (
        <>
          {!spot.isHeader ? <Item label="Insert row above" testId="table-insert-row-above" onPick={run(() => tableChange(editor, spot, (c) => c.addRowBefore()))} /> : null}
          <Item label="Insert row below" testId="table-insert-row-below" onPick={run(() => tableChange(editor, spot, (c) => c.addRowAfter()))} />
          <Item label="Duplicate row" testId="table-duplicate-row" onPick={run(() => report(duplicateRow(editor, spot.tablePos, spot.row)))} />
          {!spot.isHeader ? <Item label="Delete row" testId="table-delete-row" onPick={run(() => tableChange(editor, spot, (c) => c.deleteRow()))} /> : null}
        </>
      )}
      <div className="nuvel-menu-separator" role="separator" />
      <Item label="Table settings" testId="table-settings" onPick={() => onSettings()} />
      <Item label="Copy anchor link" testId="table-copy-link" onPick={run(() => copyBlockAnchorLink(editor, docId, spot.tablePos, {
        toast: (toast) => useVault.getState().showToast(toast),
        flush: () => void flushPending(),
      }))} />
      <Item label="Duplicate table" testId="table-duplicate" onPick={run(() => duplicateTopLevel(editor, spot.tablePos))} />
      <Item label="Delete table" testId="table-delete" danger onPick={run(() => deleteTopLevel(editor, spot.tablePos))} />
    </Floating>
  );
}

export function TableSettings({ editor, spot, anchor, onClose }: { editor: Editor; spot: CellSpot; anchor: DOMRect; onClose(): void }) {
  const [, refresh] = useState(0);
  const table = editor.state.doc.nodeAt(spot.tablePos);
  if (!table || table.type.name !== "table") return null;
  const header = hasHeaderRow(editor, spot.tablePos);
  const change = (name: "headerRow" | "stickyHeader" | "adaptiveWidth", on: boolean) => {
    setTableSetting(editor, spot, name, on);
    refresh((n) => n + 1);
  };
  return (
    <Floating anchor={anchor} onClose={onClose} label="Table settings" testId="table-settings-popover">
      <label className="nuvel-table-setting">
        <span>Header row</span>
        <Switch checked={header} onChange={(on) => change("headerRow", on)} label="Header row" />
      </label>
      <label className="nuvel-table-setting">
        <span>Sticky header</span>
        <Switch checked={table.attrs.stickyHeader === true} disabled={!header} onChange={(on) => change("stickyHeader", on)} label="Sticky header" />
      </label>
      <label className="nuvel-table-setting">
        <span>Adaptive width</span>
        <Switch checked={table.attrs.adaptiveWidth === true} onChange={(on) => change("adaptiveWidth", on)} label="Adaptive width" />
      </label>
    </Floating>
  );
}

interface Hover {
  spot: CellSpot;
  cell: DOMRect;
  table: DOMRect;
  row: DOMRect;
  firstRow: DOMRect;
}

function measure(editor: Editor, spot: CellSpot): Hover | null {
  const tableDom = editor.view.nodeDOM(spot.tablePos);
  const cellDom = editor.view.nodeDOM(spot.cellPos);
  if (!(cellDom instanceof HTMLElement) || !(tableDom instanceof HTMLElement)) return null;
  const table = (tableDom.querySelector("table") ?? tableDom).getBoundingClientRect();
  const rowElement = cellDom.closest("tr");
  const firstRow = (tableDom.querySelector("tr") ?? rowElement)?.getBoundingClientRect() ?? table;
  return { spot, cell: cellDom.getBoundingClientRect(), table, row: rowElement?.getBoundingClientRect() ?? cellDom.getBoundingClientRect(), firstRow };
}

/** Whether a point lies in the area around a table where its controls stay. */
export function inTableArea(x: number, y: number, table: DOMRect, handleColumnLeft: number): boolean {
  const left = Math.min(table.left - AREA_LEFT, handleColumnLeft - AREA_HANDLE_GAP);
  return x >= left && x <= table.right + AREA_END && y >= table.top - AREA_TOP && y <= table.bottom + AREA_END;
}

function rowHasGrip(editor: Editor, spot: CellSpot): boolean {
  if (spot.row === 0) return false;
  const row = editor.view.nodeDOM(spot.cellPos);
  const first = row instanceof HTMLElement ? row.closest("tr")?.cells[0] : null;
  return !!first && first.tagName !== "TH";
}

export function TableControls({ editor, docId, readOnly }: { editor: Editor; docId: string; readOnly: boolean }) {
  const [hover, setHover] = useState<Hover | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [settings, setSettings] = useState<{ spot: CellSpot; anchor: DOMRect } | null>(null);
  const [drag, setDrag] = useState<"resize" | "move" | null>(null);
  const [expanded, setExpanded] = useState<Grip | null>(null);
  const busy = menu !== null || settings !== null || drag !== null;
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const lastHover = useRef<Hover | null>(null);
  useEffect(() => {
    lastHover.current = hover;
  });

  useEffect(() => {
    if (readOnly || busy) return;
    const onMove = (event: PointerEvent) => {
      const target = event.target;
      if (!(target instanceof Element)) return;
      const control = target.closest(`[${CONTROL}]`);
      if (control) {
        clearTimeout(hideTimer.current);
        const grip = control.getAttribute("data-testid");
        if (grip === "table-column-grip") setExpanded("column");
        else if (grip === "table-row-grip") setExpanded("row");
        return;
      }
      const spot = cellSpotOf(editor, target);
      if (spot) {
        clearTimeout(hideTimer.current);
        const next = measure(editor, spot);
        setHover(next);
        setExpanded(next ? gripToExpand(spot, event.clientX, event.clientY, next.table, rowHasGrip(editor, spot), tableIsRightToLeft(editor, spot.tablePos)) : null);
        return;
      }
      const last = lastHover.current;
      const column = editor.view.dom.getBoundingClientRect();
      if (last && inTableArea(event.clientX, event.clientY, last.table, column.left + ANCHOR_HANDLE_LEFT)) {
        clearTimeout(hideTimer.current);
        setExpanded(null);
        return;
      }
      clearTimeout(hideTimer.current);
      hideTimer.current = setTimeout(() => setHover(null), HIDE_MS);
    };
    document.addEventListener("pointermove", onMove, true);
    return () => {
      document.removeEventListener("pointermove", onMove, true);
      clearTimeout(hideTimer.current);
    };
  }, [editor, readOnly, busy]);

  // The controls follow the page: after edits and scrolling they find their cell again.
  useEffect(() => {
    if (!hover) return;
    const again = () => {
      const spot = cellSpotAt(editor, Math.min(hover.spot.cellPos + 1, editor.state.doc.content.size));
      setHover(spot ? measure(editor, spot) : null);
    };
    editor.on("update", again);
    window.addEventListener("resize", again);
    window.addEventListener("scroll", again, true);
    return () => {
      editor.off("update", again);
      window.removeEventListener("resize", again);
      window.removeEventListener("scroll", again, true);
    };
  }, [editor, hover]);

  if (readOnly) return null;
  const open = (kind: MenuKind, element: HTMLElement) => {
    if (!hover) return;
    setMenu({ kind, spot: hover.spot, anchor: element.getBoundingClientRect() });
  };
  const column = editor.view.dom instanceof HTMLElement ? editor.view.dom.getBoundingClientRect() : null;

  return (
    <>
      {hover && column ? createPortal(
        <div className="nuvel-table-controls" {...{ [CONTROL]: "" }}>
          <div className="nuvel-table-column-highlight" aria-hidden="true"
            style={{ left: hover.cell.left, top: hover.firstRow.bottom, width: hover.cell.width, height: Math.max(0, hover.table.bottom - hover.firstRow.bottom) }} />
          {menu || settings || drag === "move" ? null : (
            <TableResizeHandles editor={editor} tablePos={hover.spot.tablePos} onActive={(on) => setDrag(on ? "resize" : null)} />
          )}
          {menu || settings || drag === "resize" ? null : (
            <TableGrips editor={editor} spot={hover.spot} expanded={expanded} onActive={(on) => setDrag(on ? "move" : null)} />
          )}
          <button type="button" className="nuvel-table-dots" aria-label="Row and table actions" title="Row and table actions" data-testid="table-row-actions"
            style={{ left: column.left + ANCHOR_HANDLE_LEFT, top: hover.row.top + hover.row.height / 2 - DOTS / 2 }}
            onMouseDown={(event) => event.preventDefault()} onClick={(event) => open("row", event.currentTarget)}>
            <DotsSixVerticalIcon size={16} />
          </button>
          <button type="button" className="nuvel-table-dots" aria-label="Column and table actions" title="Column and table actions" data-testid="table-column-actions"
            style={{ left: hover.cell.left + hover.cell.width / 2 - DOTS / 2, top: hover.firstRow.top - GAP - DOTS }}
            onMouseDown={(event) => event.preventDefault()} onClick={(event) => open("column", event.currentTarget)}>
            <DotsSixIcon size={16} />
          </button>
          <button type="button" className="nuvel-table-add" aria-label="Add column to the right" title="Add column to the right" data-testid="table-add-column"
            style={{ left: hover.table.right + ADD_GAP, top: hover.row.top + hover.row.height / 2 - ADD_SIZE / 2 }}
            onMouseDown={(event) => event.preventDefault()} onClick={() => tableChange(editor, hover.spot, (c) => c.addColumnAfter())}>
            <PlusIcon size={12} />
          </button>
          <button type="button" className="nuvel-table-add" aria-label="Add row below" title="Add row below" data-testid="table-add-row"
            style={{ left: hover.cell.left + hover.cell.width / 2 - ADD_SIZE / 2, top: hover.table.bottom + ADD_GAP }}
            onMouseDown={(event) => event.preventDefault()} onClick={() => tableChange(editor, hover.spot, (c) => c.addRowAfter())}>
            <PlusIcon size={12} />
          </button>
        </div>,
        document.body,
      ) : null}
      {menu ? (
        <TableMenu editor={editor} docId={docId} menu={menu} onClose={() => setMenu(null)} onSettings={() => {
          setSettings({ spot: menu.spot, anchor: menu.anchor });
          setMenu(null);
        }} />
      ) : null}
      {settings ? <TableSettings editor={editor} spot={settings.spot} anchor={settings.anchor} onClose={() => setSettings(null)} /> : null}
    </>
  );
}
