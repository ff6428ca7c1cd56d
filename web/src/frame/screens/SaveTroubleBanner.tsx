import { WarningIcon } from "@phosphor-icons/react";
import { failureOf } from "../../vault/saveOnQuit";
import { latestSaveError, useSaveTrouble } from "../../vault/saveTrouble";
import { DIALOG_TITLE, dialogBodyFor } from "./Dialogs";

/** Up while any edit is waiting to be saved after a failure; it goes once the store takes them. */
export function SaveTroubleBanner() {
  const failing = useSaveTrouble((state) => state.failing);
  if (failing.size === 0) return null;
  const failure = failureOf(latestSaveError(failing));
  return (
    <div className="nuvel-error-banner" role="alert" data-testid="save-trouble" data-failure={failure}>
      <WarningIcon size={16} />
      <span className="nuvel-error-banner-text">
        <strong>{DIALOG_TITLE}</strong> {dialogBodyFor(failure)}
      </span>
    </div>
  );
}
