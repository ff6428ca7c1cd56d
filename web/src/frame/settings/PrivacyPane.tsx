import type { ReactNode } from "react";
import { SettingRow, Switch } from "../../kit";
import { useVault } from "../../vault/vault";
import { useAuthState } from "../../vault/authStore";
import { isSupabaseConfigured } from "../../cloud/config";

/** `passwordRow` is the account password row (its change flow lives with sign-in). */
export function PrivacyPane({ passwordRow }: { passwordRow?: (email: string) => ReactNode }) {
  const confirm = useVault((state) => state.confirmExternalLinks);
  const status = useAuthState((state) => state.status);
  const email = useAuthState((state) => state.user?.email ?? null);
  const showPassword = passwordRow && isSupabaseConfigured() && status === "signedIn" && email;
  return (
    <div className="nuvel-settings-pane">
      {showPassword ? passwordRow(email) : null}
      <SettingRow
        title="Ask before opening external links"
        helper="When on, clicking a link in a document asks for confirmation before opening it in your browser."
        control={<Switch label="Ask before opening external links" checked={confirm} onChange={(on) => useVault.getState().setConfirmExternalLinks(on)} />}
      />
    </div>
  );
}
