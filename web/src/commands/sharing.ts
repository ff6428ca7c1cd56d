// Shared spaces and shares.
import { call } from "./call";
import type { NewPage, NewPicture, Pruned, Share } from "./records";

export const docsCreateMany = (
  workspaceId: string,
  pages: NewPage[],
  pictures: NewPicture[],
) =>
  call<number>("docs_create_many", {
    workspaceId,
    pages,
    pictures,
  });
export const sharedViewSettle = (doc: string) => call<boolean>("shared_view_settle", { doc });
export const sharesForget = (root: string) => call<boolean>("shares_forget", { root });
export const sharedSpacePrune = (space: string) => call<Pruned>("shared_space_prune", { space });
export const sharesMarkEnding = (
  root: string,
  reason: string,
) =>
  call<boolean>("shares_mark_ending", {
    root,
    reason,
  });
export const sharesPut = (rows: Share[]) => call<null>("shares_put", { rows });
export const sharesList = () => call<Share[]>("shares_list");
