// The sidebar: workspace switcher and "New doc", the "Docs" row, the page tree; collapsing with
// an edge peek, and resizing.
import "./sidebar.css";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { CaretUpDownIcon, CheckIcon, GearSixIcon, MagnifyingGlassIcon, NotePencilIcon, PlusIcon, XIcon } from "@phosphor-icons/react";
import { Button, ErrorBoundary, SectionErrorFallback, Tip } from "../kit";
import { SIDEBAR_MAX_WIDTH, SIDEBAR_MIN_WIDTH } from "../vault/settings";
import { useSettingsModal } from "../kit/settingsOpener";
import { useVault } from "../vault/vault";
import { useWorkspaces, visibleWorkspaces } from "../vault/workspaces";
import { PageTree, createPage } from "./PageTree";
import { monogramOf } from "./sidebarModel";
import { IMPORT_ITEMS, runImport } from "../markdown/importMenu";
import { useGettingStarted } from "../vault/gettingStarted";
import { GettingStartedHost } from "./lazyCards";
import { SidebarBottomBar, SidebarDialogs } from "./sidebarBottom";
import { scheduleCacheEviction, startCacheEvictionPolling } from "../cloud/eviction";
import { reconcileOfflineAvailable } from "../cloud/offline";
import { guardNewWorkspace } from "../cloud/planGuards";
import { UNLIMITED, usePlanUsage } from "../cloud/planUsage";
import { workspaceCountLine } from "../cloud/planWording";
import { LocalOnlyMark, usePredictedUsage } from "../cloud/PlanViews";
import { useLocalOnly } from "../cloud/binding";

export { monogramOf };

export const PEEK_ZONE_WIDTH = 10;
export const PEEK_HIDE_DELAY_MS = 120;
export const EDGE_HINT_FRACTION = 0.1;
export const MENU_MIN_WIDTH = 240;
export const MENU_GAP = 4;
/** What stays of a collapsed sidebar: the gap between the window's edge and the page. */
export const COLLAPSED_GAP = 8;

export function WorkspaceMonogram({ name, size = "row" }: { name: string; size?: "row" | "menu" }) {
  return (
    <span className="sidebar-monogram" data-size={size} aria-hidden>
      {monogramOf(name) || "W"}
    </span>
  );
}

function useOutside(ref: React.RefObject<HTMLElement | null>, open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const down = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        close();
      }
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [ref, open, close]);
}

export function WorkspaceSwitcher() {
  const state = useWorkspaces();
  const visible = visibleWorkspaces(state);
  const active = state.workspaces.find((workspace) => workspace.id === state.activeId) ?? null;
  const name = active?.name ?? "Workspace";
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  const [draft, setDraft] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const close = () => {
    setOpen(false);
    setNaming(false);
    setDraft("");
  };
  useOutside(box, open, close);

  const usage = usePredictedUsage();
  const signedInWithFigures = usePlanUsage((plan) => plan.uid !== null) && usage !== null;
  const localOnly = useLocalOnly((local) => local.ids);
  const countLine = signedInWithFigures && usage.maxWorkspaces !== UNLIMITED ? workspaceCountLine(usage) : null;
  const startNaming = async () => {
    // The plan's dialog is the answer to a refusal; the menu stays as it was.
    if (!(await guardNewWorkspace())) return;
    setNaming(true);
  };

  const create = async (event?: FormEvent) => {
    event?.preventDefault();
    const trimmed = draft.trim();
    if (!trimmed) return;
    close();
    await state.addWorkspace(trimmed);
  };

  return (
    <div className="sidebar-switcher" ref={box}>
      <Tip label="Workspace menu" side="bottom">
        <button
          type="button"
          className="sidebar-switcher-trigger"
          data-testid="workspace-switcher"
          aria-haspopup="menu"
          aria-expanded={open}
          aria-label={`Workspace: ${active ? name : "none"}. Switch workspace`}
          onClick={() => setOpen(!open)}
        >
          <WorkspaceMonogram name={name} />
          <span className="sidebar-workspace-name">{name}</span>
          <CaretUpDownIcon size={14} className="sidebar-workspace-caret" />
        </button>
      </Tip>
      {open ? (
        <div className="sidebar-switcher-menu nuvel-menu" role="menu" style={{ top: `calc(100% + ${MENU_GAP}px)`, minWidth: MENU_MIN_WIDTH }}>
          <div className="sidebar-switcher-list">
            {visible.map((workspace) => (
              <button
                key={workspace.id}
                type="button"
                role="menuitemradio"
                aria-checked={workspace.id === state.activeId}
                className="nuvel-menu-item"
                data-testid="workspace-option"
                onClick={() => {
                  close();
                  if (workspace.id !== state.activeId) void state.switchWorkspace(workspace.id);
                }}
              >
                <WorkspaceMonogram name={workspace.name} size="menu" />
                <span className="sidebar-switcher-name">{workspace.name}</span>
                {signedInWithFigures && localOnly.includes(workspace.id) ? <LocalOnlyMark /> : null}
                {workspace.id === state.activeId ? <CheckIcon size={14} weight="bold" className="sidebar-switcher-check" /> : null}
              </button>
            ))}
          </div>
          <div className="nuvel-menu-divider" />
          {naming ? (
            <form className="sidebar-switcher-new" onSubmit={create}>
              <input
                autoFocus
                placeholder="Workspace name"
                aria-label="Workspace name"
                value={draft}
                data-testid="new-workspace-name"
                onChange={(event) => setDraft(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Escape") {
                    event.stopPropagation();
                    event.preventDefault();
                    setNaming(false);
                    setDraft("");
                  }
                }}
              />
              <Button type="submit" variant="ghost" size="icon-sm" aria-label="Create workspace" disabled={!draft.trim()}>
                <CheckIcon size={14} weight="bold" />
              </Button>
              <Button variant="ghost" size="icon-sm" aria-label="Cancel" onClick={() => (setNaming(false), setDraft(""))}>
                <XIcon size={14} weight="bold" />
              </Button>
            </form>
          ) : (
            <button type="button" role="menuitem" className="nuvel-menu-item" data-testid="new-workspace" onClick={() => void startNaming()}>
              <PlusIcon size={15} />
              New workspace
              {countLine ? <span className="sidebar-switcher-count">{countLine}</span> : null}
            </button>
          )}
          <button
            type="button"
            role="menuitem"
            className="nuvel-menu-item"
            data-testid="workspace-settings"
            onClick={() => {
              close();
              useSettingsModal.getState().openSettings("workspaces");
            }}
          >
            <GearSixIcon size={15} />
            Workspace settings
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function SidebarHeader() {
  const readOnly = useVault(
    (state) => state.status !== "ready" || (state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId),
  );
  const pointed = useGettingStarted((state) => state.point === "new-doc");
  return (
    <div className="sidebar-header">
      <WorkspaceSwitcher />
      <Tip label="New doc (Ctrl+N)" side="bottom" open={pointed || undefined}>
        <Button
          variant="sidebar-control"
          size="icon-sm"
          aria-label="New doc"
          data-testid="new-page-button"
          disabled={readOnly}
          onClick={() => void createPage(null)}
        >
          <NotePencilIcon size={17} />
        </Button>
      </Tip>
      <Tip label="Search (Ctrl+K)" side="bottom">
        <Button variant="sidebar-control" size="icon-sm" aria-label="Search" data-testid="sidebar-search" onClick={() => useVault.getState().openSearch()}>
          <MagnifyingGlassIcon size={17} />
        </Button>
      </Tip>
    </div>
  );
}

export function DocsRow() {
  const readOnly = useVault((state) => state.goneWorkspaceId !== null && state.goneWorkspaceId === state.activeWorkspaceId);
  const pointed = useGettingStarted((state) => state.point === "import");
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutside(box, open, () => setOpen(false));
  return (
    <div className="sidebar-docs-row" ref={box}>
      <span className="sidebar-section">Docs</span>
      <Tip label="New doc or import" side="bottom" open={pointed || undefined}>
        <Button variant="sidebar-control" size="icon-xs" aria-label="New doc or import" data-testid="docs-add" onClick={() => setOpen(!open)}>
          <PlusIcon size={14} weight="bold" />
        </Button>
      </Tip>
      {open ? (
        <div className="sidebar-docs-menu nuvel-menu" role="menu" style={{ top: `calc(100% + ${MENU_GAP}px)` }}>
          <button
            type="button"
            role="menuitem"
            className="nuvel-menu-item"
            data-testid="docs-add-new"
            disabled={readOnly}
            onClick={() => {
              setOpen(false);
              void createPage(null);
            }}
          >
            <NotePencilIcon size={15} />
            New doc
          </button>
          <div className="nuvel-menu-divider" role="separator" />
          {IMPORT_ITEMS.map(({ id, label, Icon }) => (
            <button
              key={id}
              type="button"
              role="menuitem"
              className="nuvel-menu-item"
              data-testid={`docs-add-${id}`}
              onClick={() => {
                setOpen(false);
                void runImport(id);
              }}
            >
              <span className="sidebar-import-icon" aria-hidden>
                <Icon />
              </span>
              {label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export function SidebarResizeHandle() {
  const start = useRef<{ x: number; width: number } | null>(null);
  const [active, setActive] = useState(false);
  const finish = () => {
    if (!start.current) return;
    start.current = null;
    setActive(false);
    const vault = useVault.getState();
    vault.setSidebarWidth(vault.sidebarWidth, true);
  };
  return (
    <div
      className="sidebar-resize"
      title={`Drag to resize (${SIDEBAR_MIN_WIDTH}–${SIDEBAR_MAX_WIDTH}px)`}
      data-active={active ? "" : undefined}
      role="separator"
      aria-orientation="vertical"
      onPointerDown={(event) => {
        event.preventDefault();
        event.currentTarget.setPointerCapture(event.pointerId);
        start.current = { x: event.clientX, width: useVault.getState().sidebarWidth };
        setActive(true);
      }}
      onPointerMove={(event) => {
        if (!start.current) return;
        useVault.getState().setSidebarWidth(start.current.width + event.clientX - start.current.x, false);
      }}
      onPointerUp={finish}
      onPointerCancel={finish}
      onLostPointerCapture={finish}
    />
  );
}

/** Collapsed: peeks in while the pointer touches the window's left edge. */
function usePeek(collapsed: boolean) {
  const [peeking, setPeeking] = useState(false);
  const [hint, setHint] = useState(false);
  const hide = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [wasCollapsed, setWasCollapsed] = useState(collapsed);
  if (collapsed !== wasCollapsed) {
    setWasCollapsed(collapsed);
    setPeeking(false);
    setHint(false);
  }
  useEffect(() => {
    if (!collapsed) return;
    const move = (event: PointerEvent) => {
      if (event.clientX <= PEEK_ZONE_WIDTH) setPeeking(true);
      setHint(event.clientX <= innerWidth * EDGE_HINT_FRACTION);
    };
    addEventListener("pointermove", move);
    return () => removeEventListener("pointermove", move);
  }, [collapsed]);
  const enter = () => {
    if (hide.current) clearTimeout(hide.current);
    hide.current = null;
  };
  const leave = () => {
    if (!collapsed) return;
    hide.current = setTimeout(() => setPeeking(false), PEEK_HIDE_DELAY_MS);
  };
  return { peeking: collapsed && peeking, hint: collapsed && hint && !peeking, enter, leave };
}

/** While a workspace is open: its offline pages are fetched and the cache is kept within bounds. */
function useCacheUpkeep() {
  const workspaceId = useVault((state) => (state.status === "ready" ? state.activeWorkspaceId : null));
  useEffect(() => startCacheEvictionPolling(), []);
  useEffect(() => {
    if (!workspaceId) return;
    void reconcileOfflineAvailable();
    scheduleCacheEviction();
  }, [workspaceId]);
}

export function Sidebar() {
  const collapsed = useVault((state) => state.sidebarCollapsed);
  const width = useVault((state) => state.sidebarWidth);
  const { peeking, hint, enter, leave } = usePeek(collapsed);
  const [resizing, setResizing] = useState(false);

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.key.toLowerCase() !== "n") return;
      event.preventDefault();
      void createPage(null);
    };
    addEventListener("keydown", key);
    return () => removeEventListener("keydown", key);
  }, []);
  useCacheUpkeep();

  const shown = !collapsed || peeking;
  return (
    <>
      {hint ? <div className="sidebar-edge-hint" aria-hidden /> : null}
      <nav
        className="sidebar"
        aria-label="Sidebar"
        data-testid="sidebar"
        data-collapsed={collapsed ? "" : undefined}
        data-peeking={peeking ? "" : undefined}
        data-resizing={resizing ? "" : undefined}
        inert={!shown}
        style={{ width, marginInlineStart: shown ? 0 : COLLAPSED_GAP - width }}
        onPointerEnter={enter}
        onPointerLeave={leave}
        onPointerDownCapture={(event) => {
          if ((event.target as HTMLElement).classList.contains("sidebar-resize")) setResizing(true);
        }}
        onPointerUpCapture={() => setResizing(false)}
      >
        <ErrorBoundary
          label="sidebar"
          fallback={({ reset }) => (
            <SectionErrorFallback what="The sidebar" hint="Your open document is unaffected — you can keep working while this recovers." onRetry={reset} />
          )}
        >
          <SidebarHeader />
          <DocsRow />
          <div className="sidebar-scroll">
            <PageTree />
          </div>
          <GettingStartedHost />
          <SidebarBottomBar />
        </ErrorBoundary>
        {collapsed ? null : <SidebarResizeHandle />}
      </nav>
      <SidebarDialogs />
    </>
  );
}
