// The settings dialog with what other areas put in it: storage, the account's rows, the workspace
// tools. Loaded when the dialog first opens.
import { AccountExtras, PasswordRow } from "../account/settingsSlots";
import { DeleteWorkspaceDialog, useDeleteWorkspace } from "../vault/DeleteWorkspaceDialog";
import { SettingsHost } from "./settings/SettingsModal";
import type { WorkspacePaneTools } from "./settings/WorkspacesPane";
import { StoragePane } from "./storage/StoragePane";
import { useCloudWorkspaceTools } from "./workspaceTools";

const passwordRow = (email: string) => <PasswordRow email={email} />;

function WorkspaceDeleteDialog() {
  const { pending, docCount, busy, error, cancel, confirm } = useDeleteWorkspace();
  if (!pending) return null;
  return (
    <DeleteWorkspaceDialog
      name={pending.name}
      docCount={docCount}
      synced={pending.cloudId !== null}
      busy={busy}
      error={error}
      onCancel={cancel}
      onConfirm={() => void confirm()}
    />
  );
}

export function SettingsDialog() {
  const cloudTools = useCloudWorkspaceTools();
  const tools: WorkspacePaneTools = {
    ...cloudTools,
    requestDelete: (workspace) => useDeleteWorkspace.getState().ask(workspace),
    deleteDialog: <WorkspaceDeleteDialog />,
  };
  return <SettingsHost storagePane={<StoragePane />} accountExtras={<AccountExtras />} passwordRow={passwordRow} workspaceTools={tools} />;
}

