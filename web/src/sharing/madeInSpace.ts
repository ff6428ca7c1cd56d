// The page store's step after it made pages: in a shared space the new pages take their parent's
// access at once (before the next rebuild) and show their parent's people.
import { currentUserId } from "../vault/authStore";
import { isSharedSpace, notePagesMade, type PageLink } from "../cloud/access";

export function madeInSpace(space: string | null | undefined, pages: readonly PageLink[]): void {
  if (!space || pages.length === 0 || !isSharedSpace(space)) return;
  notePagesMade(space, pages, currentUserId());
  const children = pages.filter((page): page is PageLink & { parentId: string } => page.parentId !== null);
  if (children.length === 0) return;
  // The people module talks to the cloud; it loads only when a shared page got a child.
  void import("./people")
    .then(({ inheritPeople }) => children.forEach((page) => inheritPeople(page.id, page.parentId)))
    .catch((error) => console.warn("[shares] the new pages' people were not set:", error));
}
