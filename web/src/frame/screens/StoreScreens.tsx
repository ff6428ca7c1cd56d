import { useEffect, useState, type ReactNode } from "react";
import { CopyIcon, FolderLockIcon, HardDrivesIcon, KeyIcon, LockKeyIcon, WarningCircleIcon } from "@phosphor-icons/react";
import { Button, WINDOW_DRAG } from "../../kit";
import { dataDir, resetLocalEncryptedData } from "../../commands";
import { errorText } from "../../shell";
import { useWorkspaces } from "../../vault/workspaces";
import type { Route } from "../../vault/status";
import {
  ACCESS_DENIED_BODY,
  ACCESS_DENIED_INSTRUCTION,
  ACCESS_DENIED_TITLE,
  ALREADY_RUNNING,
  DISK_FULL,
  PERMISSION,
  RECOVERY,
  UNAVAILABLE,
  permissionAdvice,
  unavailableAdvice,
} from "./texts";

const reload = () => location.reload();

function StatusScreen({ icon, tone = "neutral", title, body, children }: {
  icon: ReactNode;
  tone?: "neutral" | "warning" | "destructive";
  title: string;
  body: string;
  children?: ReactNode;
}) {
  return (
    <main className="nuvel-screen" {...WINDOW_DRAG}>
      <div className="nuvel-screen-body">
        <div className="nuvel-screen-badge" data-tone={tone}>{icon}</div>
        <h1 className="nuvel-screen-title">{title}</h1>
        <p className="nuvel-screen-text">{body}</p>
        {children}
      </div>
    </main>
  );
}

export function DbBlockedScreen({ icon, title, body, instruction, footer }: {
  icon: ReactNode;
  title: string;
  body: string;
  instruction?: ReactNode;
  footer?: ReactNode;
}) {
  const [trying, setTrying] = useState(false);
  const retry = async () => {
    setTrying(true);
    const verdict = await useWorkspaces.getState().retryDbUnlock();
    if (verdict === "unlocked") reload();
    else setTrying(false);
  };
  return (
    <StatusScreen icon={icon} tone="warning" title={title} body={body}>
      {instruction ? <p className="nuvel-screen-instruction">{instruction}</p> : null}
      <Button size="xl" className="nuvel-screen-action" disabled={trying} onClick={retry}>
        {trying ? "Trying again…" : "Try again"}
      </Button>
      {footer}
    </StatusScreen>
  );
}

export const DiskFullScreen = () => (
  <DbBlockedScreen icon={<HardDrivesIcon size={22} />} {...DISK_FULL} />
);

export const AlreadyRunningScreen = () => (
  <DbBlockedScreen icon={<CopyIcon size={22} />} {...ALREADY_RUNNING} />
);

export function AccessDeniedScreen() {
  const [folder, setFolder] = useState(ACCESS_DENIED_INSTRUCTION.path);
  useEffect(() => {
    dataDir().then(setFolder, () => {});
  }, []);
  return (
    <DbBlockedScreen
      icon={<FolderLockIcon size={22} />}
      title={ACCESS_DENIED_TITLE}
      body={ACCESS_DENIED_BODY}
      instruction={
        <>
          {ACCESS_DENIED_INSTRUCTION.before}
          <span className="nuvel-emphasis">{folder}</span>
          {ACCESS_DENIED_INSTRUCTION.after}
        </>
      }
    />
  );
}

/** No reset offer here: the back end resets only a store whose key is missing. */
export function DbUnavailableScreen() {
  const reason = useWorkspaces((state) => state.lockReason);
  return <DbBlockedScreen icon={<WarningCircleIcon size={22} />} {...UNAVAILABLE} instruction={unavailableAdvice(reason)} />;
}

export function KeychainPermissionScreen() {
  const advice = permissionAdvice(useWorkspaces((state) => state.lockReason));
  const [trying, setTrying] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const retry = async () => {
    setTrying(true);
    const verdict = await useWorkspaces.getState().retryDbUnlock();
    if (verdict === "unlocked") return reload();
    setDismissed(verdict === "dbPermission");
    setTrying(false);
  };
  return (
    <StatusScreen icon={<KeyIcon size={22} />} title={PERMISSION.title} body={PERMISSION.body}>
      <p className="nuvel-screen-instruction">{advice.instruction}</p>
      <Button size="xl" className="nuvel-screen-action" disabled={trying} onClick={retry}>
        {trying ? "Waiting for permission…" : "Try again"}
      </Button>
      {dismissed ? (
        <p className="nuvel-screen-note" role="status">
          {advice.hint.before} <span className="nuvel-emphasis">{advice.hint.emphasis}</span>
          {advice.hint.after}
        </p>
      ) : null}
    </StatusScreen>
  );
}

export function RecoveryScreen() {
  const [confirming, setConfirming] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const reset = async () => {
    setResetting(true);
    setFailure(null);
    try {
      await resetLocalEncryptedData();
      reload();
    } catch (error) {
      setFailure(errorText(error));
      setResetting(false);
    }
  };
  return (
    <StatusScreen icon={<LockKeyIcon size={22} />} tone="destructive" title={RECOVERY.title} body={RECOVERY.body}>
      {confirming ? (
        <div className="nuvel-confirm" role="group" aria-label={RECOVERY.confirmTitle}>
          <h2 className="nuvel-confirm-title">{RECOVERY.confirmTitle}</h2>
          <p className="nuvel-confirm-text">{RECOVERY.confirmBody}</p>
          <div className="nuvel-confirm-buttons">
            <Button variant="outline" size="lg" disabled={resetting} onClick={() => setConfirming(false)}>Cancel</Button>
            <Button variant="destructive" size="lg" disabled={resetting} onClick={reset}>
              {resetting ? "Resetting…" : "Reset & re-sync"}
            </Button>
          </div>
          {failure !== null ? <p className="nuvel-screen-error" role="alert">{RECOVERY.failed}{failure}</p> : null}
        </div>
      ) : (
        <Button variant="destructive-tint" size="xl" className="nuvel-screen-action" onClick={() => setConfirming(true)}>
          {RECOVERY.button}
        </Button>
      )}
    </StatusScreen>
  );
}

export function StoreStatusScreen({ route }: { route: Route }) {
  switch (route) {
    case "permission": return <KeychainPermissionScreen />;
    case "diskFull": return <DiskFullScreen />;
    case "alreadyRunning": return <AlreadyRunningScreen />;
    case "accessDenied": return <AccessDeniedScreen />;
    case "recovery": return <RecoveryScreen />;
    default: return <DbUnavailableScreen />;
  }
}
