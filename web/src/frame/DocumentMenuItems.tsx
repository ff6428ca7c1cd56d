// The rows of a page menu and what each does; the menus around them only place and close them.
import { useEffect, useMemo } from "react";
import { useVault } from "../vault/vault";
import { useAuthState, currentUserId } from "../vault/authStore";
import { isSupabaseConfigured } from "../cloud/config";
import { mayMoveOrTrash, mayWrite, sharedAccess, useShares } from "../cloud/access";
import { openLeaveDialog } from "../sharing/questions";
import { copyDocLink, duplicateDoc, duplicateToMine, pageIsGone, setOfflineAvailable } from "../tree/menuActions";
import { reconcileOfflineAvailable } from "../cloud/offline";
import { menuRows, offlineMenuState, type DocActionId, type MenuContext, type MenuLayout, type PageRules } from "../tree/docMenu";
import { useMoveDialog } from "../tree/MoveToDialog";
import { useDeleteDialog } from "../tree/deleteDialog";
import { copyDocAsMarkdown, prepareCopyAsMarkdown } from "../tree/copyMarkdown";
import { createPage } from "../tree/createPage";

export { DOCUMENT_MENU_PANEL, SIDEBAR_MENU_PANEL } from "./menuPanels";

export const liveRules: PageRules = {
  mayWrite,
  mayMoveOrTrash: (id) => mayMoveOrTrash(id, currentUserId()),
  inSharedSpace: (id) => sharedAccess(id) !== null,
};

async function exportMarkdown(docId: string): Promise<void> {
  let module: typeof import("../markdown/exportDoc");
  try {
    module = await import("../markdown/exportDoc");
  } catch (error) {
    console.error("export: failed to load exporter", error);
    useVault.getState().showToast({ title: "Couldn’t start the export.", status: "error" });
    return;
  }
  await module.exportDocToMarkdown(docId);
}

/** Runs one action of a page menu; actions that need a page do nothing without one. */
export function runDocAction(id: DocActionId, context: MenuContext): void {
  const { docId } = context;
  const vault = useVault.getState();
  if (id === "newDocument") {
    void createPage(null);
    return;
  }
  if (!docId) return;
  const gone = pageIsGone(docId);
  switch (id) {
    case "newInside":
      if (!gone) void createPage(docId).then(() => useVault.getState().expandOne(docId));
      return;
    case "rename":
      if (!gone) context.startRename?.(docId);
      return;
    case "duplicate":
      if (!gone) void duplicateDoc(docId);
      return;
    case "copyLink":
      copyDocLink(docId);
      return;
    case "moveTo":
      if (!gone) useMoveDialog.getState().openMoveDialog(docId);
      return;
    case "find":
      vault.openFind("");
      return;
    case "history":
      if (!gone) vault.openHistory();
      return;
    case "information":
      vault.openInfo();
      return;
    case "offline":
      if (gone || context.offline === "inherited" || context.offline === "hidden") return;
      void setOfflineAvailable(docId, context.offline === "off", () => reconcileOfflineAvailable({ surfaceErrors: true }));
      return;
    case "exportMarkdown":
      void exportMarkdown(docId);
      return;
    case "copyMarkdown":
      copyDocAsMarkdown(docId);
      return;
    case "trash":
      if (!gone) useDeleteDialog.getState().openDeleteDialog(docId);
      return;
    case "duplicateToMine":
      void duplicateToMine(docId);
      return;
    case "leave":
      openLeaveDialog(docId);
      return;
  }
}

/** The context of a menu: the page's offline state follows the page list and the sign-in state. */
export function useMenuContext(docId: string | null, startRename?: (id: string) => void): MenuContext {
  const documents = useVault((state) => state.documents);
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const syncOn = signedIn && isSupabaseConfigured();
  const offline = useMemo(() => offlineMenuState(docId, syncOn, documents), [docId, syncOn, documents]);
  return useMemo(() => ({ docId, offline, startRename }), [docId, offline, startRename]);
}

export function DocumentMenuItems({ layout, docId, startRename, onDone, testIdPrefix, testIds = {} }: {
  layout: MenuLayout;
  docId: string | null;
  startRename?: (id: string) => void;
  onDone(): void;
  /** Rows are named "<prefix>-<action id>", or by `testIds` where older names are kept. */
  testIdPrefix: string;
  testIds?: Partial<Record<DocActionId, string>>;
}) {
  const context = useMenuContext(docId, startRename);
  // Sharing facts change who may do what; the rows follow them.
  useShares((state) => state.roleOfDoc);
  const rows = menuRows(layout, context, liveRules);
  const shownIds = rows.map((row) => (row.kind === "item" ? row.id : "")).join(" ");
  useEffect(() => {
    if (docId && shownIds.split(" ").includes("copyMarkdown")) prepareCopyAsMarkdown(docId);
  }, [docId, shownIds]);
  const withIcons = rows.some((row) => row.kind === "item" && row.icon);

  return (
    <>
      {rows.map((row, index) => {
        if (row.kind === "divider") return <div key={`divider-${index}`} role="separator" className="nuvel-menu-divider" />;
        const Icon = row.icon;
        const icon = Icon ? <Icon size={15} weight={row.weight} aria-hidden /> : withIcons ? <span className="doc-menu-icon-slot" aria-hidden /> : null;
        const testId = testIds[row.id] ?? `${testIdPrefix}-${row.id}`;
        if (row.disabledCaption) {
          return (
            <div key={row.id} role="menuitem" aria-disabled="true" className="nuvel-menu-item doc-menu-captioned" data-testid={testId}>
              {icon}
              <span className="doc-menu-text">
                <span className="doc-menu-label">{row.label}</span>
                <span className="doc-menu-caption">{row.disabledCaption}</span>
              </span>
            </div>
          );
        }
        return (
          <button
            key={row.id}
            type="button"
            role="menuitem"
            className="nuvel-menu-item"
            data-testid={testId}
            data-destructive={row.danger ? "" : undefined}
            onClick={() => {
              onDone();
              runDocAction(row.id, context);
            }}
          >
            {icon}
            <span className="doc-menu-label">{row.label}</span>
            {row.shortcut ? <kbd className="doc-menu-shortcut">{row.shortcut}</kbd> : null}
          </button>
        );
      })}
    </>
  );
}
