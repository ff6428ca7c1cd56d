// Who the versions of a page are shown as authored by.
import { useCallback, useEffect, useMemo } from "react";
import { useAuthState } from "../vault/authStore";
import { refreshPeople, sharingOn, useContributorsOf, usePeopleOf } from "../vault/cloudPort";
import { versionAuthor, type Author, type Person, type SessionUser } from "../vault/authors";
import { syncEnabled } from "./cloud";

/** Contributors when the cloud named them (an empty list is one author of no id), else the creator. */
export function versionAuthors(contributors: readonly string[] | undefined, createdBy: string | null, user: SessionUser | null, people: readonly Person[]): Author[] {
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
      const user: SessionUser | null = account ? { id: account.id, email: account.email, user_metadata: { name: account.name } } : null;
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
