// The share controls at the top right of an open page: faces, the "View only" label, the share
// panel for the owner and the people panel for everyone else.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import * as Popover from "@radix-ui/react-popover";
import * as Dialog from "@radix-ui/react-dialog";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { CaretDownIcon, EnvelopeSimpleIcon, EyeIcon, InfoIcon, ShareNetworkIcon, WifiSlashIcon } from "@phosphor-icons/react";
import { useAuthState } from "../vault/authStore";
import { useFlag } from "../cloud/flags";
import { Button } from "../kit";
import "./sharing.css";
import { useShareAccess, useShareOwnerName } from "../cloud/access";
import { subscribeOwnerShares } from "./ownerShares";
import { changeAccess, initPeopleWake, refreshPeople, removeAccess, submitInvite, usePeopleOf, type PersonEntry } from "./people";
import {
  atPeopleCap,
  capText,
  faceRun,
  OFFLINE_NOTE,
  onlyOwnerInvitesText,
  PEOPLE_OFFLINE_TEXT,
  personInitial,
  personRowLine,
  personRowName,
  removeQuestion,
  ROLE_LABEL,
  SHARED_TOO_TEXT,
  type ShareRole,
} from "./wording";

let confirmOpen = false;
export const isShareConfirmOpen = (): boolean => confirmOpen;

export function ShareConfirm(props: { title: string; body: string; confirmLabel: string; busy: boolean; onCancel: () => void; onConfirm: () => void }) {
  useEffect(() => {
    confirmOpen = true;
    return () => {
      confirmOpen = false;
    };
  }, []);
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !props.busy) {
      event.preventDefault();
      props.onConfirm();
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="nuvel-share-confirm-backdrop" style={{ zIndex: 1000 }} />
        <Dialog.Content role="alertdialog" className="nuvel-share-confirm" style={{ zIndex: 1001 }} onKeyDown={onKey}>
          <Dialog.Title>{props.title}</Dialog.Title>
          <Dialog.Description>{props.body}</Dialog.Description>
          <div className="nuvel-share-confirm__buttons">
            <Button variant="outline" onClick={props.onCancel}>
              Cancel
            </Button>
            <Button variant="destructive" disabled={props.busy} onClick={props.onConfirm}>
              {props.confirmLabel}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function Divider() {
  return <hr className="nuvel-share-divider" />;
}

export function InfoNote({ children }: { children: ReactNode }) {
  return (
    <p className="nuvel-share-note">
      <InfoIcon aria-hidden="true" /> {children}
    </p>
  );
}

export function OfflineNote() {
  return (
    <p className="nuvel-share-note" role="status">
      <WifiSlashIcon aria-hidden="true" /> <strong>{OFFLINE_NOTE.lead}</strong> {OFFLINE_NOTE.rest}
    </p>
  );
}

export function PanelTitle({ lead, title }: { lead: string; title: string }) {
  const full = `${lead} “${title.trim() || "Untitled"}”`;
  return (
    <h2 className="nuvel-share-title" title={full}>
      {full}
    </h2>
  );
}

export const ViewOnlyTag = () => (
  <span className="nuvel-share-view-only">
    <EyeIcon aria-hidden="true" /> View only
  </span>
);

export function ViewOnlyButton({ onClick }: { onClick: () => void }) {
  return (
    <Button variant="ghost" size="sm" aria-label="View only. See who it’s shared with" onClick={onClick}>
      <ViewOnlyTag />
    </Button>
  );
}

export function FaceStack({ people }: { people: readonly PersonEntry[] }) {
  const run = faceRun(people);
  return (
    <span className="nuvel-share-faces">
      {run.shown.map((person, at) => (
        <span key={at} className="nuvel-share-face">
          {personInitial(person)}
        </span>
      ))}
      {run.more > 0 && <span className="nuvel-share-face">+{run.more}</span>}
    </span>
  );
}

export function FacesButton({ people, onClick }: { people: readonly PersonEntry[]; onClick: () => void }) {
  const run = faceRun(people);
  if (!run.label) return null;
  return (
    <Button variant="ghost" size="sm" aria-label={run.label} onClick={onClick}>
      <FaceStack people={people} />
    </Button>
  );
}

export function PersonRow({ entry, trailing }: { entry: PersonEntry; trailing?: ReactNode }) {
  return (
    <div className="nuvel-share-person">
      <span className="nuvel-share-face" aria-hidden="true">
        {entry.kind === "invite" ? <EnvelopeSimpleIcon /> : personInitial(entry)}
      </span>
      <span className="nuvel-share-person__text">
        <span>{personRowName(entry)}</span>
        <span className="nuvel-share-person__line">{personRowLine(entry)}</span>
      </span>
      {trailing}
    </div>
  );
}

export const RoleText = ({ role }: { role: string | null }) => (
  <span className="nuvel-share-role">{role === "owner" ? "Owner" : ROLE_LABEL[(role === "edit" ? "edit" : "view") as ShareRole]}</span>
);

export function AccessMenu(props: { label: string; role: ShareRole | null; disabled?: boolean; onRole: (role: ShareRole) => void; onRemove?: () => void }) {
  return (
    <Menu.Root>
      <Menu.Trigger asChild disabled={props.disabled}>
        <Button variant="ghost" size="sm" aria-label={props.label}>
          {ROLE_LABEL[props.role ?? "view"]} <CaretDownIcon aria-hidden="true" />
        </Button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="nuvel-menu nuvel-share-menu" style={{ zIndex: 900 }}>
          {(["view", "edit"] as const).map((role) => (
            <Menu.CheckboxItem key={role} checked={props.role === role} onSelect={() => props.onRole(role)}>
              {ROLE_LABEL[role]}
            </Menu.CheckboxItem>
          ))}
          {props.onRemove && (
            <>
              <Menu.Separator />
              <Menu.Item onSelect={props.onRemove}>Remove</Menu.Item>
            </>
          )}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function SharePanelBody(props: { page: string; title: string; cloudOffline?: boolean; onSignIn: () => void }) {
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const entry = usePeopleOf(props.page);
  const [email, setEmail] = useState("");
  const [role, setRole] = useState<ShareRole>("edit");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<{ entry: PersonEntry; busy: boolean } | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  if (!signedIn) {
    return (
      <div className="nuvel-share-panel">
        <h2 className="nuvel-share-title">Sign in to share</h2>
        <p>Sharing uses your Nuvel account.</p>
        <Button onClick={props.onSignIn}>Sign in</Button>
      </div>
    );
  }
  const offline = entry.status === "offline" || !!props.cloudOffline;
  const full = atPeopleCap(entry.cap, entry.people);
  const locked = offline || full;
  const send = async () => {
    if (sending || locked || email.trim() === "") return;
    setSending(true);
    const answer = await submitInvite(props.page, email, role, entry.people);
    setSending(false);
    if (answer.sent) {
      setEmail("");
      setError(null);
      field.current?.focus();
    } else setError(answer.error);
  };
  const others = entry.people.filter((person) => person.kind !== "owner");
  const owner = entry.people.find((person) => person.kind === "owner");
  return (
    <div className="nuvel-share-panel">
      <PanelTitle lead="Share" title={props.title} />
      {offline ? <OfflineNote /> : full ? <InfoNote>{capText(entry.cap)}</InfoNote> : null}
      <div className="nuvel-share-invite">
        <input
          ref={field}
          type="email"
          placeholder="Email"
          value={email}
          disabled={locked}
          aria-invalid={error !== null}
          onChange={(event) => {
            setEmail(event.target.value);
            setError(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) {
              event.preventDefault();
              void send();
            }
          }}
        />
        <AccessMenu label={`Access: ${ROLE_LABEL[role]}`} role={role} disabled={locked} onRole={setRole} />
        <Button disabled={locked || sending || email.trim() === ""} onClick={() => void send()}>
          Invite
        </Button>
      </div>
      {error && (
        <p role="alert" className="nuvel-share-error">
          {error}
        </p>
      )}
      {others.length > 0 && (
        <>
          <Divider />
          {owner && <PersonRow entry={owner} trailing={<RoleText role="owner" />} />}
          {others.map((person) => (
            <PersonRow
              key={person.inviteId ?? person.userId ?? person.email}
              entry={person}
              trailing={
                <AccessMenu
                  label={`Access for ${person.kind === "invite" ? person.email : (person.name ?? person.email)}`}
                  role={person.role === "edit" || person.role === "view" ? person.role : null}
                  disabled={offline}
                  onRole={(next) => void changeAccess(props.page, props.title, person, next)}
                  onRemove={() => setRemoving({ entry: person, busy: false })}
                />
              }
            />
          ))}
        </>
      )}
      <Divider />
      <p className="nuvel-share-note">
        <ShareNetworkIcon aria-hidden="true" /> {SHARED_TOO_TEXT}
      </p>
      {removing && (
        <ShareConfirm
          {...removeQuestion(removing.entry, props.title)}
          confirmLabel="Remove"
          busy={removing.busy}
          onCancel={() => setRemoving(null)}
          onConfirm={() => {
            setRemoving({ ...removing, busy: true });
            void removeAccess(props.page, props.title, removing.entry).finally(() => setRemoving(null));
          }}
        />
      )}
    </div>
  );
}

export function PeoplePanelBody(props: { page: string; title: string }) {
  const entry = usePeopleOf(props.page);
  const shareOwner = useShareOwnerName(props.page);
  const owner = entry.people.find((person) => person.kind === "owner");
  const ownerName = owner?.name?.trim() || shareOwner?.trim() || "The owner";
  const others = entry.people.filter((person) => person.kind === "person" && !person.isYou);
  const you = entry.people.find((person) => person.isYou && person.kind !== "owner");
  return (
    <div className="nuvel-share-panel">
      <PanelTitle lead="People on" title={props.title} />
      <InfoNote>{onlyOwnerInvitesText(ownerName)}</InfoNote>
      <Divider />
      {owner && <PersonRow entry={owner} trailing={<RoleText role="owner" />} />}
      {others.map((person) => (
        <PersonRow key={person.userId ?? person.email} entry={person} />
      ))}
      {you && <PersonRow entry={you} trailing={<RoleText role={you.role} />} />}
      {entry.status === "offline" && !entry.loaded && <p className="nuvel-share-note">{PEOPLE_OFFLINE_TEXT}</p>}
    </div>
  );
}

type PanelKind = "share" | "people";

/** Placed by the page host at the top right of an open page, around the page menu. */
export function ShareCluster(props: { page: string; title: string; cloudOffline?: boolean; onSignIn: () => void; children?: ReactNode }) {
  const on = useFlag("shared-sync");
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const access = useShareAccess(props.page);
  const entry = usePeopleOf(props.page);
  const [opened, setPanel] = useState<{ kind: PanelKind; from: string; page: string } | null>(null);
  // a panel belongs to the page it was opened on: changing the page closes it
  const panel = opened?.page === props.page ? opened : null;
  const live = on && signedIn;

  useEffect(() => {
    if (!live) return;
    initPeopleWake();
    void refreshPeople(props.page);
    if (access !== null) return;
    return subscribeOwnerShares(() => void refreshPeople(props.page));
  }, [live, props.page, access]);

  if (!on) return <>{props.children}</>;
  const open = (kind: PanelKind, from: string) => {
    if (panel?.from === from) {
      setPanel(null);
      return;
    }
    setPanel({ kind, from, page: props.page });
    if (live) void refreshPeople(props.page);
  };
  const shared = access !== null;
  return (
    <Popover.Root open={panel !== null} onOpenChange={(next) => !next && setPanel(null)}>
      <Popover.Anchor asChild>
        <div className="nuvel-share-cluster">
          {access === "view" && <ViewOnlyButton onClick={() => open("people", "viewOnly")} />}
          <FacesButton people={entry.people} onClick={() => open(shared ? "people" : "share", "faces")} />
          {!shared && (
            <Button variant="ghost" size="sm" onClick={() => open("share", "share")}>
              Share
            </Button>
          )}
          {props.children}
        </div>
      </Popover.Anchor>
      <Popover.Portal>
        <Popover.Content
          role="dialog"
          aria-label={panel?.kind === "share" ? "Share" : "People on this page"}
          align="end"
          style={{ width: "min(400px, calc(100vw - 32px))", zIndex: 800 }}
          onEscapeKeyDown={(event) => isShareConfirmOpen() && event.preventDefault()}
          onInteractOutside={(event) => isShareConfirmOpen() && event.preventDefault()}
        >
          {panel?.kind === "share" ? (
            <SharePanelBody page={props.page} title={props.title} cloudOffline={props.cloudOffline} onSignIn={props.onSignIn} />
          ) : (
            <PeoplePanelBody page={props.page} title={props.title} />
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
