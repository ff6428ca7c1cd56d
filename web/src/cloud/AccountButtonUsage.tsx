// The sidebar's account button with the plan's usage: a ring around the person icon that fills
// as the account nears a limit, and a tooltip and label that read the figures out.
import { UserCircleIcon } from "@phosphor-icons/react";
import { useAuthState } from "../vault/authStore";
import { Button, Tip } from "../kit";
import { useSettingsModal } from "../kit/settingsOpener";
import { usePredictedUsage } from "./PlanViews";
import type { Band } from "./planUsage";
import { ring, ringAriaLabel, ringTooltip } from "./planWording";
import "./cloud.css";

export const RING_SIZE = 28;
export const RING_STROKE = 1.75;
export const RING_R = (RING_SIZE - RING_STROKE) / 2;
export const RING_C = 2 * Math.PI * RING_R;
const ICON_SIZE = 17;

export function bandColor(band: Band): string {
  if (band === "amber") return "var(--warning)";
  if (band === "red" || band === "full") return "var(--destructive)";
  return "var(--accent-strong)";
}

/** The dash of the arc: a full band closes the circle over its round caps. */
export function ringDash(band: Band, fraction: number): string {
  const length = band === "full" ? RING_C + 1 : RING_C * Math.min(1, Math.max(0, fraction));
  return `${length.toFixed(2)} ${(RING_C + 1).toFixed(2)}`;
}

export function AccountRing({ band, fraction }: { band: Band; fraction: number }) {
  if (band === "hidden") return null;
  const centre = RING_SIZE / 2;
  const offset = (ICON_SIZE - RING_SIZE) / 2;
  return (
    <svg
      className="nuvel-plan-ring"
      data-band={band}
      width={RING_SIZE}
      height={RING_SIZE}
      viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`}
      aria-hidden="true"
      style={{ position: "absolute", left: offset, top: offset, transform: "rotate(-90deg)", pointerEvents: "none" }}
    >
      <circle cx={centre} cy={centre} r={RING_R} fill="none" stroke="var(--input)" strokeWidth={RING_STROKE} />
      <circle
        className="nuvel-plan-ring-arc"
        cx={centre}
        cy={centre}
        r={RING_R}
        fill="none"
        stroke={bandColor(band)}
        strokeWidth={RING_STROKE}
        strokeLinecap="round"
        strokeDasharray={ringDash(band, fraction)}
      />
    </svg>
  );
}

/** "Account" or "Sign in"; with plan figures worth showing, the ring and its wording. */
export function AccountButtonUsage({ pointed }: { pointed: boolean }) {
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const predicted = usePredictedUsage();
  const usage = signedIn ? predicted : null;
  const shown = ring(usage);
  const label = signedIn ? "Account" : "Sign in";
  const tooltip = usage && shown ? ringTooltip(usage) : label;
  const ariaLabel = usage && shown ? ringAriaLabel(usage) : label;
  return (
    <Tip label={tooltip} open={pointed || undefined}>
      <Button
        variant="sidebar-control"
        size="sm"
        className="sidebar-bottom-account"
        data-testid="sidebar-account"
        data-state={pointed ? "open" : undefined}
        aria-label={ariaLabel}
        onClick={() => useSettingsModal.getState().openSettings("account")}
      >
        <span style={{ position: "relative", display: "inline-flex", width: ICON_SIZE, height: ICON_SIZE }}>
          <UserCircleIcon size={ICON_SIZE} weight="bold" />
          {shown ? <AccountRing band={shown.band} fraction={shown.fraction} /> : null}
        </span>
        {label}
      </Button>
    </Tip>
  );
}
