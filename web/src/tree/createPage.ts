// Making a page from the frame: the new page opens with its title ready for typing.
import { useVault } from "../vault/vault";
import { noteGettingStartedStep } from "../vault/gettingStarted";

export async function createPage(parentId: string | null): Promise<void> {
  const id = await useVault.getState().createChildDoc(parentId);
  if (!id) return;
  useVault.getState().focusTitleOnOpen(id);
  noteGettingStartedStep(parentId === null ? "createDoc" : "addInside");
}
