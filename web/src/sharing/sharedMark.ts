// Whether sharing is on, and the tree's mark on a shared page that every row asks for at start: the
// answers the core needs before the sharing's sync has loaded.
import { flagValue, useFlag } from "../cloud/flags";
import { useIsSharedRoot } from "./ownerShares";

export const sharingOn = (): boolean => flagValue("shared-sync");

export function useSharedMark(page: string | null | undefined): boolean {
  const on = useFlag("shared-sync");
  const shared = useIsSharedRoot(page);
  return on && shared;
}
