// What the account owns in the settings dialog: the rows under the account pane (the plan's
// usage) and the password row of the privacy pane.
import { isSupabaseConfigured } from "../cloud/config";
import { PlanUsageSection } from "../cloud/PlanViews";
import { useAuthState } from "../vault/authStore";
import { AccountPasswordRow } from "./PasswordChange";

export function AccountExtras() {
  return <PlanUsageSection />;
}

/** Only for a signed-in account with an e-mail, and only while the cloud is configured. */
export function PasswordRow({ email }: { email?: string | null }) {
  const signedIn = useAuthState((state) => state.status === "signedIn");
  const known = email ?? useAuthState.getState().user?.email ?? null;
  if (!isSupabaseConfigured() || !signedIn || !known) return null;
  return <AccountPasswordRow email={known} />;
}
