import { memo, useEffect, useState, type FormEvent } from "react";
import { ArrowClockwiseIcon } from "@phosphor-icons/react";
import { Button, ErrorBoundary, SectionErrorFallback, WINDOW_DRAG } from "../../kit";
import { useWorkspaces, visibleWorkspaces } from "../../vault/workspaces";
import { useVault } from "../../vault/vault";
import { useWorkspaceLoader, type LoaderView } from "../../vault/loader";
import { NuvelMark } from "../../kit/NuvelMark";
import { Sidebar } from "../sidebar";
import { TopBar } from "../topbar";
import { EditorPlaceholder, ErrorBanner } from "../editorHost";
import { SaveTroubleBanner } from "./SaveTroubleBanner";
import { armForFirstWorkspace, initOnLaunch } from "../../vault/gettingStarted";
import { isSupabaseConfigured } from "../../cloud/config";
import { useAuthState } from "../../vault/authStore";
import { COPY as SIGN_IN_COPY } from "../../account/signInFlow";
import { useUpdateRequired } from "../../updates/updater";
import { KEYRING_WAITING } from "./texts";
import { useKeyringWaiting } from "./keyringWait";

/** The first of these screens to show tells the checklist whether the user had workspaces at launch. */
function useChecklistLaunch(hadWorkspaces: boolean) {
  useEffect(() => void initOnLaunch({ hadWorkspaces }), [hadWorkspaces]);
}

/** After the first workspace: an armed checklist starts with a first page, its title ready for typing. */
async function startFirstPage(workspaceId: string): Promise<void> {
  if (!(await armForFirstWorkspace())) return;
  const vault = useVault.getState();
  if (vault.activeWorkspaceId !== workspaceId || vault.status !== "ready") return;
  const id = await vault.createChildDoc(null, { auto: true });
  if (id) useVault.getState().focusTitleOnOpen(id);
}

export const WELCOME_COPY = {
  title: "Name your workspace",
  text: "You can rename this or add more workspaces later from the switcher.",
  placeholder: "Workspace name",
  button: "Continue",
  haveAccount: "Already have an account?",
  signIn: "Sign in",
};

/** A second computer signs in to its account here instead of making a workspace of its own first. */
function WelcomeSignIn() {
  const signedOut = useAuthState((state) => state.status === "signedOut");
  const blocked = useUpdateRequired();
  if (!isSupabaseConfigured() || !signedOut) return null;
  return (
    <div className="nuvel-welcome-signin">
      <p className="nuvel-screen-text">
        {WELCOME_COPY.haveAccount}{" "}
        <button type="button" className="nuvel-link" disabled={blocked} onClick={() => useWorkspaces.getState().requestSignIn()}>
          {WELCOME_COPY.signIn}
        </button>
      </p>
      {blocked ? <p className="nuvel-form-error" role="alert">{SIGN_IN_COPY.updateRequired}</p> : null}
    </div>
  );
}

export function WorkspaceWelcome() {
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  useChecklistLaunch(false);
  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!name.trim() || creating) return;
    setCreating(true);
    try {
      const workspace = await useWorkspaces.getState().addWorkspace(name.trim());
      await startFirstPage(workspace.id);
    } finally {
      setCreating(false);
    }
  };
  return (
    <main className="nuvel-screen" {...WINDOW_DRAG}>
      <form className="nuvel-screen-body" onSubmit={submit}>
        <NuvelMark width={56} className="nuvel-screen-mark" />
        <h1 className="nuvel-screen-title">{WELCOME_COPY.title}</h1>
        <p className="nuvel-screen-text">{WELCOME_COPY.text}</p>
        <input
          className="nuvel-input"
          autoFocus
          placeholder={WELCOME_COPY.placeholder}
          value={name}
          onChange={(event) => setName(event.target.value)}
          aria-label={WELCOME_COPY.placeholder}
        />
        <Button type="submit" size="xl" className="nuvel-screen-action" disabled={!name.trim() || creating}>
          {WELCOME_COPY.button}
        </Button>
        <WelcomeSignIn />
      </form>
    </main>
  );
}

export const RECOVERY_COPY = {
  title: "Couldn't open this workspace",
  text: "Nuvel couldn't load this workspace's content. Your documents are safe — try again, or switch to another workspace.",
};

export function WorkspaceError() {
  const state = useWorkspaces();
  const others = visibleWorkspaces(state).filter((workspace) => workspace.id !== state.activeId);
  return (
    <main className="nuvel-screen" {...WINDOW_DRAG}>
      <div className="nuvel-screen-body">
        <h1 className="nuvel-screen-title">{RECOVERY_COPY.title}</h1>
        <p className="nuvel-screen-text">{RECOVERY_COPY.text}</p>
        <Button
          size="xl"
          className="nuvel-screen-action"
          disabled={!state.activeId}
          onClick={() => state.activeId && void useVault.getState().loadWorkspace(state.activeId)}
        >
          Try again
        </Button>
        {others.length ? (
          <div className="nuvel-switch-list">
            <div className="nuvel-switch-list-heading">Switch workspace</div>
            {others.map((workspace) => (
              <Button key={workspace.id} variant="outline" size="lg" onClick={() => void state.switchWorkspace(workspace.id)}>
                {workspace.name}
              </Button>
            ))}
          </div>
        ) : null}
      </div>
    </main>
  );
}

export function WorkspaceLoaderScreen({ view, onRetry, waitingForKeyring = false, className = "" }: {
  view: LoaderView;
  onRetry?: () => void;
  /** Opening the store waits on a keyring prompt: say so rather than look stuck. */
  waitingForKeyring?: boolean;
  className?: string;
}) {
  return (
    <div role="status" aria-label="Loading your workspace" className={`nuvel-loader ${className}`.trim()} {...WINDOW_DRAG}>
      <NuvelMark animated width={64} />
      <div className="nuvel-loader-line" data-visible={view !== "loading" || waitingForKeyring ? "" : undefined}>
        {waitingForKeyring ? KEYRING_WAITING : null}
        {view === "slow" && !waitingForKeyring ? "This is taking longer than usual." : null}
        {view === "offline" ? (
          <>
            <span>Can’t reach the cloud</span>
            <Button variant="outline" size="sm" onClick={onRetry}>
              <ArrowClockwiseIcon size={14} weight="bold" />
              Retry now
            </Button>
          </>
        ) : null}
      </div>
    </div>
  );
}

export function WorkspaceLoader() {
  const { loader, view, retryNow, shown } = useWorkspaceLoader();
  const waitingForKeyring = useKeyringWaiting();
  useEffect(() => {
    if (loader && !loader.shown) shown();
  }, [loader, shown]);
  return <WorkspaceLoaderScreen view={loader ? view : "loading"} onRetry={retryNow} waitingForKeyring={waitingForKeyring} />;
}

export function LockScreen() {
  const lockReturning = useWorkspaces((state) => state.lockReturning);
  return (
    <main className="nuvel-screen" {...WINDOW_DRAG}>
      <div className="nuvel-screen-body">
        <NuvelMark width={56} className="nuvel-screen-mark" />
        <h1 className="nuvel-screen-title">{lockReturning ? "Welcome back" : "Sign in to Nuvel"}</h1>
        <p className="nuvel-screen-text">
          {lockReturning
            ? "Sign in to open your workspaces on this device."
            : "Sign in to open your workspaces, or keep working offline."}
        </p>
        <hr className="nuvel-rule" />
        <button type="button" className="nuvel-link" onClick={() => void useWorkspaces.getState().useOffline()}>
          Use Nuvel offline instead
        </button>
      </div>
    </main>
  );
}

/**
 * The frame of the "ready" route: top bar, sidebar and the page area. Each part follows only the
 * state it shows, so opening a page redraws the page area and what marks the selection, not the
 * sidebar; and the route above, which redraws as a page is left and loaded, leaves it be.
 */
export const WorkspaceShell = memo(function WorkspaceShell() {
  const density = useWorkspaces((state) => state.prefs.sidebarDensity);
  useChecklistLaunch(true);
  return (
    <div className="nuvel-shell" data-density={density}>
      <ErrorBoundary label="top bar" fallback={<div className="nuvel-topbar-fallback">The toolbar couldn't be displayed.</div>}>
        <TopBar />
      </ErrorBoundary>
      <div className="nuvel-shell-row">
        <Sidebar />
        <PageArea />
      </div>
    </div>
  );
});

/** The open page and the banners over it; a failed page is tried again once another is chosen. */
function PageArea() {
  const selectedId = useVault((state) => state.selectedId);
  return (
    <section className="nuvel-paper">
      <ErrorBoundary
        label="editor"
        resetKey={selectedId}
        fallback={({ reset }) => (
          <SectionErrorFallback
            what="This document"
            hint="It's still saved. Try again, or open another document from the sidebar."
            onRetry={reset}
          />
        )}
      >
        <EditorPlaceholder />
      </ErrorBoundary>
      <div className="nuvel-banners">
        <SaveTroubleBanner />
        <ErrorBanner />
      </div>
    </section>
  );
}
