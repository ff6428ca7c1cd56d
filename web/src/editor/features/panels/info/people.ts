// Who made the page and who edited it last, as rows of the information card.
import { useEffect, useMemo } from "react";
import { useAuthState } from "../../../../vault/authStore";
import { refreshPageAuthors, refreshPeople, sharingOn, useKnownAuthors, usePeopleOf } from "../../../../vault/cloudPort";
import { versionAuthor, type Author, type Person, type SessionUser } from "../../../../vault/authors";

export interface AuthorRow {
  author: Author;
  did: "both" | "created" | "edited";
}

export interface PeopleRow {
  initial: string;
  name: string;
  line: string;
}

export function infoAuthorRows(creator: Author, editor: Author): AuthorRow[] {
  if (creator.key === editor.key) return [{ author: creator, did: "both" }];
  return [
    { author: creator, did: "created" },
    { author: editor, did: "edited" },
  ];
}

export const youLabel = (name: string): string => `${name} (you)`;

export function infoPeople(rows: readonly AuthorRow[], created: string, updated: string): PeopleRow[] {
  return rows.map(({ author, did }) => {
    if (did === "both") {
      // "You" already says it; the suffix names a user known by name.
      const name = author.isYou && author.name !== "You" ? youLabel(author.name) : author.name;
      return { initial: author.initial, name, line: `Created ${created} · edited ${updated === "Yesterday" ? "yesterday" : updated}` };
    }
    return { initial: author.initial, name: author.name, line: did === "created" ? `Created it · ${created}` : `Edited it last · ${updated}` };
  });
}

export function useInfoAuthorRows(docId: string): AuthorRow[] {
  const { createdBy, editedBy } = useKnownAuthors(docId);
  const account = useAuthState((state) => state.user);
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const pagePeople = usePeopleOf(docId);

  useEffect(() => {
    void refreshPageAuthors(docId);
  }, [docId]);
  const needsPeople = signedIn && !pagePeople.loaded;
  useEffect(() => {
    if (needsPeople && sharingOn()) void refreshPeople(docId);
  }, [docId, needsPeople]);

  return useMemo(() => {
    const user: SessionUser | null = account ? { id: account.id, email: account.email, user_metadata: { name: account.name } } : null;
    const people: Person[] = pagePeople.people.map((entry) => ({ kind: entry.kind, userId: entry.userId, email: entry.email, name: entry.name, isYou: entry.isYou }));
    const creator = versionAuthor(createdBy, user, people, signedIn);
    const editor = editedBy === null ? creator : versionAuthor(editedBy === "you" ? (user?.id ?? null) : editedBy, user, people, signedIn);
    return infoAuthorRows(creator, editor);
  }, [account, pagePeople.people, createdBy, editedBy, signedIn]);
}
