// The sync button at the top right: every track folded into one status, shown only when there is
// something to say, with a popover that explains it and offers the one useful action.
import { useImageSync } from "../cloud/pictures";
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { create, useStore } from "zustand";
import { ArrowsClockwiseIcon, CloudSlashIcon, CloudWarningIcon, WarningIcon } from "@phosphor-icons/react";
import { Button } from "../kit";
import { useSettingsModal } from "../kit/settingsOpener";
import { UpdateIndicator } from "../updates";
import { useVault } from "../vault/vault";
import { useDownloads } from "../cloud/offline";
import { markSeen, tooLargeStore } from "../pictures/tooLarge";
import { tooLargePopoverLine, TOO_LARGE_COPY, type TooLargeEntry } from "../pictures/syncLimit";
import { showTooLargePicture } from "../cloud/showTooLarge";
import { useSyncProgress, type ProgressGroup } from "../cloud/syncProgress";
import { hydrateLastSynced, useLastSynced, useSyncPaused } from "../cloud/client";
import { useLogStatus } from "../cloud/cloudLog";
import { refreshCloudUsage, useCloudFull, usePlanWaiting } from "../cloud/plan";
import { networkReachable } from "../commands";
import { useAuthState } from "../vault/authStore";
import { useSync } from "../cloud/pushQueue";
import { useRealtime } from "../cloud/realtime";
import { AlphaLine } from "../cloud/PlanViews";
import { retryCloudNow } from "../cloud/start";
import { combine, EMPTY_MEMORY, lastSyncedLine, stepSyncIndicator, SYNC_VIEWS, syncTooltip, type IndicatorStep, type ProgressRow, type SyncStatusValue } from "../cloud/syncStatus";
import { formatBytes, waitingForRoomLine } from "../cloud/planWording";
import "../cloud/cloud.css";

export const RETRY_FEEDBACK_MS = 600;
export const POLL_MS = 5_000;
type Shown = Exclude<SyncStatusValue, "live">;
type Surface = "app" | "beforeWorkspace";

/** Whether the back end last found the network unreachable; only the screens before a workspace ask. */
export const useNetworkReachable = create<{ offline: boolean }>()(() => ({ offline: false }));

export async function checkNetworkNow(): Promise<void> {
  let offline = false;
  try {
    offline = (await networkReachable()) === false;
  } catch {
    // A check that cannot be made says nothing about the network.
  }
  if (useNetworkReachable.getState().offline !== offline) useNetworkReachable.setState({ offline });
}

function useNetworkWatch(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const check = () => void checkNetworkNow();
    check();
    const timer = setInterval(check, POLL_MS);
    window.addEventListener("online", check);
    window.addEventListener("offline", check);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", check);
      window.removeEventListener("offline", check);
    };
  }, [active]);
}

/**
 * A popover below its button, at the button's end edge: it takes the focus when it opens, gives it
 * back where it was when it closes, and closes on Escape or a press outside `within`.
 */
export function PopoverPanel({ within, onClose, gap = 6, children }: { within: RefObject<HTMLElement | null>; onClose(): void; gap?: number; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    const before = document.activeElement;
    const node = panel.current;
    node?.focus({ preventScroll: true });
    const onPress = (event: MouseEvent) => {
      if (!within.current?.contains(event.target as Node)) close.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close.current();
    };
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
      // A press outside already moved the focus where the user wanted it.
      const now = document.activeElement;
      const focusStayed = !now || now === document.body || node?.contains(now) || !now.isConnected;
      if (focusStayed && before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [within]);
  return (
    <div ref={panel} tabIndex={-1} className="nuvel-popover-panel" style={{ position: "absolute", right: 0, top: `calc(100% + ${gap}px)`, zIndex: 40, outline: "none" }}>
      {children}
    </div>
  );
}

/** The folded status of every track; none while sync is paused for an update. */
export function useCloudStatus(): SyncStatusValue | null {
  const rows = useSync((state) => state.phase);
  const log = useLogStatus((state) => state.phase);
  const live = useRealtime((state) => state.status);
  const full = useCloudFull((state) => state.full);
  const pictures = useImageSync((state) => state.phase);
  const waiting = usePlanWaiting((state) => state.waiting.docs + state.waiting.pictures);
  const tooLargeUnseen = useStore(tooLargeStore, (state) => state.unseen.length);
  const downloadsRunning = useDownloads((state) => Object.keys(state.pending).length > 0);
  const paused = useSyncPaused((state) => state.paused);
  if (paused) return null;
  return combine({ rows, pictures, log, live, full, planWaiting: waiting, tooLargeUnseen, downloadsRunning });
}

export function useCloudErrorMessage(): string | null {
  const rows = useSync((state) => (state.phase === "error" ? state.lastError : null));
  const pictures = useImageSync((state) => (state.phase === "error" ? state.lastError : null));
  const log = useLogStatus((state) => (state.phase === "error" ? state.lastError : null));
  return rows ?? pictures ?? log ?? null;
}

/** The run's last second: nothing left to say, but a run that just ended. */
function useFinishing(status: SyncStatusValue | null): boolean {
  const done = useSyncProgress((state) => state.total > 0 && state.remaining === 0);
  return done && (status === null || status === "live");
}

/** The shown status, with the memory that keeps short syncs and brief drops from flickering. */
function useShownStatus(status: SyncStatusValue | null, finishing: boolean): Shown | null {
  const [step, setStep] = useState<IndicatorStep>({ memory: EMPTY_MEMORY, shown: null, wakeAt: null });
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const timer = setTimeout(() => {
      // The time of the change, not of the render that applies it.
      const now = Date.now();
      setStep((previous) => stepSyncIndicator(status, finishing, now, previous.memory));
    }, 0);
    return () => clearTimeout(timer);
  }, [status, finishing, tick]);
  useEffect(() => {
    if (step.wakeAt === null) return;
    const timer = setTimeout(() => setTick((n) => n + 1), Math.max(0, step.wakeAt - Date.now()));
    return () => clearTimeout(timer);
  }, [step.wakeAt]);
  return step.shown;
}

const ICONS: Record<Shown, typeof ArrowsClockwiseIcon> = {
  syncing: ArrowsClockwiseIcon,
  pending: ArrowsClockwiseIcon,
  offline: CloudSlashIcon,
  error: CloudWarningIcon,
  full: WarningIcon,
  waiting: CloudWarningIcon,
  localOnly: CloudWarningIcon,
};

const ROW_WORDS: [keyof Pick<ProgressGroup, "documents" | "images" | "downloads">, string][] = [
  ["documents", "Uploading documents"],
  ["images", "Uploading images"],
  ["downloads", "Downloading documents"],
];
const doneOf = (row: { remaining: number; total: number }) => `${Math.min(row.total, Math.max(0, row.total - row.remaining))}/${row.total}`;

/** Each workspace of the run with its rows and how far they got. */
function ProgressGroups({ groups }: { groups: ProgressGroup[] }) {
  if (groups.length === 0) return null;
  return (
    <div className="nuvel-sync-groups" style={{ maxHeight: 260, overflowY: "auto" }}>
      {groups.map((group) => (
        <div key={group.wsId} className="nuvel-sync-group" data-sync-group={group.wsId}>
          <div className="nuvel-sync-group-name">{group.wsName}</div>
          {ROW_WORDS.map(([kind, words]) => {
            const row: ProgressRow | null = group[kind];
            return row ? (
              <div key={kind} className="nuvel-sync-row" style={{ display: "flex", justifyContent: "space-between" }}>
                <span>{words}</span>
                <span>{doneOf(row)}</span>
              </div>
            ) : null;
          })}
        </div>
      ))}
    </div>
  );
}

function Panel({ shown, surface, snapshot, beforeSignIn, onClose }: { shown: Shown; surface: Surface; snapshot: TooLargeEntry[] | null; beforeSignIn: boolean; onClose(): void }) {
  const error = useCloudErrorMessage();
  const usage = useCloudFull((state) => state.usage);
  const progress = useSyncProgress();
  const at = useLastSynced((state) => state.at);
  const waiting = usePlanWaiting((state) => state.waiting);
  const [retrying, setRetrying] = useState(false);
  const [openedAt] = useState(() => Date.now());
  const retry = () => {
    setRetrying(true);
    setTimeout(() => setRetrying(false), RETRY_FEEDBACK_MS);
    retryCloudNow();
    if (surface === "beforeWorkspace") void checkNetworkNow();
  };
  const retryButton = (
    <Button variant="outline" size="sm" disabled={retrying} onClick={retry}>
      {retrying ? "Retrying…" : "Retry now"}
    </Button>
  );
  const openTrash = surface === "app" ? (
    <Button
      variant="outline"
      size="sm"
      onClick={() => {
        onClose();
        useVault.getState().setTrashOpen(true);
      }}
    >
      Open Trash
    </Button>
  ) : null;
  const last = <p className="nuvel-settings-note">{lastSyncedLine(at, openedAt)}</p>;
  let body: ReactNode;
  switch (shown) {
    case "syncing":
    case "pending":
      body = (
        <>
          <h3>
            {SYNC_VIEWS[shown].label}
            {progress.total > 0 ? <span className="nuvel-sync-count"> {doneOf(progress)}</span> : null}
          </h3>
          <ProgressGroups groups={progress.groups} />
          {shown === "pending" ? <p>Some images finish uploading when you next open the workspace they belong to.</p> : null}
          <hr />
          {last}
        </>
      );
      break;
    case "offline":
      body = (
        <>
          {beforeSignIn ? (
            <>
              <h3>You’re offline.</h3>
              <p>Signing in needs an internet connection. You can still create a workspace on this Mac and sign in later.</p>
            </>
          ) : (
            <>
              <h3>Can’t reach the cloud</h3>
              <p>Your work is saved on this device. It will sync on its own as soon as the connection is back.</p>
            </>
          )}
          {progress.remaining > 0 ? <p>{`${progress.remaining} ${progress.remaining === 1 ? "item" : "items"} waiting`}</p> : null}
          {retryButton}
        </>
      );
      break;
    case "error":
      body = (
        <>
          <h3 style={{ color: "var(--destructive, #c0392b)" }}>Sync error</h3>
          <pre className="nuvel-error-box">{error ?? "The server rejected the last sync."}</pre>
          <p>Your work is saved on this device and nothing has been lost.</p>
          {surface === "app" ? (
            <Button
              variant="outline"
              size="sm"
              onClick={() => {
                onClose();
                useSettingsModal.getState().openSettings("account");
              }}
            >
              Sign in
            </Button>
          ) : null}
          {retryButton}
        </>
      );
      break;
    case "full":
      body = (
        <>
          <h3>Nuvel Cloud is full</h3>
          <p>
            {`Your account has used ${usage?.quotaBytes != null ? `all of its ${formatBytes(usage.quotaBytes)}` : "all of its space"}, so new changes aren’t syncing to your other devices. They’re saved on this device and will sync once there’s room.`}
          </p>
          {usage ? (
            <div className="nuvel-sync-groups">
              <div className="nuvel-sync-row" style={{ display: "flex", justifyContent: "space-between" }}>
                <span>Pictures</span>
                <span>{formatBytes(usage.objectBytes)}</span>
              </div>
              <div className="nuvel-sync-row" style={{ display: "flex", justifyContent: "space-between" }}>
                <span>Docs</span>
                <span>{formatBytes(usage.documentBytes + usage.versionBytes)}</span>
              </div>
            </div>
          ) : null}
          <hr />
          <p>Delete docs you don’t need, then empty the Trash.</p>
          {openTrash}
        </>
      );
      break;
    case "waiting":
      body = (
        <>
          {waiting.docs > 0 ? <p>{waitingForRoomLine("docs", waiting.docs)}</p> : null}
          {waiting.pictures > 0 ? <p>{waitingForRoomLine("pictures", waiting.pictures)}</p> : null}
          {openTrash}
        </>
      );
      break;
    case "localOnly":
      body = (
        <>
          <p>{tooLargePopoverLine(snapshot?.length ?? 0)}</p>
          {surface === "app" && snapshot && snapshot.length > 0 ? (
            <Button
              variant="outline"
              size="sm"
              onClick={() => {
                onClose();
                void showTooLargePicture(snapshot).catch((failure) => console.warn("[sync status] could not show the picture:", failure));
              }}
            >
              {TOO_LARGE_COPY.showPicture}
            </Button>
          ) : null}
          <hr />
          {last}
        </>
      );
      break;
  }
  return (
    <div role="dialog" aria-label={SYNC_VIEWS[shown].label} className="nuvel-card nuvel-popover nuvel-sync-panel" dir="ltr" style={{ width: shown === "full" || shown === "waiting" || shown === "localOnly" ? 310 : 264 }}>
      {beforeSignIn && shown === "offline" ? null : <AlphaLine />}
      {body}
    </div>
  );
}

/** The sync button; with `only`, it shows just while its panel is that one. */
export function SyncStatus({ surface = "app", only = null }: { surface?: Surface; only?: Shown | null }) {
  const status = useCloudStatus();
  const finishing = useFinishing(status);
  const stepped = useShownStatus(status, finishing);
  const progress = useSyncProgress();
  const beforeWorkspace = surface === "beforeWorkspace";
  useNetworkWatch(beforeWorkspace);
  const networkDown = useNetworkReachable((state) => state.offline) && beforeWorkspace && status === null;
  const signedOut = useAuthState((state) => state.status !== "signedIn");
  const [open, setOpenState] = useState(false);
  // The too-large pictures the open "localOnly" popover speaks of; they are marked seen on opening,
  // so the view holds on to them until the popover closes.
  const [snapshot, setSnapshot] = useState<TooLargeEntry[] | null>(null);
  const shown: Shown | null = snapshot ? "localOnly" : (stepped ?? (networkDown ? "offline" : null));
  const box = useRef<HTMLDivElement>(null);
  const showing = shown !== null;
  // The last-synced time of an earlier run is read back once, when the button first shows.
  useEffect(() => {
    if (showing) void hydrateLastSynced();
  }, [showing]);
  const setOpen = (next: boolean) => {
    setOpenState(next);
    if (!next) setSnapshot(null);
    else if (shown === "full") void refreshCloudUsage();
    else if (shown === "localOnly") {
      const unseen = tooLargeStore.getState().unseen;
      setSnapshot(unseen);
      void markSeen(unseen);
    }
  };
  if (shown === null || (only !== null && shown !== only)) return null;
  const view = SYNC_VIEWS[shown];
  const Icon = ICONS[shown];
  const tooltip = shown === "syncing" || shown === "pending" ? syncTooltip(view.label, progress.remaining, progress.total) : view.label;
  return (
    <div ref={box} style={{ position: "relative" }}>
      <Button
        variant={view.variant === "destructive" ? "destructive-ghost" : view.variant === "warning" ? "warning-ghost" : "ghost"}
        size="icon-sm"
        aria-label={view.label}
        title={tooltip}
        data-sync-status={shown}
        style={{ position: "relative" }}
        onClick={() => setOpen(!open)}
      >
        <Icon className={view.spin ? "nuvel-spin" : undefined} />
        {view.dot ? (
          <span
            aria-hidden="true"
            style={{ position: "absolute", top: 3, right: 3, width: 6, height: 6, borderRadius: "50%", background: "var(--warning, #d68910)" }}
          />
        ) : null}
      </Button>
      {open ? (
        <PopoverPanel within={box} onClose={() => setOpen(false)}>
          <Panel shown={shown} surface={surface} snapshot={snapshot} beforeSignIn={networkDown && signedOut} onClose={() => setOpen(false)} />
        </PopoverPanel>
      ) : null}
    </div>
  );
}

/** The row at the top right: the update button, the sync button, then the children. */
export function IndicatorCluster({ surface = "app", children }: { surface?: Surface; children?: ReactNode }) {
  return (
    <div
      data-status-indicators={surface}
      style={{ position: surface === "app" ? "absolute" : "fixed", right: 16, top: 14, height: 32, display: "flex", gap: 4, alignItems: "center" }}
    >
      <UpdateIndicator surface={surface} />
      <SyncStatus surface={surface} />
      {children}
    </div>
  );
}
