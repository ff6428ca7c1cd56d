import { RELEASE_STAGE } from "../kit";
import "./updates.css";

/** "Version 1.34.0" (or "…" while unknown) with the release stage as a pill. */
export function AppVersionLine({ version, className = "" }: { version: string | null; className?: string }) {
  return (
    <div className={`nuvel-version-line ${className}`.trim()}>
      <span>Version {version ?? "…"}</span>
      {RELEASE_STAGE ? <span className="nuvel-stage-pill">{RELEASE_STAGE}</span> : null}
    </div>
  );
}
