import { useEffect, useState } from "react";
import { ArrowClockwiseIcon, ArrowSquareOutIcon, CaretLeftIcon } from "@phosphor-icons/react";
import { Button, SettingRow, Switch } from "../../kit";
import { getVersion } from "../../shell/plugins";
import { useWorkspaces } from "../../vault/workspaces";
import { useUpdater } from "../../updates/updater";
import { AppVersionLine } from "../../updates/AppVersionLine";
import { UpdateCallout } from "../../updates/UpdateCallout";
import { useUpdateSurface } from "../../updates/useUpdateSurface";
import { CHANGELOG_URL, openChangelog, openExternal, WEB_SITE_URL } from "../../updates/links";
import { idleLine } from "../../updates/words";
import { CREDITS, MAKER_NOTICE } from "./credits";

const withoutScheme = (url: string) => url.replace(/^https?:\/\//, "");

export function CreditsView({ onBack }: { onBack(): void }) {
  return (
    <div className="nuvel-settings-pane nuvel-credits">
      <Button variant="ghost" size="compact" className="nuvel-credits-back" onClick={onBack}>
        <CaretLeftIcon size={14} weight="bold" />
        About
      </Button>
      <h3 className="nuvel-settings-heading">Acknowledgements</h3>
      <p className="nuvel-settings-text">Nuvel is built on the work of others. Thank you.</p>
      {CREDITS.map((credit) => (
        <section key={credit.name} className="nuvel-credit">
          <div className="nuvel-credit-name">{credit.name}</div>
          <div className="nuvel-settings-text">{credit.what}</div>
          <p className="nuvel-credit-notice">
            {credit.notice} {credit.licenceLead}{" "}
            <button type="button" className="nuvel-link" onClick={() => void openExternal(credit.licenceUrl)}>{credit.licence}</button>.
          </p>
          {credit.licenceText?.map((paragraph, index) => <p key={index} className="nuvel-credit-licence">{paragraph}</p>)}
          <button type="button" className="nuvel-link nuvel-credit-url" onClick={() => void openExternal(credit.url)}>
            <ArrowSquareOutIcon size={12} weight="bold" />
            {withoutScheme(credit.url)}
          </button>
        </section>
      ))}
    </div>
  );
}

export function AboutPane() {
  const [view, setView] = useState<"main" | "credits">("main");
  const [version, setVersion] = useState<string | null>(null);
  const status = useUpdater((state) => state.status);
  const checking = useUpdater((state) => state.checking);
  const checkError = useUpdater((state) => state.checkError);
  const lastCheckedAt = useUpdater((state) => state.lastCheckedAt);
  const autoDownload = useWorkspaces((state) => state.prefs.autoDownloadUpdates);
  const surface = useUpdateSurface();

  useEffect(() => {
    let live = true;
    getVersion().then(
      (answer) => live && setVersion(typeof answer === "string" && answer !== "" ? answer : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (view === "credits") return <CreditsView onBack={() => setView("main")} />;
  return (
    <div className="nuvel-settings-pane nuvel-about">
      <div className="nuvel-about-head">
        <div className="nuvel-about-name">Nuvel</div>
        <AppVersionLine version={version} />
        {WEB_SITE_URL ? (
          <button type="button" className="nuvel-link" onClick={() => void openExternal(WEB_SITE_URL!)}>{withoutScheme(WEB_SITE_URL)}</button>
        ) : null}
      </div>
      <section className="nuvel-settings-section">
        <h3 className="nuvel-settings-heading">Version &amp; Updates</h3>
        {status === "idle" ? (
          <p className="nuvel-settings-text" data-testid="update-state">{idleLine({ checkError, lastCheckedAt, version })}</p>
        ) : (
          <UpdateCallout {...surface} />
        )}
        <div>
          <Button variant="outline" size="compact" disabled={checking} onClick={() => void useUpdater.getState().checkForUpdate()}>
            <ArrowClockwiseIcon size={14} weight="bold" className={checking ? "nuvel-spin" : undefined} />
            {checking ? "Checking…" : "Check for updates now"}
          </Button>
        </div>
      </section>
      <hr className="nuvel-settings-divider" />
      <SettingRow
        title="Auto-download optional updates"
        helper="When on, Nuvel downloads an available update in the background so it’s ready to install. When off, you start the download here."
        control={<Switch label="Auto-download optional updates" checked={autoDownload} onChange={(on) => useWorkspaces.getState().setPref("autoDownloadUpdates", on)} />}
      />
      {CHANGELOG_URL ? (
        <div>
          <Button variant="ghost" size="compact" onClick={() => void openChangelog()}>
            <ArrowSquareOutIcon size={14} weight="bold" />
            View changelog
          </Button>
        </div>
      ) : null}
      <footer className="nuvel-about-foot">
        <span>{MAKER_NOTICE}</span>
        <button type="button" className="nuvel-link" onClick={() => setView("credits")}>Acknowledgements</button>
      </footer>
    </div>
  );
}
