import { useAuthWait } from "../account/signInFlow";
import { resolveRoute } from "../vault/status";
import { WhatsNewHost } from "./lazyCards";
import { useVault } from "../vault/vault";
import { useWorkspaceLoader } from "../vault/loader";
import { useWorkspaces } from "../vault/workspaces";
import { later } from "../kit";

// The requirement it shows is read by a service that starts after the first page.
const MandatoryUpdateModal = later(() => import("../updates/MandatoryUpdateModal").then((module) => module.MandatoryUpdateModal));

/**
 * True while the workspace is on screen: the route is "ready" and no loader covers it. Before a
 * workspace (welcome, sign-in, store screens) the update menu takes the dialog's place.
 */
export function useWorkspaceOnScreen(): boolean {
  const status = useWorkspaces((state) => state.status);
  const vaultStatus = useVault((state) => state.status);
  const loading = useWorkspaceLoader((state) => state.loader !== null);
  const waitingForSignIn = useAuthWait((state) => state.count > 0);
  return resolveRoute(status, vaultStatus) === "ready" && !loading && !waitingForSignIn;
}

/** The release-notes cards and, above them, the required update's dialog, over the workspace. */
export function UpdatesHost() {
  if (!useWorkspaceOnScreen()) return null;
  return (
    <>
      <WhatsNewHost />
      <MandatoryUpdateModal />
    </>
  );
}
