import { useUpdater, useUpdateRequired } from "./updater";
import { useWorkspaces } from "../vault/workspaces";
import { CHANGELOG_URL, openChangelog } from "./links";
import type { UpdateSurfaceProps } from "./UpdateCallout";

/** The update surfaces' props from the updater and the preference. */
export function useUpdateSurface(): UpdateSurfaceProps {
  const state = useUpdater();
  const required = useUpdateRequired();
  const autoDownload = useWorkspaces((workspaces) => workspaces.prefs.autoDownloadUpdates);
  return {
    status: state.status,
    version: state.latestVersion,
    downloadedBytes: state.downloadedBytes,
    totalBytes: state.totalBytes,
    required,
    downloadError: state.downloadError,
    autoDownload,
    installing: state.installPhase === "installing",
    managed: state.managed,
    showChangelog: CHANGELOG_URL !== null,
    onDownload: () => void useUpdater.getState().startDownload(),
    onInstall: () => void useUpdater.getState().requestInstall(),
    onChangelog: () => void openChangelog(),
  };
}
