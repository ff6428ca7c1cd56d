// The tree's mark on a shared page, asked for by every row at start.
import { useFlag } from "../cloud/flags";
import { useIsSharedRoot } from "./ownerShares";

export function useSharedMark(page: string | null | undefined): boolean {
  const on = useFlag("shared-sync");
  const shared = useIsSharedRoot(page);
  return on && shared;
}
