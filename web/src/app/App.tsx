import { useEffect } from "react";
import { create } from "zustand";
import { ErrorBoundary, TooltipProvider, AppCrashFallback, later } from "../kit";
import { StoreStatusScreen } from "../frame/screens/StoreScreens";
import { WorkspaceError, WorkspaceShell, WorkspaceWelcome } from "../frame/screens/Workspace";
import { AccountQuestionHost, SaveOnQuitDialog } from "../frame/screens/Dialogs";
import { Toast } from "../frame/screens/Toast";
import { LockScreen } from "../account/SignInForm";
import { useAuthWait } from "../account/signInFlow";
import { syncEnabled } from "../cloud/client";
import { UpdatesHost } from "../frame/UpdatesHost";
import { queueImageUpload, recordTooLargePicture } from "../cloud/pictures";
import { countsForPlan, guardImportDocs, guardNewWorkspace } from "../cloud/planGuards";
import { myStorageUsage } from "../cloud/storageUsage";
import { convertPicture } from "../pictures/pipeline";
import { getRetention } from "../versions/retention";
import { startPictureServices } from "../cloud/pictureServices";
import { noteGettingStartedStep } from "../vault/gettingStarted";
import { documentOperations, loadYDocState, recoverUpdateLog } from "../vault/updateLog";
import { searchTextFromState } from "../worker/compare";
import { setMarkdownNeighbours } from "../markdown/neighbours";
import { useOpenFiles } from "../markdown/openFiles";
import { useSearchShortcut } from "../frame/searchShortcut";
import { startSearchTextRebuild } from "../search/rebuild";
import { encryptionStatus, retryUnlock } from "../commands";
import { errorText } from "../shell";
import { useWorkspaces } from "../vault/workspaces";
import { useVault } from "../vault/vault";
import { useWorkspaceLoader } from "../vault/loader";
import { isDbUnusable, resolveRoute } from "../vault/status";
import { RouteLayers } from "./RouteLayers";
import { ImportScreensHost, loadLaterModules } from "./laterHosts";
import { settleStart } from "./later";
import { useStartSettled } from "../frame/startSettled";
import { startSaveOnQuit } from "../vault/saveOnQuit";
import { colorOf, getThemeMode, resolveThemeId } from "../vault/theme";
import {
  drainOpenFiles,
  followKeyboardLanguage,
  listenAll,
  pasteAndMatchStyleIntoFocus,
  selectAllInFocus,
  startBackgroundServices,
  startScrollBarMarks,
  startUpdateChecks,
} from "./services";

// The indicators over the lock and welcome screens; the workspace has its own in the top bar.
const IndicatorCluster = later(() => import("../frame/SyncStatus").then((module) => module.IndicatorCluster));
// The cloud's dialogs answer the sync and the sign-in, which start after the first page: their
// chunk is fetched while the start goes on.
const CloudHost = later(() => import("../cloud/CloudHost").then((module) => module.CloudHost));

export const MAC_STORE_GATE = { encryptionStatus, retryUnlock };

export const REBUILD_AFTER_A_DOCUMENT_MS = 2000;
export const REBUILD_WITHOUT_A_DOCUMENT_MS = 15000;

let bootstrapped = false;
let rendered = false;

/**
 * Runs the start-up chain once. The entry starts it before the first render, so that its questions
 * to the store travel while that render runs instead of after it.
 */
export function startChain(): void {
  if (bootstrapped) return;
  bootstrapped = true;
  useWorkspaces
    .getState()
    .bootstrap(MAC_STORE_GATE)
    .catch((error) => console.warn("[startup] the start-up chain stopped:", errorText(error)))
    .finally(() => useStartChain.setState({ booted: { pageChosen: useVault.getState().selectedId !== null } }));
}
let folded = false;

// Set when the start chain has run: whether it chose a page to open. A store of its own, so that
// its change (and the start settling, and the first page loading) redraws only `AfterStart`.
const useStartChain = create<{ booted: { pageChosen: boolean } | null }>(() => ({ booted: null }));

setMarkdownNeighbours({
  syncEnabled,
  myStorageUsage,
  guardImportDocs,
  guardNewWorkspace,
  countsForPlan,
  convertPicture: async (bytes, options) => ({ bytes: (await convertPicture(new Blob([bytes.slice()]), options)).bytes }),
  getRetention,
  queueImageUpload,
  recordTooLargePicture: (relPath, hash) => void recordTooLargePicture(relPath, hash),
  noteGettingStartedStep,
  addWorkspace: async (name) => {
    const workspace = await useWorkspaces.getState().addWorkspace(name);
    await useWorkspaces.getState().switchWorkspace(workspace.id);
  },
  deleteWorkspace: (id) => useWorkspaces.getState().deleteWorkspace(id),
  workspaceIds: () => useWorkspaces.getState().workspaces.map((workspace) => workspace.id),
  workspaceName: (id) => useWorkspaces.getState().workspaces.find((workspace) => workspace.id === id)?.name ?? null,
});

/**
 * What follows the start: once the store is usable the launch fold and a timer for the search-text
 * rebuild; once the start chain has run, at once when it chose no page (a sign-in to wait for,
 * another screen: the account session is then what opens the workspaces), otherwise once that page
 * is drawn and painted, the background services.
 */
function AfterStart() {
  const status = useWorkspaces((state) => state.status);
  const storeUsable = status !== "boot" && !isDbUnusable(status);
  const booted = useStartChain((state) => state.booted);
  const settled = useStartSettled((state) => state.settled);
  const afterFirstPage = booted !== null && (settled || !booted.pageChosen);
  const pageLoaded = useVault((state) => state.loadedDoc !== null);
  // A first page's read merges its own rows; the fold's store work would stand in front of it.
  useEffect(() => {
    if (!storeUsable || !afterFirstPage || folded) return;
    folded = true;
    void recoverUpdateLog();
  }, [storeUsable, afterFirstPage]);
  useEffect(() => {
    if (!storeUsable) return;
    const timer = setTimeout(() => startSearchTextRebuild({ loadState: loadYDocState, textFromState: searchTextFromState, foldTexts: (texts) => documentOperations().foldTexts(texts) }), pageLoaded ? REBUILD_AFTER_A_DOCUMENT_MS : REBUILD_WITHOUT_A_DOCUMENT_MS);
    return () => clearTimeout(timer);
  }, [storeUsable, pageLoaded]);
  useEffect(() => {
    if (afterFirstPage && !isDbUnusable(useWorkspaces.getState().status)) startBackgroundServices();
  }, [afterFirstPage]);
  return null;
}

function useRootEffects() {
  useEffect(() => startUpdateChecks(), []);
  useEffect(() => startPictureServices(), []);
  useEffect(() => followKeyboardLanguage(), []);
  useEffect(() => startScrollBarMarks(), []);
  useSearchShortcut();

  useEffect(() => {
    let stop: (() => void) | null = null;
    let unmounted = false;
    startSaveOnQuit().then(
      (off) => (unmounted ? off() : (stop = off)),
      (error) => console.warn("Saving before quitting is not set up:", errorText(error)),
    );
    return () => {
      unmounted = true;
      stop?.();
    };
  }, []);

  useEffect(() => {
    void drainOpenFiles();
    return listenAll([
      ["open-files", () => void drainOpenFiles()],
      ["paste-and-match-style", pasteAndMatchStyleIntoFocus],
      ["select-all", selectAllInFocus],
    ]);
  }, []);

  useEffect(() => {
    const cancel = (event: Event) => event.preventDefault();
    window.addEventListener("dragenter", cancel, true);
    window.addEventListener("dragover", cancel, true);
    window.addEventListener("drop", cancel);
    return () => {
      window.removeEventListener("dragenter", cancel, true);
      window.removeEventListener("dragover", cancel, true);
      window.removeEventListener("drop", cancel);
    };
  }, []);

  useEffect(() => {
    const query = matchMedia("(prefers-color-scheme: dark)");
    const follow = () => {
      if (getThemeMode() !== "system") return;
      const { theme, setTheme } = useWorkspaces.getState();
      setTheme(resolveThemeId("system", colorOf(theme)));
    };
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);
}

export function App() {
  const status = useWorkspaces((state) => state.status);
  const missingNotice = useWorkspaces((state) => state.missingNotice);
  const vaultStatus = useVault((state) => state.status);
  const loader = useWorkspaceLoader((state) => state.loader);
  const route = resolveRoute(status, vaultStatus);
  const usable = !isDbUnusable(status);
  const waitingForSignIn = useAuthWait((state) => state.count > 0);

  useRootEffects();

  const filesReady = route === "ready" && vaultStatus === "ready" && loader === null;
  useEffect(() => useOpenFiles.getState().setReady(filesReady), [filesReady]);

  useEffect(() => {
    if (rendered) return;
    rendered = true;
    performance.mark("nuvel-start:rendered");
    settleStart(loadLaterModules);
    startChain();
  }, []);

  const showLoader = route === "boot" || ((loader !== null || waitingForSignIn) && usable);
  const screen = (() => {
    switch (route) {
      case "locked": return <><LockScreen /><IndicatorCluster surface="beforeWorkspace" /></>;
      case "error": return <WorkspaceError />;
      case "welcome": return <><WorkspaceWelcome /><IndicatorCluster surface="beforeWorkspace" /></>;
      case "ready":
        return (
          <>
            {missingNotice ? (
              <div className="nuvel-notice" role="status">
                {missingNotice}
                <button type="button" className="nuvel-link" onClick={() => useWorkspaces.getState().dismissMissingNotice()}>
                  Dismiss
                </button>
              </div>
            ) : null}
            <Toast />
            <WorkspaceShell />
          </>
        );
      default: return <StoreStatusScreen route={route} />;
    }
  })();

  return (
    <TooltipProvider delayDuration={300} skipDelayDuration={150}>
      <RouteLayers route={route} covered={showLoader}>
        {screen}
      </RouteLayers>
      <ImportScreensHost />
      <SaveOnQuitDialog />
      <AccountQuestionHost />
      <CloudHost />
      <UpdatesHost />
      <AfterStart />
    </TooltipProvider>
  );
}

export { ErrorBoundary, AppCrashFallback };
