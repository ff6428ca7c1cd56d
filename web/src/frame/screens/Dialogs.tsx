import { Button, ModalCard, ModalFooter } from "../../kit";
import { quitAnyway, tryAgain, useSaveOnQuit, type SaveFailure } from "../../vault/saveOnQuit";
import { DISK_FULL_BODY } from "../../vault/diskFull";
import { useAccountQuestion } from "../../account/accountQuestion";
import { ACCESS_DENIED_BODY, ACCESS_DENIED_INSTRUCTION, ACCESS_DENIED_TITLE } from "./texts";

export const DIALOG_TITLE = "Nuvel couldn't save your last changes";
export const DIALOG_LAST_LINE = "If you quit now, these changes will be lost.";

export function dialogBodyFor(failure: SaveFailure): string {
  if (failure === "disk-full") return DISK_FULL_BODY;
  if (failure === "access-denied") {
    const { before, path, after } = ACCESS_DENIED_INSTRUCTION;
    return `${ACCESS_DENIED_TITLE}. ${ACCESS_DENIED_BODY} ${before}${path}${after}`;
  }
  return "Try again in a moment.";
}

export function SaveFailedDialog({ failure, trying, onTryAgain, onQuitAnyway }: {
  failure: SaveFailure;
  trying: boolean;
  onTryAgain(): void;
  onQuitAnyway(): void;
}) {
  return (
    <ModalCard labelledBy="save-failed-title" zIndex={70} maxWidth={440} onEnter={() => !trying && onTryAgain()}>
      <h2 id="save-failed-title" className="nuvel-dialog-title">{DIALOG_TITLE}</h2>
      <p className="nuvel-dialog-text">{dialogBodyFor(failure)}</p>
      <p className="nuvel-dialog-text">{DIALOG_LAST_LINE}</p>
      <ModalFooter>
        <Button variant="ghost" size="lg" disabled={trying} onClick={onQuitAnyway}>Quit Anyway</Button>
        <Button size="lg" data-primary="" autoFocus disabled={trying} onClick={onTryAgain}>
          {trying ? "Trying again…" : "Try Again"}
        </Button>
      </ModalFooter>
    </ModalCard>
  );
}

export function SaveOnQuitDialog() {
  const { failure, trying } = useSaveOnQuit();
  if (!failure) return null;
  return (
    <SaveFailedDialog
      failure={failure}
      trying={trying}
      onTryAgain={() => void tryAgain()}
      onQuitAnyway={() => void quitAnyway()}
    />
  );
}

export function AccountQuestionDialog({ title, body, other, primary, onOther, onPrimary }: {
  title: string;
  body: string;
  other: string;
  primary: string;
  onOther(): void;
  onPrimary(): void;
}) {
  return (
    <ModalCard labelledBy="account-question-title" zIndex={70} onDismiss={onOther} onEnter={onPrimary}>
      <h2 id="account-question-title" className="nuvel-dialog-title">{title}</h2>
      <p className="nuvel-dialog-text">{body}</p>
      <ModalFooter>
        <Button variant="ghost" size="lg" onClick={onOther}>{other}</Button>
        <Button size="lg" data-primary="" autoFocus onClick={onPrimary}>{primary}</Button>
      </ModalFooter>
    </ModalCard>
  );
}

export function AccountQuestionHost() {
  const { question, answer } = useAccountQuestion();
  if (!question || !answer) return null;
  return <AccountQuestionDialog {...question} onOther={() => answer(false)} onPrimary={() => answer(true)} />;
}
