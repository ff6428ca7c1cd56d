import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { ArrowCircleUpIcon, WarningCircleIcon } from "@phosphor-icons/react";
import { Button, Tip } from "../kit";
import { useAuthState } from "../vault/authStore";
import { useSettingsModal } from "../kit/settingsOpener";
import { OPTIONAL_QUIET_MS, useUpdater, useUpdateRequired } from "./updater";
import { indicatorView, quietWeekEndsIn, type IndicatorSurface } from "./words";
import { UpdateMenu } from "./UpdateCallout";
import { useUpdateSurface } from "./useUpdateSurface";
import "./updates.css";

function Ring({ fraction }: { fraction: number }) {
  const r = 7;
  const c = 2 * Math.PI * r;
  return (
    <svg width={18} height={18} viewBox="0 0 18 18" className="nuvel-update-ring" aria-hidden="true">
      <circle cx={9} cy={9} r={r} className="nuvel-update-ring-track" />
      <circle cx={9} cy={9} r={r} className="nuvel-update-ring-arc" strokeDasharray={`${(c * fraction).toFixed(2)} ${c.toFixed(2)}`} />
    </svg>
  );
}

/** Re-renders once the quiet week of the known first-found time runs out. */
function useQuietWeekClock(foundAt: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const left = quietWeekEndsIn(foundAt, Date.now(), OPTIONAL_QUIET_MS);
    if (left === null) return;
    // Timers cannot wait longer than about 24.8 days; the week fits.
    const timer = setTimeout(() => setNow(Date.now()), left + 50);
    return () => clearTimeout(timer);
  }, [foundAt, now]);
  return now;
}

const WINDOW_MARGIN = 8;

/** How far to move a popover that starts at `left` (window coordinates) so that it stays inside the window. */
export function keepInside(left: number, width: number, windowWidth: number): number {
  const over = left + width - (windowWidth - WINDOW_MARGIN);
  const shift = over > 0 ? -over : 0;
  return left + shift < WINDOW_MARGIN ? WINDOW_MARGIN - left : shift;
}

/** The update button of the status cluster, with its menu. */
export function UpdateIndicator({ surface = "app" }: { surface?: IndicatorSurface }) {
  const state = useUpdater();
  const required = useUpdateRequired();
  const authStatus = useAuthState((auth) => auth.status);
  const surfaceProps = useUpdateSurface();
  const now = useQuietWeekClock(state.optionalFoundAt);
  const [menuOpen, setMenuOpen] = useState(false);
  const anchor = useRef<HTMLDivElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [shift, setShift] = useState(0);

  // The button sits near the window's right edge: the menu opens leftwards as far as it must.
  useLayoutEffect(() => {
    if (!menuOpen || !anchor.current || !popover.current) return;
    const place = () => {
      const left = anchor.current!.getBoundingClientRect().left;
      setShift(keepInside(left, popover.current!.offsetWidth, window.innerWidth));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [menuOpen]);

  const requiredReady = required && state.status === "ready";
  // The menu goes with the update; on the app surface the dialog takes over a ready required update.
  if (menuOpen && (state.status === "idle" || (surface === "app" && requiredReady))) setMenuOpen(false);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (event: PointerEvent) => {
      if (!anchor.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  const view = indicatorView({
    status: state.status,
    version: state.latestVersion,
    required,
    installing: state.installPhase === "installing",
    downloadedBytes: state.downloadedBytes,
    totalBytes: state.totalBytes,
    downloadError: state.downloadError,
    badgeDismissed: state.badgeDismissed,
    optionalFoundAt: state.optionalFoundAt,
    signedIn: state.devSyncedOverride ?? authStatus === "signedIn",
    now,
    surface,
  });
  if (view.kind === "none") return null;

  const onClick = () => {
    const updater = useUpdater.getState();
    switch (view.click) {
      case "modal":
        updater.openMandatoryModal();
        break;
      case "install":
        void updater.requestInstall();
        break;
      case "menu":
        setMenuOpen((open) => !open);
        break;
      case "dismiss-and-menu":
        updater.dismissBadge();
        setMenuOpen((open) => !open);
        break;
    }
  };

  const onSettings =
    surface === "app"
      ? () => {
          setMenuOpen(false);
          useSettingsModal.getState().openSettings("about");
        }
      : null;

  return (
    <div ref={anchor} className="nuvel-update-indicator">
      <Tip label={view.tip} side="bottom">
        {view.kind === "button" ? (
          <Button
            size="compact"
            variant={view.tone === "warning" ? "warning-ghost" : "accent-fill"}
            className="nuvel-update-pill"
            data-tone={view.tone}
            disabled={state.installPhase === "installing"}
            aria-expanded={view.click === "menu" ? menuOpen : undefined}
            onClick={onClick}
          >
            {view.tone === "warning" ? <WarningCircleIcon size={14} weight="fill" /> : null}
            {view.label}
          </Button>
        ) : (
          <Button size="icon-sm" variant="sidebar-control" aria-label={view.tip} aria-expanded={menuOpen} onClick={onClick}>
            {view.icon === "ring" ? <Ring fraction={view.fraction ?? 0} /> : null}
            {view.icon === "error" ? <WarningCircleIcon size={17} className="nuvel-update-error-icon" /> : null}
            {view.icon === "update" ? <ArrowCircleUpIcon size={17} /> : null}
            {view.dot ? <span className="nuvel-update-dot" data-testid="update-dot" /> : null}
          </Button>
        )}
      </Tip>
      {menuOpen ? (
        <div ref={popover} className="nuvel-update-popover" style={{ left: shift }}>
          <UpdateMenu {...surfaceProps} onSettings={onSettings} />
        </div>
      ) : null}
    </div>
  );
}
