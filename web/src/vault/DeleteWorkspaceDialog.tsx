// Deleting a workspace for good, behind typing its name.
import { useRef, useState } from "react";
import { createPortal } from "react-dom";
import { create } from "zustand";
import { CircleNotchIcon, WarningIcon } from "@phosphor-icons/react";
import { workspaceDocCount } from "../commands";
import { Button, ModalFooter, useModalFocus } from "../kit";
import { useVault } from "./vault";
import { type WorkspaceEntry } from "./settings";
import { useWorkspaces } from "./workspaces";

export const UNKNOWN = "unknown" as const;
export const DELETE_FAILED = "Couldn't reach the server, so the workspace was not deleted. Nothing was deleted.";

export const workspaceLabel = (name: string) => (name.trim() === "" ? "Untitled workspace" : name);
export const confirmMatches = (typed: string, label: string) => typed.trim() === label.trim();
export function countText(count: number | null | typeof UNKNOWN): string {
  if (count === null) return "Counting documents…";
  if (count === UNKNOWN) return "its documents";
  return count === 1 ? "1 document on this device" : `${count} documents on this device`;
}

interface DeleteWorkspaceState {
  pending: WorkspaceEntry | null;
  docCount: number | null | typeof UNKNOWN;
  busy: boolean;
  error: string | null;
  ask(workspace: WorkspaceEntry): void;
  cancel(): void;
  confirm(): Promise<void>;
}

export const useDeleteWorkspace = create<DeleteWorkspaceState>()((set, get) => ({
  pending: null,
  docCount: null,
  busy: false,
  error: null,
  ask(workspace) {
    set({ pending: workspace, docCount: null, error: null, busy: false });
    workspaceDocCount(workspace.id).then(
      (count) => get().pending?.id === workspace.id && set({ docCount: count }),
      () => get().pending?.id === workspace.id && set({ docCount: UNKNOWN }),
    );
  },
  cancel() {
    if (!get().busy) set({ pending: null });
  },
  async confirm() {
    const workspace = get().pending;
    if (!workspace || get().busy) return;
    set({ busy: true, error: null });
    try {
      await useWorkspaces.getState().deleteWorkspace(workspace.id);
    } catch {
      set({ busy: false, error: DELETE_FAILED });
      return;
    }
    set({ busy: false, pending: null });
    useVault.getState().showToast({ title: `Deleted “${workspace.name}”.`, status: "success" });
  },
}));

export function DeleteWorkspaceDialog({ name, docCount, synced, busy, error, onCancel, onConfirm }: {
  name: string;
  docCount: number | null | typeof UNKNOWN;
  synced: boolean;
  busy: boolean;
  error: string | null;
  onCancel(): void;
  onConfirm(): void;
}) {
  const card = useRef<HTMLDivElement>(null);
  const [typed, setTyped] = useState("");
  const label = workspaceLabel(name);
  const ready = confirmMatches(typed, label) && !busy;
  const cancel = () => !busy && onCancel();
  useModalFocus(card, { onEscape: cancel, onEnter: () => ready && onConfirm() });
  return createPortal(
    <div className="nuvel-scrim" style={{ zIndex: 60 }} onClick={cancel}>
      <div ref={card} role="alertdialog" aria-label={`Delete the workspace ${label}`} className="nuvel-card nuvel-dialog" tabIndex={-1} data-testid="delete-workspace-dialog" onClick={(event) => event.stopPropagation()}>
        <WarningIcon size={22} className="nuvel-crash-icon" />
        <h2 className="nuvel-dialog-title">Delete “{label}” permanently?</h2>
        <p className="nuvel-dialog-text">
          This deletes the workspace and everything in it — {countText(docCount)}, its full version history, and its images.{" "}
          {synced ? "It is removed from every device and from the cloud." : "It is removed from this device."}
        </p>
        <p className="nuvel-dialog-text">
          <strong>This cannot be undone.</strong> Deleted documents normally go to the trash and can be restored — a deleted workspace cannot.
        </p>
        <label className="nuvel-dialog-text">
          Type {label} to confirm
          <input
            autoFocus
            className="nuvel-input"
            value={typed}
            autoComplete="off"
            spellCheck={false}
            disabled={busy}
            onChange={(event) => setTyped(event.target.value)}
          />
        </label>
        {error ? <p className="nuvel-dialog-text" role="alert" data-tone="error">{error}</p> : null}
        <ModalFooter>
          <Button variant="ghost" size="lg" disabled={busy} onClick={cancel}>
            Cancel
          </Button>
          <Button variant="destructive" size="lg" data-primary="" disabled={!ready} onClick={onConfirm}>
            {busy ? (
              <>
                <CircleNotchIcon size={15} className="nuvel-spin" /> Deleting…
              </>
            ) : (
              "Delete workspace"
            )}
          </Button>
        </ModalFooter>
      </div>
    </div>,
    document.body,
  );
}
