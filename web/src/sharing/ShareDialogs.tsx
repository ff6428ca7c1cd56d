// The move question, the leave dialog, the no-access screen and the shared mark.
import { useEffect, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { create } from "zustand";
import { ShareNetworkIcon, XIcon } from "@phosphor-icons/react";
import { host } from "../cloud/host";
import { Button } from "../kit";
import { answerShareMove, closeLeaveDialog, leaveQuestion, useLeaveDialog, useShareMoveDialog } from "./questions";
import { ShareConfirm } from "./SharePanel";
import {
  LEAVE_FAILED_TOAST,
  moveQuestionBody,
  moveQuestionTitle,
  nameParts,
  personLabel,
  sharedWithParts,
  type DeleteNote,
  type PersonOnPage,
  type TextPart,
} from "./wording";
import "./sharing.css";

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
        <span key={person.key} className="nuvel-share-face">
          {initialOf(person)}
        </span>
      ))}
      {people.length > 2 && <span className="nuvel-share-face">+{people.length - 2}</span>}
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

/** Who keeps or loses a page that is about to be trashed. */
export function DeleteShareCallout({ note }: { note: DeleteNote }) {
  return <ShareCallout people={note.people} first={sharedWithParts(note.people)} more={note.lines} />;
}

/** Who starts seeing a page moved under a shared page, with their roles. */
export function MoveShareCallout({ people }: { people: readonly PersonOnPage[] }) {
  return <ShareCallout people={people} first={nameParts(people, true)} />;
}

/**
 * The question hosts are placed by more than one surface (the app root and the sidebar); only the
 * first one mounted draws, so a question never shows twice.
 */
const useHosts = create<{ move: symbol[]; leave: symbol[] }>()(() => ({ move: [], leave: [] }));
function useFirstHost(kind: "move" | "leave"): boolean {
  const [me] = useState(() => Symbol(kind));
  useEffect(() => {
    useHosts.setState((state) => ({ [kind]: [...state[kind], me] }));
    return () => useHosts.setState((state) => ({ [kind]: state[kind].filter((one) => one !== me) }));
  }, [kind, me]);
  return useHosts((state) => state[kind][0] === me);
}

export function ShareMoveDialogHost() {
  const first = useFirstHost("move");
  const ask = useShareMoveDialog((state) => state.ask);
  if (!ask || !first) return null;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && answerShareMove(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="nuvel-scrim share-move-backdrop" />
        <Dialog.Content className="nuvel-card nuvel-dialog share-move-dialog" style={{ width: 420 }} data-testid="share-move-dialog">
          <Dialog.Title className="nuvel-dialog-title">{moveQuestionTitle(ask.title)}</Dialog.Title>
          <Dialog.Close asChild>
            <Button variant="ghost" size="icon-sm" aria-label="Close" className="share-move-close">
              <XIcon aria-hidden="true" />
            </Button>
          </Dialog.Close>
          <Dialog.Description className="nuvel-dialog-text">{moveQuestionBody(ask.parentTitle)}</Dialog.Description>
          <MoveShareCallout people={ask.gained} />
          <div className="share-move-buttons">
            <Button variant="outline" onClick={() => answerShareMove(false)}>
              Cancel
            </Button>
            <Button data-testid="share-move-confirm" onClick={() => answerShareMove(true)}>
              Move and share
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function LeaveDialogHost() {
  const first = useFirstHost("leave");
  const { docId, busy } = useLeaveDialog();
  if (!docId || !first) return null;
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

export { NoAccessState } from "./NoAccessState";
export { useSharedMark } from "./sharedMark";
