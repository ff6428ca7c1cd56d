// Dragging rows of the page tree: the pointer is recorded on moves and projected once a frame.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../shell";
import { pagesOf, useVault } from "../vault/vault";
import { moveWithShareCheck } from "../vault/cloudPort";
import { projectDrop, sameTarget, SpringLoader, subtreeIds, type DropTarget } from "./drop";
import type { TreeRow } from "../vault/pageTree";

export interface TreeDragState {
  activeId: string | null;
  refused: Set<string> | null;
  target: DropTarget | null;
}

const IDLE: TreeDragState = { activeId: null, refused: null, target: null };

interface Measure {
  rowHeight: number;
  grab: number;
}

/**
 * The rows' box: the first row's top and the tree's sides. A long tree draws only some rows; its
 * rows' container begins where the first row would be.
 */
function rowsBox(list: HTMLElement | null) {
  const first = list?.querySelector<HTMLElement>("[data-tree-row]");
  if (!list || !first) return null;
  const area = list.getBoundingClientRect();
  const rows = first.parentElement?.classList.contains("tree-rows") ? first.parentElement : first;
  return { left: area.left, right: area.right, top: rows.getBoundingClientRect().top, area };
}

/** Where rows may land, for row lists that are not the whole page tree. */
export interface DropRules {
  closed?: ReadonlySet<string>;
  topLevel?: boolean;
}

const ANYWHERE: DropRules = {};

/**
 * The dragged page and every page below it. While every page is drawn under its stored parent the
 * tree's own index answers at the cost of the subtree; otherwise the page list is walked.
 */
function draggedSubtree(id: string): Set<string> {
  const vault = useVault.getState();
  const pages = pagesOf(vault);
  if (!pages.regular) return subtreeIds(vault.documents, id);
  const found = pages.descendantIds(id);
  found.add(id);
  return found;
}

export function useTreeDrag(rows: readonly TreeRow[], rules: DropRules = ANYWHERE) {
  const tree = useRef<HTMLElement | null>(null);
  const list = useCallback(() => tree.current, []);
  const [state, setState] = useState<TreeDragState>(IDLE);
  const [scrollThreshold, setScrollThreshold] = useState(0.2);
  const pointer = useRef({ x: 0, y: 0 });
  const measure = useRef<Measure>({ rowHeight: 0, grab: 0 });
  const frame = useRef<number | null>(null);
  const [rowHeight, setRowHeight] = useState(0);
  const rowsRef = useRef(rows);
  const rulesRef = useRef(rules);
  useLayoutEffect(() => {
    rowsRef.current = rows;
    rulesRef.current = rules;
  }, [rows, rules]);
  const stateRef = useRef<TreeDragState>(IDLE);
  const copy = useRef<HTMLDivElement | null>(null);
  const setCopy = useCallback((element: HTMLDivElement | null) => {
    copy.current = element;
  }, []);

  const onPointerMove = useCallback((event: PointerEvent) => {
    pointer.current = { x: event.clientX, y: event.clientY };
  }, []);

  const project = useCallback((): DropTarget | null => {
    const { activeId, refused } = stateRef.current;
    if (!activeId || !pagesOf(useVault.getState()).has(activeId)) return null;
    const box = rowsBox(list());
    if (!box) return null;
    const { x, y } = pointer.current;
    if (x > box.right || y < box.area.top || y > box.area.bottom) return null;
    return projectDrop({ items: rowsRef.current, refused, ...rulesRef.current, x: x - box.left, y: y - box.top, rowHeight: measure.current.rowHeight });
  }, [list]);

  const stop = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    window.removeEventListener("pointermove", onPointerMove);
  }, [onPointerMove]);

  useEffect(() => stop, [stop]);

  const start = useCallback(
    (id: string, clientX: number, clientY: number, treeElement: HTMLElement | null) => {
      tree.current = treeElement;
      const element = list();
      const rowElements = element ? [...element.querySelectorAll<HTMLElement>("[data-tree-row]")] : [];
      const first = rowElements[0]?.getBoundingClientRect();
      const second = rowElements[1]?.getBoundingClientRect();
      const rowHeight = first ? (second ? second.top - first.top : first.height) : 0;
      const source = rowElements.find((row) => row.dataset.treeRow === id)?.getBoundingClientRect();
      measure.current = { rowHeight, grab: source ? clientY - source.top : 0 };
      setRowHeight(rowHeight);
      const visibleHeight = element?.parentElement?.clientHeight || element?.clientHeight || 0;
      if (rowHeight > 0 && visibleHeight > 0) setScrollThreshold(Math.min(0.5, rowHeight / visibleHeight));
      pointer.current = { x: clientX, y: clientY };
      const next = { activeId: id, refused: draggedSubtree(id), target: null };
      stateRef.current = next;
      setState(next);
      const loader = new SpringLoader();
      window.addEventListener("pointermove", onPointerMove, { passive: true });
      const tick = (time: number) => {
        const target = project();
        const open = loader.update(target, rowsRef.current, time);
        if (open) useVault.getState().expandOne(open);
        if (!sameTarget(target, stateRef.current.target)) {
          stateRef.current = { ...stateRef.current, target };
          setState(stateRef.current);
        }
        if (copy.current) {
          const box = rowsBox(list());
          const row = rowsRef.current.find((candidate) => candidate.id === id);
          const left = (box?.left ?? 0) + 28 + (row ? 8 + row.depth * 26 : 0);
          copy.current.style.transform = `translate(${left}px, ${pointer.current.y + 4}px)`;
        }
        frame.current = requestAnimationFrame(tick);
      };
      frame.current = requestAnimationFrame(tick);
    },
    [list, onPointerMove, project],
  );

  // The page list changed under the drag: the refused set follows it.
  const documents = useVault((vault) => vault.documents);
  useEffect(() => {
    const { activeId } = stateRef.current;
    if (!activeId) return;
    stateRef.current = { ...stateRef.current, refused: draggedSubtree(activeId) };
    setState(stateRef.current);
  }, [documents]);

  const cancel = useCallback(() => {
    stop();
    stateRef.current = IDLE;
    setState(IDLE);
  }, [stop]);

  const drop = useCallback(() => {
    const target = project();
    const id = stateRef.current.activeId;
    cancel();
    if (!id || !target) return;
    const beforeId = target.kind === "between" ? target.beforeId : null;
    void moveWithShareCheck(id, target.parentId, beforeId, (page, parent, before) => useVault.getState().moveDoc(page, parent, before), {
      beforeMove: target.kind === "inside" ? () => useVault.getState().expandOne(target.parentId) : undefined,
      onWriteError: (error) => useVault.setState({ error: errorText(error) }),
    });
  }, [cancel, project]);

  return { state, start, drop, cancel, setCopy, scrollThreshold, rowHeight };
}
