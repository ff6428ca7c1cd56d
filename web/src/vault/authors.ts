// Who made a page or a version, as the page's people and the signed-in user name them.

/** The signed-in user as the cloud's session gives it. */
export interface SessionUser {
  id: string;
  email: string | null;
  user_metadata: { name?: unknown } | null;
}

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

export function resolveAuthorDisplay(user: SessionUser | null): { name: string; initial: string } {
  const metaName = user?.user_metadata?.name;
  let name = "You";
  if (typeof metaName === "string" && metaName.trim() !== "") name = metaName;
  else if (user?.email) name = user.email.split("@")[0] || user.email;
  return { name, initial: initialOf(name) };
}

const you = (user: SessionUser | null): Author => ({ key: "you", ...resolveAuthorDisplay(user), isYou: true });
const personName = (person: Person) => person.name?.trim() || person.email || UNKNOWN_AUTHOR;

/** The one author shown for an id. */
export function versionAuthor(authorId: string | null, user: SessionUser | null, people: readonly Person[], signedIn = user !== null): Author {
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
