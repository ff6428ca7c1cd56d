// What the user sees of the account's plan: the limit dialogs, the usage section of the account
// settings, the docs box, and the marks and move button of workspaces that stay on this computer.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ArrowRightIcon, DesktopIcon, InfoIcon, WarningCircleIcon } from "@phosphor-icons/react";
import { Button, ModalCard, ModalFooter, RELEASE_STAGE } from "../kit";
import { useSettingsModal } from "../kit/settingsOpener";
import { useAuthState } from "../vault/authStore";
import { useWorkspaces } from "../vault/workspaces";
import { useVault } from "../vault/vault";
import { closePlanDialog, usePlanDialogs } from "./planGuards";
import { FRESH_READ_TIMEOUT_MS, isExempt, planReadOutcome, predictedUsage, readings, refreshPlanUsage, usePlanUsage, type Band, type PlanUsage } from "./planUsage";
import {
  alphaLine,
  breakdownLine,
  exemptUsageLine,
  LOCAL_ONLY_BADGE,
  LOCAL_ONLY_MARK,
  LOCAL_ONLY_TIP,
  planDialogCopy,
  plainDocsLine,
  plainPicturesLine,
  TRASH_COUNTS_CALLOUT,
  USAGE_HEADING,
  USAGE_LINE,
  usageDocsLine,
  usagePicturesLine,
  type PlanDialog,
} from "./planWording";
import "./cloud.css";

/** The predicted usage, again after every read and every local change counted. */
export function usePredictedUsage(): PlanUsage | null {
  usePlanUsage((state) => state.rev);
  usePlanUsage((state) => state.uid);
  return predictedUsage();
}

/** The local name of a cloud workspace id, for the breakdown line. */
export function useNameOfCloudId(): (cloudId: string) => string | null {
  const workspaces = useWorkspaces((state) => state.workspaces);
  return (cloudId) => workspaces.find((workspace) => workspace.cloudId === cloudId)?.name ?? null;
}

export function AlphaLine({ className = "nuvel-settings-note" }: { className?: string }) {
  const line = alphaLine(RELEASE_STAGE);
  return line ? <p className={className}>{line}</p> : null;
}

const bandColour: Record<Band, string> = {
  full: "var(--destructive, #c0392b)",
  red: "var(--destructive, #c0392b)",
  amber: "var(--warning, #d68910)",
  accent: "var(--accent, #555)",
  hidden: "var(--accent, #555)",
};

export function UsageMeter({ label, value, fraction, band, detail }: { label: string; value: string; fraction: number; band: Band; detail?: string | null }) {
  const shown = band === "hidden" ? "accent" : band;
  return (
    <div className="nuvel-usage-meter" data-band={shown}>
      <div style={{ display: "flex", justifyContent: "space-between" }}>
        <span>{label}</span>
        <span>{value}</span>
      </div>
      <div role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(Math.min(1, fraction) * 100)} style={{ height: 6, background: "var(--border, #ddd)", borderRadius: 3 }}>
        <div style={{ width: `${Math.min(1, fraction) * 100}%`, height: "100%", background: bandColour[shown], borderRadius: 3 }} />
      </div>
      {detail ? <div className="nuvel-settings-note">{detail}</div> : null}
    </div>
  );
}

export function DocsUsageBox({ usage }: { usage: PlanUsage }) {
  const nameOf = useNameOfCloudId();
  return <UsageMeter label="Docs" value={usageDocsLine(usage)} fraction={usage.maxDocs > 0 ? usage.docs / usage.maxDocs : 0} band="full" detail={breakdownLine(usage, nameOf)} />;
}

/** What a press of a dialog button does after the dialog has closed. */
function afterButton(label: string): void {
  closePlanDialog();
  if (label === "Open Trash") useVault.getState().setTrashOpen(true);
  else if (label === "Workspace settings") useSettingsModal.getState().openSettings("workspaces");
}

export function PlanLimitDialog({ dialog, usage }: { dialog: PlanDialog; usage: PlanUsage }) {
  const copy = planDialogCopy(dialog, usage)!;
  const Icon = copy.tone === "news" ? InfoIcon : WarningCircleIcon;
  return (
    <ModalCard
      labelledBy="plan-dialog-title"
      zIndex={60}
      maxWidth={440}
      tone={copy.tone}
      onDismiss={closePlanDialog}
      onEnter={() => afterButton(copy.primary)}
    >
      <Icon size={28} weight="fill" />
      <h2 id="plan-dialog-title" className="nuvel-dialog-title">{copy.title}</h2>
      {copy.body.map((paragraph) => (
        <p key={paragraph} className="nuvel-dialog-text">{paragraph}</p>
      ))}
      {copy.docsBox ? <DocsUsageBox usage={usage} /> : null}
      {copy.note ? <p className="nuvel-dialog-text">{copy.note}</p> : null}
      <ModalFooter>
        {copy.secondary ? (
          <Button variant="ghost" size="lg" onClick={() => afterButton(copy.secondary!)}>{copy.secondary}</Button>
        ) : null}
        <Button size="lg" data-primary="" autoFocus onClick={() => afterButton(copy.primary)}>{copy.primary}</Button>
      </ModalFooter>
    </ModalCard>
  );
}

/** Mounted once at the root: the dialog a guard asked for, once figures are known. */
export function PlanLimitDialogs() {
  const dialog = usePlanDialogs((state) => state.dialog);
  const usage = usePredictedUsage();
  if (!dialog || !usage) return null;
  return <PlanLimitDialog dialog={dialog} usage={usage} />;
}

export function UsageBody({ usage }: { usage: PlanUsage }) {
  const nameOf = useNameOfCloudId();
  const [docs, pictures] = [readings(usage).find((one) => one.kind === "docs"), readings(usage).find((one) => one.kind === "pictures")];
  return (
    <div className="nuvel-usage">
      <h3 className="nuvel-settings-heading">{USAGE_HEADING}</h3>
      <p className="nuvel-settings-note">{USAGE_LINE}</p>
      <AlphaLine />
      {isExempt(usage) ? (
        <p>{exemptUsageLine(usage)}</p>
      ) : (
        <>
          {docs ? (
            <UsageMeter label="Docs" value={usageDocsLine(usage)} fraction={docs.fraction} band={docs.band} detail={breakdownLine(usage, nameOf)} />
          ) : (
            <PlainRow label="Docs" value={plainDocsLine(usage)} />
          )}
          {pictures ? (
            <UsageMeter label="Pictures" value={usagePicturesLine(usage)} fraction={pictures.fraction} band={pictures.band} />
          ) : (
            <PlainRow label="Pictures" value={plainPicturesLine(usage)} />
          )}
          <p className="nuvel-callout" data-tone="neutral">{TRASH_COUNTS_CALLOUT}</p>
        </>
      )}
    </div>
  );
}

function PlainRow({ label, value }: { label: string; value: string }) {
  return (
    <div style={{ display: "flex", justifyContent: "space-between" }}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

/** Whether the section waits for a first read, and for whom. Pure, for the tests. */
export function holdsForFirstRead(uid: string | null, hasPrediction: boolean, outcome: string): boolean {
  return uid !== null && !hasPrediction && outcome === "none";
}

/** The usage section of the account pane, with the pane's own rows as `children`. A first read
 * is waited for briefly so the section does not jump in under the user's pointer. */
export function PlanUsageSection({ children }: { children?: ReactNode }) {
  const uid = useAuthState((state) => state.user?.id ?? null);
  const usage = usePredictedUsage();
  const [heldFor, setHeldFor] = useState<string | null>(() => (holdsForFirstRead(uid, usage !== null, planReadOutcome()) ? uid : null));
  const [evaluated, setEvaluated] = useState(uid);
  if (evaluated !== uid) {
    setEvaluated(uid);
    setHeldFor(holdsForFirstRead(uid, usage !== null, planReadOutcome()) ? uid : null);
  }
  useEffect(() => {
    if (heldFor === null) return;
    let live = true;
    const release = () => live && setHeldFor(null);
    const timer = setTimeout(release, FRESH_READ_TIMEOUT_MS);
    void refreshPlanUsage({ maxAgeMs: 60_000 }).finally(release);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [heldFor]);
  const held = heldFor !== null;
  return (
    <div style={held ? { visibility: "hidden" } : undefined} aria-hidden={held || undefined}>
      {usage && uid ? <UsageBody usage={usage} /> : null}
      {children}
    </div>
  );
}

export function LocalOnlyMark() {
  return (
    <span className="nuvel-local-only-mark" title={LOCAL_ONLY_TIP}>
      <DesktopIcon size={12} /> {LOCAL_ONLY_MARK}
    </span>
  );
}

export function LocalOnlyBadge() {
  return (
    <span className="nuvel-pill nuvel-local-only-badge" title={LOCAL_ONLY_TIP}>
      <DesktopIcon size={12} /> {LOCAL_ONLY_BADGE}
    </span>
  );
}

export function MoveIntoButton({ name, fits, targets, onMove }: {
  name: string;
  fits: boolean;
  targets: readonly { id: string; name: string }[];
  onMove(targetId: string): void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // The settings dialog must not close with the menu.
      event.stopPropagation();
      event.preventDefault();
      setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
  return (
    <div ref={box} className="nuvel-move-into" style={{ position: "relative", display: "inline-block" }}>
      <Button variant="outline" size="sm" aria-label={`Move ${name} into…`} aria-expanded={open} disabled={!fits || targets.length === 0} onClick={() => setOpen((was) => !was)}>
        Move into… <ArrowRightIcon size={12} />
      </Button>
      {open ? (
        <div role="menu" className="nuvel-card nuvel-menu" style={{ position: "absolute", right: 0, top: "100%", zIndex: 5 }}>
          {targets.map((target) => (
            <button
              key={target.id}
              type="button"
              role="menuitem"
              className="nuvel-menu-item"
              onClick={() => {
                setOpen(false);
                onMove(target.id);
              }}
            >
              {target.name}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
