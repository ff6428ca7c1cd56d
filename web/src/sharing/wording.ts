// The sentences of sharing: who gains or loses a page, invitation errors, role changes, leaving
// and losing access, and the outcome of a copy into the user's own space.
import type { ToastInput } from "../vault/vault";
import { VIEW_ONLY_NUDGE, VIEW_ONLY_TOAST } from "../vault/cloudPort";

export type ShareRole = "view" | "edit";
export type EndedReason = "paused" | "left" | "ownerGone" | "removed";

export const SHARE_PEOPLE_CAP = 5;
export const EXAMPLE_ADDRESS = "name@example.com";

export const ROLE_LABEL: Record<ShareRole, string> = { view: "View only", edit: "Edit" };
export const OFFLINE_NOTE = { lead: "You’re offline.", rest: "You can invite people once you’re back online." };
export const PEOPLE_OFFLINE_TEXT = "You’re offline. The people show once you’re back online.";
export const SHARED_TOO_TEXT = "Pages inside it are shared too.";

/** An entry of a page's people list, as far as the texts need it. */
export interface PersonLike {
  kind: "owner" | "person" | "invite";
  name: string | null;
  email: string;
  status?: string;
  isYou?: boolean;
}

export const youLabel = (name: string): string => `${name} (you)`;

export function personName(entry: { name: string | null; email: string }): string {
  const name = entry.name?.trim() ?? "";
  return name !== "" ? name : entry.email;
}

export function personInitial(entry: { name: string | null; email: string }): string {
  const first = [...personName(entry).trim()][0];
  return first ? first.toUpperCase() : "?";
}

export function inviteStatusText(status: string | undefined): string {
  if (status === "bounced") return "Couldn’t deliver the invite";
  if (status === "expired") return "Invite expired";
  return "Invite sent";
}

export function personRowName(entry: PersonLike): string {
  if (entry.kind === "invite") return entry.email;
  return entry.isYou ? youLabel(personName(entry)) : personName(entry);
}

export const personRowLine = (entry: PersonLike): string => (entry.kind === "invite" ? inviteStatusText(entry.status) : entry.email);

/** A title trimmed in curly quotes, or "this page". */
export function quoted(title: string | null | undefined): string {
  const trimmed = title?.trim() ?? "";
  return trimmed ? `“${trimmed}”` : "this page";
}

export const whoOf = (entry: PersonLike): string => (entry.kind === "invite" ? entry.email : personName(entry));

export function accessChangeToast(kind: ShareRole | "removed", who: string, title: string | null | undefined): ToastInput {
  const page = quoted(title);
  const description =
    kind === "edit" ? `${who} can now edit ${page}.` : kind === "view" ? `${who} can now only view ${page}.` : `${who} no longer has access to ${page}.`;
  return { description, status: "success" };
}

export function removeQuestion(entry: PersonLike, title: string | null | undefined): { title: string; body: string } {
  const page = quoted(title);
  if (entry.kind === "invite") {
    return { title: `Remove ${entry.email}?`, body: `The invite stops working, so ${entry.email} can’t open ${page}. You can invite them again.` };
  }
  const name = personName(entry);
  return {
    title: `Remove ${name}?`,
    body: `${name} won’t be able to open ${page} or the pages inside it anymore. The copy on ${name}’s devices is removed the next time they sync.`,
  };
}

export type InviteOutcome =
  | "ok"
  | "not_found"
  | "invalid_email"
  | "own_email"
  | "already_has_access"
  | "already_invited"
  | "limit"
  | "people_limit"
  | "bad_request"
  | "unauthorized"
  | "send_failed";

const OUTCOMES: readonly InviteOutcome[] = [
  "ok",
  "not_found",
  "invalid_email",
  "own_email",
  "already_has_access",
  "already_invited",
  "limit",
  "people_limit",
  "bad_request",
  "unauthorized",
  "send_failed",
];

/** The outcome of an answer of "share-invite"; anything unknown is a failed send. */
export function inviteOutcome(answer: unknown): InviteOutcome {
  const outcome = typeof answer === "object" && answer !== null ? (answer as { outcome?: unknown }).outcome : undefined;
  return OUTCOMES.includes(outcome as InviteOutcome) ? (outcome as InviteOutcome) : "send_failed";
}

/** No spaces, one "@" with text before it, and a "." with text on both sides after it. */
export function looksLikeEmail(address: string): boolean {
  if (/\s/.test(address)) return false;
  const parts = address.split("@");
  if (parts.length !== 2 || parts[0] === "") return false;
  const domain = parts[1];
  return [...domain].some((char, at) => char === "." && at > 0 && at < domain.length - 1);
}

export function inviteErrorText(outcome: InviteOutcome, address: string, name: string | null): string | null {
  const trimmed = address.trim();
  switch (outcome) {
    case "ok":
    case "unauthorized":
    case "people_limit":
      return null;
    case "invalid_email":
    case "bad_request":
      return `Enter a full email address, like ${EXAMPLE_ADDRESS}.`;
    case "own_email":
      return "That’s you. You already own this page.";
    case "already_has_access":
      return `${name?.trim() ? name.trim() : trimmed} already has access to this page.`;
    case "already_invited":
      return `You’ve already invited ${trimmed.toLowerCase()}.`;
    case "limit":
      return "You’ve sent too many invites today. Try again tomorrow.";
    default:
      return "Couldn’t send the invite. Check your connection and try again.";
  }
}

export interface PeopleCap {
  people: number;
  cap: number;
  full: boolean;
}

/** Persons and invitations that still count against the cap. */
export const sharedCount = (people: readonly PersonLike[]): number =>
  people.filter((entry) => (entry.kind === "person" || entry.kind === "invite") && entry.status !== "expired" && entry.status !== "bounced").length;

export function atPeopleCap(cap: PeopleCap | null, people: readonly PersonLike[]): boolean {
  if (cap) return cap.cap !== -1 && cap.full;
  return sharedCount(people) >= SHARE_PEOPLE_CAP;
}

export const peopleCapOf = (cap: PeopleCap | null): number => (cap && cap.cap !== -1 ? cap.cap : SHARE_PEOPLE_CAP);

export const capText = (cap: PeopleCap | null): string =>
  `This page is shared with ${peopleCapOf(cap)} people, the most on the Free plan. Remove someone to invite another.`;

export const onlyOwnerInvitesText = (owner: string): string => `Only ${owner} can invite people.`;

/** Owners who are not the user, then persons who are not the user; never invitations. */
export function facePeople<T extends PersonLike>(people: readonly T[]): T[] {
  return [...people.filter((entry) => entry.kind === "owner" && !entry.isYou), ...people.filter((entry) => entry.kind === "person" && !entry.isYou)];
}

export function faceRun<T extends PersonLike>(people: readonly T[]): { shown: T[]; more: number; label: string | null } {
  const faces = facePeople(people);
  if (faces.length === 0) return { shown: [], more: 0, label: null };
  const shown = faces.length <= 3 ? faces : faces.slice(0, 2);
  const more = faces.length - shown.length;
  const names = shown.map(personName).join(", ");
  return { shown, more, label: `People on this page: ${names}${more > 0 ? ` and ${more} more` : ""}` };
}

// ---- Who gains or loses a page ----

export interface OwnerEntry {
  rootId: string;
  userId: string | null;
  inviteId: string | null;
  name: string | null;
  email: string;
  role: ShareRole;
  status: "accepted" | "invited";
}

export interface OwnerSnapshot {
  loaded: boolean;
  byRoot: ReadonlyMap<string, readonly OwnerEntry[]>;
}

export const NOT_LOADED: OwnerSnapshot = { loaded: false, byRoot: new Map() };

export interface PageOnTree {
  id: string;
  parentId: string | null;
}

export interface PersonOnPage {
  key: string;
  name: string | null;
  email: string;
  role: ShareRole;
  invited: boolean;
  atPage: boolean;
  above: boolean;
}

export const personKey = (entry: { userId: string | null; email: string; status: string }): string =>
  entry.status === "invited" || entry.userId === null ? `i:${entry.email.toLowerCase()}` : `u:${entry.userId}`;

export function peopleOn(pages: readonly PageOnTree[], page: string | null, snapshot: OwnerSnapshot): PersonOnPage[] {
  if (!snapshot.loaded || !page) return [];
  const parents = new Map(pages.map((entry) => [entry.id, entry.parentId]));
  const met = new Map<string, PersonOnPage>();
  const seen = new Set<string>();
  let at: string | null = page;
  while (at !== null && !seen.has(at)) {
    seen.add(at);
    for (const entry of snapshot.byRoot.get(at) ?? []) {
      const key = personKey(entry);
      const atPage = at === page;
      const known = met.get(key);
      if (!known) {
        met.set(key, { key, name: entry.name, email: entry.email, role: entry.role, invited: entry.status === "invited", atPage, above: !atPage });
      } else {
        if (entry.role === "edit") known.role = "edit";
        known.atPage ||= atPage;
        known.above ||= !atPage;
      }
    }
    at = parents.get(at) ?? null;
  }
  const all = [...met.values()];
  return [...all.filter((person) => !person.invited), ...all.filter((person) => person.invited)];
}

export interface TextPart {
  text: string;
  bold?: boolean;
}

export const personLabel = (person: { invited: boolean; name: string | null; email: string }): string =>
  person.invited ? person.email : personName(person);

export const suffix = (person: PersonOnPage, roles: boolean): string =>
  roles ? ` (${ROLE_LABEL[person.role]}${person.invited ? ", invited" : ""})` : person.invited ? " (invited)" : "";

export function nameParts(people: readonly PersonOnPage[], roles: boolean): TextPart[] {
  const named = people.length <= 3 ? people : people.slice(0, 2);
  const parts: TextPart[] = [];
  named.forEach((person, at) => {
    if (at > 0) parts.push({ text: at === named.length - 1 && named.length === people.length ? " and " : ", " });
    parts.push({ text: personLabel(person), bold: true });
    const tail = suffix(person, roles);
    if (tail) parts.push({ text: tail });
  });
  if (named.length < people.length) parts.push({ text: ` and ${people.length - named.length} others` });
  return parts;
}

export const partsText = (parts: readonly TextPart[]): string => parts.map((part) => part.text).join("");
export const verb = (count: number, one: string, more: string): string => (count === 1 ? one : more);
export const sharedWithParts = (people: readonly PersonOnPage[]): TextPart[] => [{ text: "Shared with " }, ...nameParts(people, false), { text: "." }];

export interface DeleteNote {
  people: PersonOnPage[];
  lines: TextPart[][];
}

export function deleteShareNote(pages: readonly PageOnTree[], page: string, hasChildren: boolean, snapshot: OwnerSnapshot): DeleteNote | null {
  const people = peopleOn(pages, page, snapshot);
  if (people.length === 0) return null;
  if (!hasChildren) return { people, lines: [[{ text: "They lose access while it is in the Trash. Restoring it gives it back." }]] };
  const below = people.filter((person) => !person.above);
  const above = people.filter((person) => person.above);
  if (above.length === 0) return { people, lines: [[{ text: "Either way, they lose this page and its sub-pages." }]] };
  if (below.length === 0) return { people, lines: [[{ text: "They lose this page. Kept sub-pages stay shared with them." }]] };
  return {
    people,
    lines: [
      [{ text: "Either way, " }, ...nameParts(below, false), { text: ` ${verb(below.length, "loses", "lose")} this page and its sub-pages.` }],
      [...nameParts(above, false), { text: ` ${verb(above.length, "loses", "lose")} this page. Kept sub-pages stay shared with them.` }],
    ],
  };
}

export function moveSharePlan(
  pages: readonly PageOnTree[],
  page: string,
  newParent: string | null,
  snapshot: OwnerSnapshot,
): { gained: PersonOnPage[]; lost: PersonOnPage[] } {
  const now = peopleOn(pages, page, snapshot);
  const own = new Set(now.filter((person) => person.atPage).map((person) => person.key));
  const all = new Set(now.map((person) => person.key));
  const after = (newParent === null ? [] : peopleOn(pages, newParent, snapshot)).filter((person) => !own.has(person.key));
  const afterKeys = new Set(after.map((person) => person.key));
  return {
    gained: after.filter((person) => !all.has(person.key)),
    lost: now.filter((person) => !own.has(person.key) && !afterKeys.has(person.key)),
  };
}

const titleOr = (title: string | null | undefined): string => (title?.trim() ? title : "Untitled");

export const moveQuestionTitle = (title: string | null | undefined): string => `Share “${titleOr(title)}” too?`;
export const moveQuestionBody = (parentTitle: string | null | undefined): string =>
  `Pages inside “${titleOr(parentTitle)}” are shared. Moving it there lets these people see it:`;

export function lostToast(lost: readonly PersonOnPage[], title: string | null | undefined): ToastInput {
  return { description: `${partsText(nameParts(lost, false))} no longer ${verb(lost.length, "sees", "see")} “${titleOr(title)}”.`, status: "info" };
}

export const ownerLabel = (name: string | null | undefined): string => (name?.trim() ? name.trim() : "The owner");

export const leaveTitle = (title: string | null | undefined): string => (title?.trim() ? `Leave “${title.trim()}”?` : "Leave this page?");
export const leaveBody = (owner: string | null | undefined): string =>
  `You won’t be able to open it or the pages inside it anymore, and its copy on this computer is removed. ${ownerLabel(owner)} can invite you again.`;

export const NO_ACCESS_TITLE = "You no longer have access";

export function noAccessBody(reason: EndedReason | string, owner: string | null | undefined, title: string | null | undefined): string {
  const who = ownerLabel(owner);
  const page = quoted(title);
  const removed = ", so its copy on this computer was removed";
  if (reason === "paused") return `${who} moved ${page} to the Trash${removed}. It comes back if they restore it.`;
  if (reason === "left") return `You left ${page}${removed}.`;
  if (reason === "ownerGone") return `The account that shared ${page} with you was deleted, so the page was removed from your account.`;
  return `${who} stopped sharing ${page} with you${removed}.`;
}

export { VIEW_ONLY_NUDGE, VIEW_ONLY_TOAST };
export const LEAVE_FAILED_TOAST: ToastInput = { title: "Couldn’t leave the page", description: "Check your connection and try again.", status: "error" };
export const DUPLICATE_FAILED_TOAST: ToastInput = { title: "Couldn’t duplicate the page", description: "Try again.", status: "error" };

export type CopyAnswer =
  | { kind: "done"; picturesMissing: number }
  | { kind: "overLimit"; limit: "docs" | "pictures" | "storage" }
  | { kind: "offline" }
  | { kind: "accessLost" }
  | { kind: "unavailable" }
  | { kind: "failed" };

export function copyResultText(answer: CopyAnswer): ToastInput | null {
  switch (answer.kind) {
    case "done":
      if (answer.picturesMissing <= 0) return null;
      return {
        title: "Copied",
        description: answer.picturesMissing === 1 ? "1 picture couldn’t be copied." : `${answer.picturesMissing} pictures couldn’t be copied.`,
        status: "warning",
      };
    case "overLimit":
      if (answer.limit === "docs") return null;
      if (answer.limit === "pictures") {
        return { title: "No room for its pictures", description: "Your Nuvel Cloud picture space is full, so nothing was copied.", status: "warning" };
      }
      return { description: "Not enough space in your Nuvel Cloud to copy this page, so nothing was copied.", status: "warning" };
    case "offline":
      return { title: "You’re offline", description: "Try again once you’re back online.", status: "warning" };
    case "accessLost":
      return { title: "You no longer have access to this page.", status: "info" };
    default:
      return DUPLICATE_FAILED_TOAST;
  }
}
