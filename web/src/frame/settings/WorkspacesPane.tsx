import { useRef, useState, type ReactNode } from "react";
import { CheckIcon, NotepadIcon, PencilSimpleIcon, TrashIcon, XIcon } from "@phosphor-icons/react";
import { Button, SettingRow, Switch } from "../../kit";
import { useWorkspaces, visibleWorkspaces } from "../../vault/workspaces";
import { errorText } from "../../shell";
import type { WorkspaceEntry } from "../../vault/settings";

/**
 * What the pane needs from work that lives elsewhere: deleting a workspace (its question and
 * flow), and the cloud's plan usage, local-only marks and move-in. Everything is optional; without
 * it the pane shows the local workspaces with rename only.
 */
export interface WorkspacePaneTools {
  rename?(id: string, name: string): Promise<void> | void;
  requestDelete?(workspace: WorkspaceEntry): void;
  /** The delete flow's dialog while it has a pending workspace. */
  deleteDialog?: ReactNode;
  /** "2 of 3 synced" and the like, right of the heading; only while signed in with a limit. */
  countLine?: string | null;
  subLine?(workspace: WorkspaceEntry): string | null;
  /** The move button and local-only badge of a local-only workspace, when it is one. */
  localOnlyExtras?(workspace: WorkspaceEntry): ReactNode;
}

/** The new name, or null when nothing would be saved. */
export function renameTarget(current: string, typed: string): string | null {
  const name = typed.trim();
  return name !== "" && name !== current ? name : null;
}

export function WorkspaceRow({ ws, isActive, onRename, onDelete, subLine, extras }: {
  ws: WorkspaceEntry;
  isActive: boolean;
  onRename(name: string): void;
  onDelete: (() => void) | null;
  subLine: string | null;
  extras: ReactNode;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(ws.name);
  // Enter ends editing and the field's blur follows; the name is saved once.
  const open = useRef(false);
  const target = renameTarget(ws.name, text);
  const finish = (save: boolean) => {
    if (!open.current) return;
    open.current = false;
    if (save && target) onRename(target);
    setEditing(false);
  };
  const startEditing = () => {
    open.current = true;
    setText(ws.name);
    setEditing(true);
  };
  const keep = (event: React.MouseEvent) => event.preventDefault();
  return (
    <div className="nuvel-workspace-row">
      <NotepadIcon size={18} weight="bold" className="nuvel-workspace-icon" />
      <div className="nuvel-workspace-texts">
        {editing ? (
          <input
            className="nuvel-settings-input"
            aria-label={`Rename ${ws.name}`}
            value={text}
            autoFocus
            onChange={(event) => setText(event.target.value)}
            onBlur={() => finish(true)}
            onKeyDown={(event) => {
              if (event.key === "Enter") finish(true);
              if (event.key === "Escape") finish(false);
            }}
          />
        ) : (
          <div className="nuvel-workspace-name">{ws.name}</div>
        )}
        {subLine ? <div className="nuvel-workspace-sub">{subLine}</div> : null}
      </div>
      {editing ? (
        <>
          <Button variant="ghost" size="icon-sm" title="Save" aria-label={`Save the name for ${ws.name}`} disabled={!target} onMouseDown={keep} onClick={() => finish(true)}>
            <CheckIcon size={15} weight="bold" />
          </Button>
          <Button variant="ghost" size="icon-sm" title="Cancel" aria-label={`Cancel renaming ${ws.name}`} onMouseDown={keep} onClick={() => finish(false)}>
            <XIcon size={15} weight="bold" />
          </Button>
        </>
      ) : (
        <>
          {extras}
          {isActive ? <span className="nuvel-pill">Current</span> : null}
          <Button variant="ghost" size="icon-sm" title="Rename" aria-label={`Rename ${ws.name}`} onClick={startEditing}>
            <PencilSimpleIcon size={15} />
          </Button>
          {onDelete ? (
            <Button variant="destructive-ghost" size="icon-sm" title="Delete" aria-label={`Delete ${ws.name}`} onClick={onDelete}>
              <TrashIcon size={15} />
            </Button>
          ) : null}
        </>
      )}
    </div>
  );
}

export function WorkspacesPane({ tools = {} }: { tools?: WorkspacePaneTools }) {
  const workspaces = useWorkspaces((state) => state.workspaces);
  const viewerId = useWorkspaces((state) => state.viewerId);
  const offlineMode = useWorkspaces((state) => state.offlineMode);
  const activeId = useWorkspaces((state) => state.activeId);
  const openLast = useWorkspaces((state) => state.prefs.openLastOnLaunch);
  const visible = visibleWorkspaces({ workspaces, viewerId, offlineMode });
  const rename = tools.rename ?? ((id: string, name: string) => useWorkspaces.getState().renameWorkspace(id, name));
  const { requestDelete } = tools;
  return (
    <div className="nuvel-settings-pane">
      <section className="nuvel-settings-section">
        <div className="nuvel-settings-heading-row">
          <h3 className="nuvel-settings-heading">Your workspaces</h3>
          {tools.countLine ? <span className="nuvel-settings-count">{tools.countLine}</span> : null}
        </div>
        <p className="nuvel-settings-text">Rename a workspace, or delete one and everything inside it.</p>
        {visible.length === 0 ? (
          <p className="nuvel-settings-empty">No workspaces to show here yet.</p>
        ) : (
          <div className="nuvel-workspace-list">
            {visible.map((ws) => (
              <WorkspaceRow
                key={ws.id}
                ws={ws}
                isActive={ws.id === activeId}
                onRename={(name) => void Promise.resolve(rename(ws.id, name)).catch((error) => console.warn("renaming the workspace failed:", errorText(error)))}
                onDelete={requestDelete ? () => requestDelete(ws) : null}
                subLine={tools.subLine?.(ws) ?? null}
                extras={tools.localOnlyExtras?.(ws) ?? null}
              />
            ))}
          </div>
        )}
      </section>
      <SettingRow
        title="Open last workspace on launch"
        helper="When on, Nuvel reopens the workspace you used last. When off, it shows the workspace picker on launch."
        control={<Switch label="Open last workspace on launch" checked={openLast} onChange={(on) => useWorkspaces.getState().setPref("openLastOnLaunch", on)} />}
      />
      {tools.deleteDialog ?? null}
    </div>
  );
}
