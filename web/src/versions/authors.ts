// Who a version is shown as authored by, and how the signed-in user is named.
import { useCallback, useEffect, useMemo } from "react";
import { useAuthState } from "../vault/authStore";
import { refreshPeople, sharingOn, useContributorsOf, usePeopleOf } from "../vault/cloudPort";
import { syncEnabled, type CloudUser } from "./cloud";

export const UNKNOWN_AUTHOR = "Someone else";

export interface Person {
  kind: "owner" | "person" | "invite";
  userId: string | null;
  email: string | null;
  name: string | null;
  isYou: boolean;
}

export interface Author {
  key: string;
  name: string;
  initial: string;
  isYou: boolean;
}

const initialOf = (text: string) => {
  const first = [...text.trim()][0];
  return first ? first.toLocaleUpperCase() : "?";
};

export function resolveAuthorDisplay(user: CloudUser | null): { name: string; initial: string } {
  const metaName = user?.user_metadata?.name;
  let name = "You";
  if (typeof metaName === "string" && metaName.trim() !== "") name = metaName;
  else if (user?.email) name = user.email.split("@")[0] || user.email;
  return { name, initial: initialOf(name) };
}

const you = (user: CloudUser | null): Author => ({ key: "you", ...resolveAuthorDisplay(user), isYou: true });
const personName = (person: Person) => person.name?.trim() || person.email || UNKNOWN_AUTHOR;

/** The one author shown for an id. */
export function versionAuthor(authorId: string | null, user: CloudUser | null, people: readonly Person[], signedIn = user !== null): Author {
  if (!authorId) {
    const owner = people.find((person) => person.kind === "owner");
    if (owner && !owner.isYou) return { key: owner.userId ?? "owner", name: personName(owner), initial: initialOf(personName(owner)), isYou: false };
    return you(user);
  }
  if (user && authorId.toLowerCase() === user.id.toLowerCase()) return you(user);
  const person = people.find((entry) => entry.userId !== null && entry.userId.toLowerCase() === authorId.toLowerCase());
  if (person) return person.isYou ? you(user) : { key: authorId, name: personName(person), initial: initialOf(personName(person)), isYou: false };
  if (signedIn) return { key: "unknown", name: UNKNOWN_AUTHOR, initial: "S", isYou: false };
  return you(user);
}

/** Contributors when the cloud named them (an empty list is one author of no id), else the creator. */
export function versionAuthors(contributors: readonly string[] | undefined, createdBy: string | null, user: CloudUser | null, people: readonly Person[]): Author[] {
  const ids: (string | null)[] = contributors ? (contributors.length === 0 ? [null] : [...contributors]) : [createdBy];
  const seen = new Set<string>();
  const authors: Author[] = [];
  for (const id of ids) {
    const author = versionAuthor(id, user, people, syncEnabled() || user !== null);
    if (seen.has(author.key)) continue;
    seen.add(author.key);
    authors.push(author);
  }
  return authors;
}

/** The page's people, read once per page while signed in and sharing is on. */
export function usePagePeople(docId: string): Person[] {
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const pagePeople = usePeopleOf(docId);
  const needsPeople = signedIn && !pagePeople.loaded;
  useEffect(() => {
    if (needsPeople && syncEnabled() && sharingOn()) void refreshPeople(docId);
  }, [docId, needsPeople]);
  return useMemo(
    () => pagePeople.people.map((entry) => ({ kind: entry.kind, userId: entry.userId, email: entry.email, name: entry.name, isYou: entry.isYou })),
    [pagePeople.people],
  );
}

export function useVersionAuthors(docId: string): (versionId: string, createdBy: string | null) => Author[] {
  const people = usePagePeople(docId);
  const contributors = useContributorsOf();
  const account = useAuthState((state) => (state.status === "signedIn" ? state.user : null));
  return useCallback(
    (versionId, createdBy) => {
      const user: CloudUser | null = account ? { id: account.id, email: account.email, user_metadata: { name: account.name } } : null;
      return versionAuthors(contributors.get(versionId), createdBy, user, people);
    },
    [account, contributors, people],
  );
}

export function authorsShort(authors: readonly Author[]): string {
  const names = authors.map((author) => author.name);
  if (names.length <= 2) return names.join(", ");
  const others = names.length - 2;
  return `${names.slice(0, 2).join(", ")} and ${others} ${others === 1 ? "other" : "others"}`;
}

export function authorsFull(authors: readonly Author[]): string {
  const names = authors.map((author) => author.name);
  if (names.length <= 2) return names.join(", ");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}
