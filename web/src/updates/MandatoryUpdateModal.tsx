import { useEffect, useRef } from "react";
import { WarningIcon, XIcon } from "@phosphor-icons/react";
import { Button, ModalCard, ModalFooter } from "../kit";
import { useAuthState } from "../vault/authStore";
import { signOut } from "../account/session";
import { useWorkspaces } from "../vault/workspaces";
import { errorText } from "../shell";
import { useUpdater, useUpdateRequired } from "./updater";
import { UPDATE_WORDS } from "./words";
import "./updates.css";

export const MANDATORY_TEXT = "The version of Nuvel you’re running can no longer be used. This update is downloaded and ready to install.";
export const MANDATORY_SIGNED_IN = "Nuvel will restart and bring you right back.";
export const MANDATORY_SIGNED_OUT = "You can keep working locally for now, but you won’t be able to sign in until it’s installed.";

async function logOut(): Promise<void> {
  try {
    if (!(await signOut())) return;
    useUpdater.setState({ mandatoryModalOpen: false });
    await useWorkspaces.getState().useOffline();
  } catch (error) {
    console.warn("[updater] signing out failed:", errorText(error));
  }
}

function MandatoryCard({ version, signedIn, installing }: { version: string | null; signedIn: boolean; installing: boolean }) {
  const card = useRef<HTMLDivElement>(null);
  const dismiss = signedIn ? undefined : () => useUpdater.getState().dismissMandatoryModal();
  const onInstall = () => void useUpdater.getState().requestInstall();
  useEffect(() => card.current?.querySelector<HTMLButtonElement>("[data-primary]")?.focus({ preventScroll: true }), []);
  return (
    <ModalCard
      labelledBy="mandatory-update-title"
      zIndex={60}
      className="nuvel-mandatory-card"
      cardRef={card}
      onDismiss={dismiss}
      onEnter={() => !installing && onInstall()}
    >
      {dismiss ? (
        <Button variant="ghost" size="icon-sm" className="nuvel-mandatory-close" aria-label="Close" onClick={dismiss}>
          <XIcon size={16} weight="bold" />
        </Button>
      ) : null}
      <div className="nuvel-mandatory-badge"><WarningIcon size={22} weight="fill" /></div>
      <h2 id="mandatory-update-title" className="nuvel-dialog-title">{UPDATE_WORDS.requiredTitle}</h2>
      {version ? <p className="nuvel-mandatory-version">Version {version}</p> : null}
      <p className="nuvel-dialog-text">{MANDATORY_TEXT}</p>
      <p className="nuvel-dialog-text">{signedIn ? MANDATORY_SIGNED_IN : MANDATORY_SIGNED_OUT}</p>
      <ModalFooter>
        {signedIn ? (
          <Button variant="ghost" size="lg" onClick={() => void logOut()}>Log out</Button>
        ) : (
          <Button variant="ghost" size="lg" onClick={dismiss}>Cancel</Button>
        )}
        <Button size="lg" data-primary="" disabled={installing} onClick={onInstall}>
          {installing ? UPDATE_WORDS.installing : UPDATE_WORDS.install}
        </Button>
      </ModalFooter>
    </ModalCard>
  );
}

/** The required update's dialog, once it is opened, ready and the session is known. */
export function MandatoryUpdateModal() {
  const open = useUpdater((state) => state.mandatoryModalOpen);
  const status = useUpdater((state) => state.status);
  const version = useUpdater((state) => state.latestVersion);
  const installing = useUpdater((state) => state.installPhase === "installing");
  const override = useUpdater((state) => state.devSyncedOverride);
  const required = useUpdateRequired();
  const authStatus = useAuthState((state) => state.status);
  if (!open || !required || status !== "ready" || authStatus === "loading") return null;
  return <MandatoryCard version={version} signedIn={override ?? authStatus === "signedIn"} installing={installing} />;
}
