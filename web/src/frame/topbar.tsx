// The bar above the page: sidebar toggle, back and forward, and the open page's breadcrumb.
import "./topbar.css";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { ArrowLeftIcon, ArrowRightIcon, DotsThreeIcon, SidebarSimpleIcon } from "@phosphor-icons/react";
import { Button, later, laterAfterStart, Tip, WINDOW_DRAG } from "../kit";
import { DocIcon } from "../icons/DocIcon";
import { DEFAULT_TITLE, docOf, pagesOf, useVault } from "../vault/vault";
import { useWorkspaces } from "../vault/workspaces";
import type { DocTreeNode } from "../vault/pageTree";
import { breadcrumbCandidates, historyKey } from "./topbarModel";
import { ContextMenu } from "./PageTree";
import { DOCUMENT_MENU_PANEL } from "./menuPanels";
import { DOCUMENT_MENU } from "../tree/docMenu";
import { UpdateIndicator } from "../updates";
import { isSupabaseConfigured } from "../cloud/config";
import { useSettingsModal } from "../kit/settingsOpener";

// The sync button shows nothing in the first frame (its status steps in after it), and the tracks
// it reports start after the first page.
const SyncStatus = laterAfterStart(() => import("./SyncStatus").then((module) => module.SyncStatus));
const DocumentMenuItems = later(() => import("./DocumentMenuItems").then((module) => module.DocumentMenuItems));
// Until the share panel's chunk is in, the page menu stands alone, as it does with sharing off.
const ShareCluster = laterAfterStart(() => import("../sharing/SharePanel").then((module) => module.ShareCluster), (props) => props.children);

export const TOP_BAR_BUTTON = 32;
export const TOP_BAR_RUN = 96;
export const TOP_BAR_RUN_GAP = 16;
/** Where the left cluster starts; this window has no title-bar buttons to leave room for. */
export const CLUSTER_START = 12;
export const BREADCRUMB_END_GAP = 150;

type Crumb = DocTreeNode | "ellipsis";

function CrumbItems({ crumbs, hidden, onOpen, onEllipsis }: {
  crumbs: Crumb[];
  hidden: DocTreeNode[];
  onOpen?(id: string): void;
  onEllipsis?(anchor: HTMLElement): void;
}) {
  return (
    <>
      {crumbs.map((crumb, index) => {
        const last = index === crumbs.length - 1;
        const separator = index > 0 ? <span className="breadcrumb-sep" aria-hidden>/</span> : null;
        if (crumb === "ellipsis") {
          return (
            <span key="ellipsis" className="breadcrumb-part">
              {separator}
              <button type="button" className="breadcrumb-item" aria-label="Show hidden path" title="Show hidden path" disabled={hidden.length === 0} onClick={(event) => onEllipsis?.(event.currentTarget)}>
                <DotsThreeIcon size={14} weight="bold" />
              </button>
            </span>
          );
        }
        return (
          <span key={crumb.id} className="breadcrumb-part">
            {separator}
            <button type="button" className="breadcrumb-item" data-current={last ? "" : undefined} disabled={last} onClick={() => onOpen?.(crumb.id)}>
              <DocIcon icon={crumb.icon} iconSymbol={crumb.iconSymbol} size={14} className="nuvel-muted" />
              <span className="breadcrumb-title" dir="auto">{crumb.title || DEFAULT_TITLE}</span>
            </button>
          </span>
        );
      })}
    </>
  );
}

export function Breadcrumb() {
  const pages = useVault(pagesOf);
  const selectedId = useVault((state) => state.selectedId);
  const path = useMemo(() => (selectedId ? pages.pathTo(selectedId) : []), [pages, selectedId]);
  const candidates = useMemo(() => breadcrumbCandidates(path), [path]);
  const box = useRef<HTMLDivElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const [choice, setChoice] = useState(0);
  const [menu, setMenu] = useState<HTMLElement | null>(null);

  useLayoutEffect(() => {
    const fit = () => {
      const width = box.current?.clientWidth ?? 0;
      const copies = [...(measure.current?.children ?? [])] as HTMLElement[];
      const index = copies.findIndex((copy) => copy.scrollWidth <= width);
      setChoice(index < 0 ? candidates.length - 1 : index);
    };
    fit();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(fit) : null;
    if (box.current) observer?.observe(box.current);
    return () => observer?.disconnect();
  }, [candidates]);

  const [menuFor, setMenuFor] = useState(selectedId);
  if (menuFor !== selectedId) {
    setMenuFor(selectedId);
    setMenu(null);
  }

  const open = (id: string) => void useVault.getState().selectDoc(id);
  const shown = candidates[Math.min(choice, candidates.length - 1)] ?? [];
  const hidden = path.filter((node) => !shown.includes(node));

  if (!selectedId) return <div className="breadcrumb" ref={box}><span className="breadcrumb-none">No document selected</span></div>;
  return (
    <div className="breadcrumb" ref={box} data-testid="breadcrumb">
      <div className="breadcrumb-measure" ref={measure} aria-hidden>
        {candidates.map((crumbs, index) => (
          <div key={index} className="breadcrumb-row">
            <CrumbItems crumbs={crumbs} hidden={[]} />
          </div>
        ))}
      </div>
      <nav className="breadcrumb-row" aria-label="Path">
        <CrumbItems crumbs={shown} hidden={hidden} onOpen={open} onEllipsis={setMenu} />
      </nav>
      {menu ? <HiddenPathMenu anchor={menu} nodes={hidden} onOpen={open} onClose={() => setMenu(null)} /> : null}
    </div>
  );
}

function HiddenPathMenu({ anchor, nodes, onOpen, onClose }: { anchor: HTMLElement; nodes: DocTreeNode[]; onOpen(id: string): void; onClose(): void }) {
  const menu = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const rect = anchor.getBoundingClientRect();
    const width = menu.current?.offsetWidth ?? 200;
    setPosition({ top: rect.bottom + 6, left: Math.max(8, Math.min(rect.left, innerWidth - width - 8)) });
  }, [anchor]);
  useEffect(() => {
    const down = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node) && !anchor.contains(event.target as Node)) onClose();
    };
    const key = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [anchor, onClose]);
  return createPortal(
    <div ref={menu} role="menu" className="nuvel-menu" style={{ top: position?.top ?? 0, left: position?.left ?? 0, visibility: position ? "visible" : "hidden" }}>
      {nodes.map((node) => (
        <button
          key={node.id}
          type="button"
          role="menuitem"
          className="nuvel-menu-item"
          onClick={() => {
            onClose();
            onOpen(node.id);
          }}
        >
          <DocIcon icon={node.icon} iconSymbol={node.iconSymbol} size={15} className="nuvel-muted" />
          <span dir="auto">{node.title || DEFAULT_TITLE}</span>
        </button>
      ))}
    </div>,
    document.body,
  );
}

/** The open page's menu, under its button at the top right. */
export function PageMenuButton({ docId }: { docId: string }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  // A press on the button while the menu is open closes it (outside press); the click must not reopen it.
  const wasOpen = useRef(false);
  const [menuFor, setMenuFor] = useState(docId);
  if (menuFor !== docId) {
    setMenuFor(docId);
    setAt(null);
  }
  return (
    <>
      <Tip label="Page menu" side="bottom">
        <Button
          variant="sidebar-control"
          size="icon-md"
          aria-label="Page menu"
          aria-haspopup="menu"
          aria-expanded={at !== null}
          data-testid="page-menu-button"
          onPointerDown={() => {
            wasOpen.current = at !== null;
          }}
          onClick={(event) => {
            if (wasOpen.current) {
              wasOpen.current = false;
              setAt(null);
              return;
            }
            const rect = event.currentTarget.getBoundingClientRect();
            setAt({ x: rect.right, y: rect.bottom + 4 });
          }}
        >
          <DotsThreeIcon size={18} weight="bold" />
        </Button>
      </Tip>
      {at ? (
        <ContextMenu x={at.x} y={at.y} onClose={() => setAt(null)} className={DOCUMENT_MENU_PANEL}>
          <DocumentMenuItems layout={DOCUMENT_MENU} docId={docId} onDone={() => setAt(null)} testIdPrefix="page-menu" />
        </ContextMenu>
      ) : null}
    </>
  );
}

/** The right side of the bar: update and sync status, then the open page's sharing and menu. */
function TopBarEnd() {
  const selectedId = useVault((state) => state.selectedId);
  const title = useVault((state) => docOf(state, state.selectedId)?.title ?? "");
  const menu = selectedId ? <PageMenuButton docId={selectedId} /> : null;
  return (
    <div className="topbar-end">
      <UpdateIndicator />
      <SyncStatus />
      {selectedId && isSupabaseConfigured() ? (
        <ShareCluster page={selectedId} title={title || DEFAULT_TITLE} onSignIn={() => useSettingsModal.getState().openSettings("account")}>
          {menu}
        </ShareCluster>
      ) : (
        menu
      )}
    </div>
  );
}

export function TopBar() {
  const collapsed = useVault((state) => state.sidebarCollapsed);
  const canGoBack = useVault((state) => state.canGoBack);
  const canGoForward = useVault((state) => state.canGoForward);
  const showBreadcrumb = useWorkspaces((state) => state.prefs.showBreadcrumb);
  const sidebarWidth = useVault((state) => state.sidebarWidth);
  const pageLeft = collapsed ? 16 : sidebarWidth;
  const crumbLeft = Math.max(pageLeft, CLUSTER_START + TOP_BAR_RUN + TOP_BAR_RUN_GAP);

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      const step = historyKey(event);
      if (!step) return;
      event.preventDefault();
      if (step === "back") useVault.getState().goBack();
      else useVault.getState().goForward();
    };
    addEventListener("keydown", key);
    return () => removeEventListener("keydown", key);
  }, []);

  return (
    <header className="nuvel-topbar topbar" data-testid="top-bar" {...WINDOW_DRAG}>
      <div className="topbar-run" style={{ left: CLUSTER_START, width: TOP_BAR_RUN }}>
        <Tip label={collapsed ? "Pin sidebar open" : "Collapse sidebar"} side="bottom">
          <Button
            variant="sidebar-control"
            size="icon-md"
            aria-label={collapsed ? "Pin sidebar open" : "Collapse sidebar"}
            data-testid="sidebar-toggle"
            onClick={() => useVault.getState().setSidebarCollapsed(!collapsed)}
          >
            <SidebarSimpleIcon size={17} />
          </Button>
        </Tip>
        <Tip label="Back" side="bottom">
          <Button variant="sidebar-control" size="icon-md" aria-label="Back" data-testid="nav-back" disabled={!canGoBack} onClick={() => useVault.getState().goBack()}>
            <ArrowLeftIcon size={16} />
          </Button>
        </Tip>
        <Tip label="Forward" side="bottom">
          <Button variant="sidebar-control" size="icon-md" aria-label="Forward" data-testid="nav-forward" disabled={!canGoForward} onClick={() => useVault.getState().goForward()}>
            <ArrowRightIcon size={16} />
          </Button>
        </Tip>
      </div>
      {showBreadcrumb ? (
        <div className="topbar-crumbs" style={{ left: crumbLeft, right: BREADCRUMB_END_GAP }} {...WINDOW_DRAG}>
          <Breadcrumb />
        </div>
      ) : null}
      <TopBarEnd />
    </header>
  );
}
