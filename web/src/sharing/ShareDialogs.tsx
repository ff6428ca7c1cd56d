// The move question, the leave dialog, the no-access screen and the shared mark.
import * as Dialog from "@radix-ui/react-dialog";
import { LockSimpleIcon, ShareNetworkIcon, XIcon } from "@phosphor-icons/react";
import { useFlag } from "../cloud/flags";
import { host } from "../cloud/host";
import { Button } from "../frame/kit";
import type { AccessEnded } from "./access";
import { useIsSharedRoot } from "./ownerShares";
import { answerShareMove, closeLeaveDialog, leaveQuestion, useLeaveDialog, useShareMoveDialog } from "./questions";
import { ShareConfirm } from "./SharePanel";
import { LEAVE_FAILED_TOAST, moveQuestionBody, moveQuestionTitle, nameParts, NO_ACCESS_TITLE, noAccessBody, personLabel, type PersonOnPage, type TextPart } from "./wording";

export function Runs({ parts }: { parts: readonly TextPart[] }) {
  return (
    <>
      {parts.map((part, at) => (part.bold ? <strong key={at}>{part.text}</strong> : <span key={at}>{part.text}</span>))}
    </>
  );
}

export const initialOf = (person: PersonOnPage): string => [...personLabel(person).trim()][0]?.toUpperCase() ?? "?";

export function ShareFaces({ people }: { people: readonly PersonOnPage[] }) {
  const shown = people.slice(0, 2);
  return (
    <span className="nuvel-share-faces" aria-hidden="true">
      {shown.map((person) => (
        <span key={person.key} className="nuvel-share-face nuvel-share-face--small">
          {initialOf(person)}
        </span>
      ))}
      {people.length > 2 && <span className="nuvel-share-face nuvel-share-face--small">+{people.length - 2}</span>}
    </span>
  );
}

export function ShareCallout({ people, first, more = [] }: { people: readonly PersonOnPage[]; first: readonly TextPart[]; more?: readonly (readonly TextPart[])[] }) {
  return (
    <div className="nuvel-callout nuvel-callout--neutral">
      <ShareNetworkIcon aria-hidden="true" />
      <div>
        <p>
          <ShareFaces people={people} /> <Runs parts={first} />
        </p>
        {more.map((line, at) => (
          <p key={at}>
            <Runs parts={line} />
          </p>
        ))}
      </div>
    </div>
  );
}

export function ShareMoveDialogHost() {
  const ask = useShareMoveDialog((state) => state.ask);
  if (!ask) return null;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && answerShareMove(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="nuvel-dialog-backdrop" />
        <Dialog.Content className="nuvel-dialog" style={{ width: 420 }}>
          <Dialog.Title>{moveQuestionTitle(ask.title)}</Dialog.Title>
          <Dialog.Close asChild>
            <Button variant="ghost" size="icon-sm" aria-label="Close">
              <XIcon aria-hidden="true" />
            </Button>
          </Dialog.Close>
          <Dialog.Description>{moveQuestionBody(ask.parentTitle)}</Dialog.Description>
          <ShareCallout people={ask.gained} first={nameParts(ask.gained, true)} />
          <div className="nuvel-dialog__buttons">
            <Button variant="outline" onClick={() => answerShareMove(false)}>
              Cancel
            </Button>
            <Button onClick={() => answerShareMove(true)}>Move and share</Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function LeaveDialogHost() {
  const { docId, busy } = useLeaveDialog();
  if (!docId) return null;
  const question = leaveQuestion(docId);
  const confirm = async () => {
    useLeaveDialog.setState({ busy: true });
    const { leavePage } = await import("./actions");
    const left = await leavePage(docId).catch(() => false);
    closeLeaveDialog();
    if (!left) host().showToast(LEAVE_FAILED_TOAST);
  };
  return <ShareConfirm title={question.title} body={question.body} confirmLabel="Leave" busy={busy} onCancel={closeLeaveDialog} onConfirm={() => void confirm()} />;
}

export function NoAccessState({ ended }: { ended: AccessEnded }) {
  return (
    <div className="nuvel-status-block" role="status">
      <LockSimpleIcon aria-hidden="true" size={32} />
      <h2>{NO_ACCESS_TITLE}</h2>
      <p>{noAccessBody(ended.reason, ended.ownerName, ended.title)}</p>
    </div>
  );
}

export function useSharedMark(page: string | null | undefined): boolean {
  const on = useFlag("shared-sync");
  const shared = useIsSharedRoot(page);
  return on && shared;
}

export function SharedMark({ page }: { page: string }) {
  return useSharedMark(page) ? <ShareNetworkIcon className="nuvel-shared-mark" weight="fill" aria-label="Shared" /> : null;
}
