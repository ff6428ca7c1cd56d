// A list of page rows that pages are dragged within: the drag sensor, the drop line and the
// floating copy of the dragged row. The page tree and the rows of a shared space both use it.
import { useCallback, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { DndContext, PointerSensor, pointerWithin, useDraggable, useSensor, useSensors } from "@dnd-kit/core";
import { DocIcon } from "../icons/DocIcon";
import { DEFAULT_TITLE } from "../vault/vault";
import { DRAG_ACTIVATION_PX, INDENT, ROW_START, TREE_DRAGGABLE_ID } from "./drop";
import type { TreeRow } from "../vault/pageTree";
import type { useTreeDrag } from "./useTreeDrag";

type TreeDrag = ReturnType<typeof useTreeDrag>;

/** The single draggable of a row list: a press on any row may start a drag of that row. */
function DragRows({ disabled, onRows, padding, children }: {
  disabled: boolean;
  onRows?(element: HTMLDivElement | null): void;
  padding: { top: number; bottom: number } | null;
  children: ReactNode;
}) {
  const { setNodeRef, listeners } = useDraggable({ id: TREE_DRAGGABLE_ID, disabled });
  const ref = useCallback(
    (element: HTMLDivElement | null) => {
      setNodeRef(element);
      onRows?.(element);
    },
    [setNodeRef, onRows],
  );
  const style = padding ? { paddingTop: padding.top, paddingBottom: padding.bottom } : undefined;
  return (
    <div ref={ref} className="tree-rows" style={style} {...listeners} role="presentation">
      {children}
    </div>
  );
}

export function RowDragArea({ drag, rows, disabled, mayDrag, area, onRows, padding = null, children }: {
  drag: TreeDrag;
  /** The rows as the drop is projected onto them, in drawn order. */
  rows: readonly TreeRow[];
  disabled: boolean;
  /** Whether a press on this row starts a drag; every row when absent. */
  mayDrag?(id: string): boolean;
  /** The element the pointer must stay over, found from the pressed row. */
  area: string;
  onRows?(element: HTMLDivElement | null): void;
  padding?: { top: number; bottom: number } | null;
  children: ReactNode;
}) {
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: DRAG_ACTIVATION_PX } }));
  const { state, start, drop, cancel, setCopy, scrollThreshold, rowHeight } = drag;
  const line = state.target?.kind === "between" ? state.target : null;
  const dragRow = state.activeId ? rows.find((row) => row.id === state.activeId) : undefined;
  return (
    <DndContext
      sensors={disabled ? [] : sensors}
      collisionDetection={pointerWithin}
      autoScroll={{ threshold: { x: 0, y: scrollThreshold } }}
      onDragStart={(event) => {
        const source = (event.activatorEvent.target as Element | null)?.closest<HTMLElement>("[data-tree-row]");
        const pressed = event.activatorEvent as PointerEvent;
        const id = source?.dataset.treeRow;
        if (id && (!mayDrag || mayDrag(id))) start(id, pressed.clientX, pressed.clientY, source.closest<HTMLElement>(area));
      }}
      onDragEnd={drop}
      onDragCancel={cancel}
      // The drag library's hidden hint and live region are not rows: inside the tree's element they
      // cost it its tree role with assistive technology.
      accessibility={{ container: document.body }}
    >
      <DragRows disabled={disabled} onRows={onRows} padding={padding}>
        {children}
        {state.activeId ? <div className="tree-drop-space" style={{ height: rowHeight }} /> : null}
        {line ? <div className="tree-drop-line" data-testid="tree-drop-line" style={{ top: line.gap * rowHeight - 1, left: ROW_START + line.depth * INDENT }} /> : null}
      </DragRows>
      {dragRow
        ? createPortal(
            <div ref={setCopy} className="tree-drag-copy" aria-hidden>
              <DocIcon icon={dragRow.icon} iconSymbol={dragRow.iconSymbol} />
              <span>{dragRow.title || DEFAULT_TITLE}</span>
            </div>,
            document.body,
          )
        : null}
    </DndContext>
  );
}
