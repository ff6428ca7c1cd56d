// The product's web site and its changelog page; the build names the domain (none: no links).
import { errorText } from "../shell";
import { openUrl } from "../shell/plugins";
import { useVault } from "../vault/vault";

function webDomain(): string {
  const env = import.meta.env as Record<string, unknown>;
  const value = env.VITE_NUVEL_WEB_DOMAIN;
  return typeof value === "string" ? value.trim().replace(/^https?:\/\//, "").replace(/\/+$/, "") : "";
}

const domain = webDomain();

/** The site's base address, or null when the build names no web domain. */
export const WEB_SITE_URL: string | null = domain ? `https://${domain}` : null;
export const CHANGELOG_URL: string | null = WEB_SITE_URL ? `${WEB_SITE_URL}/changelog` : null;

/** Opens an address in the user's browser; a failure becomes the vault's error. */
export async function openExternal(url: string): Promise<void> {
  try {
    await openUrl(url);
  } catch (error) {
    useVault.setState({ error: errorText(error) });
  }
}

export const openChangelog = () => (CHANGELOG_URL ? openExternal(CHANGELOG_URL) : Promise.resolve());
