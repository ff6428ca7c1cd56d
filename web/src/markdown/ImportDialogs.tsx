// The import screens: the dialog for files opened with the app, the storage refusal, and the screen
// of the backup-archive import. They load after the start (the add menu's entries are in importMenu).
import { useRef, useState, type ReactNode } from "react";
import { CircleNotchIcon, WarningCircleIcon, XIcon } from "@phosphor-icons/react";
import { pickFile } from "../commands";
import { Button, ModalFooter, useModalFocus } from "../kit";
import { useVault } from "../vault/vault";
import { DISK_FULL_BODY, isDiskFull } from "../vault/diskFull";
import { useStorageQuota } from "./importDoc";
import { neighbours, tooLargeImportSentence } from "./neighbours";
import { importDialogCopy, quotaDialogCopy, useOpenFiles } from "./openFiles";
import { cleanupSliteImport, countSliteDocs, DEFAULT_ORG_NAME, prepareSliteImport, runSliteImport, useSliteImport, type SlitePrepared, type SliteProgress } from "./sliteImport";

function ModalCard({ children, onDismiss, labelledBy }: { children: ReactNode; onDismiss: (() => void) | null; labelledBy: string }) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, { onEscape: () => onDismiss?.() });
  return (
    <div className="nuvel-scrim" style={{ zIndex: 50 }} onMouseDown={(event) => event.target === event.currentTarget && onDismiss?.()}>
      <div ref={card} role="dialog" aria-modal="true" aria-labelledby={labelledBy} className="nuvel-card nuvel-dialog" style={{ width: 420, maxWidth: "92vw" }} data-modal-card="" tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}

export function ImportFilesDialog() {
  const { phase, candidate, tooManyCount, cancel, confirm } = useOpenFiles();
  const workspaceName = neighbours().workspaceName(useVault((state) => state.activeWorkspaceId));
  if (phase === "idle") return null;
  const copy = importDialogCopy(phase, candidate, tooManyCount, workspaceName);
  const importing = phase === "importing";
  return (
    <ModalCard onDismiss={importing ? null : cancel} labelledBy="import-files-title">
      <div style={{ display: "flex", justifyContent: "space-between" }}>
        <h2 id="import-files-title" className="nuvel-dialog-title">{copy.headline}</h2>
        <Button variant="ghost" size="icon-sm" aria-label="Close" disabled={importing} onClick={cancel}>
          <XIcon size={16} weight="bold" />
        </Button>
      </div>
      <p className="nuvel-dialog-text">{copy.body}</p>
      {candidate && candidate.state !== "skipped" && phase !== "tooMany" && (
        <div className="nuvel-dialog-text">
          <div dir="auto">{candidate.name}</div>
          <div>
            {(phase === "measuring" || importing) && <CircleNotchIcon size={14} className="nuvel-spin" aria-hidden="true" />} {copy.status}
          </div>
        </div>
      )}
      <ModalFooter>
        {copy.buttons === "close" ? (
          <Button size="lg" autoFocus onClick={cancel}>Close</Button>
        ) : (
          <>
            <Button variant="ghost" size="lg" disabled={importing} onClick={cancel}>Cancel</Button>
            <Button size="lg" data-primary="" disabled={importing || candidate?.state !== "ready" || phase !== "confirming"} onClick={() => void confirm()}>Import</Button>
          </>
        )}
      </ModalFooter>
    </ModalCard>
  );
}

export function StorageFullDialog() {
  const { refusal, dismissRefusal } = useStorageQuota();
  if (!refusal) return null;
  const copy = quotaDialogCopy(refusal);
  return (
    <ModalCard onDismiss={dismissRefusal} labelledBy="storage-full-title">
      <h2 id="storage-full-title" className="nuvel-dialog-title">{copy.headline}</h2>
      <p className="nuvel-dialog-text">{copy.body}</p>
      <div className="nuvel-dialog-text">
        <div>{copy.usageLabel}</div>
        <div role="progressbar" aria-label={copy.usageLabel} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(copy.share * 100)} style={{ height: 6, background: "var(--border, #ddd)", borderRadius: 3 }}>
          <div style={{ width: `${copy.share * 100}%`, height: "100%", background: "var(--accent, #555)", borderRadius: 3 }} />
        </div>
        {copy.parts && <div>{copy.parts}</div>}
      </div>
      <p className="nuvel-dialog-text">{copy.reassurance}</p>
      <ModalFooter>
        <Button size="lg" autoFocus onClick={dismissRefusal}>Close</Button>
      </ModalFooter>
    </ModalCard>
  );
}

type Step = "pick" | "validating" | "name" | "importing" | "error";

export function phaseText(progress: SliteProgress | null): string {
  if (!progress) return "Setting up the workspace…";
  if (progress.phase === "scanning") return "Reading the backup…";
  if (progress.phase === "writing") return "Creating documents…";
  return "Finishing…";
}

export function SliteImportScreen() {
  const { open, closeImport } = useSliteImport();
  // Mounted afresh each time the screen opens, so it starts at "pick".
  return open ? <SliteImportSteps closeImport={closeImport} /> : null;
}

/** An action that a second press while it runs does not start again. */
function useOneAtATime(action: () => Promise<void>): () => Promise<void> {
  const running = useRef(false);
  return async () => {
    if (running.current) return;
    running.current = true;
    try {
      await action();
    } finally {
      running.current = false;
    }
  };
}

const IMPORT_UNFINISHED = "The import didn’t finish, so nothing was added.";
// The archive is unpacked on the disk that holds the store, and its pictures are stored again there.
const NO_ROOM_TO_UNPACK = "There isn’t enough free space on your computer to import this backup. Free up some space, then try again.";

function SliteImportSteps({ closeImport }: { closeImport(): void }) {
  const [step, setStep] = useState<Step>("pick");
  const [orgName, setOrgName] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [progress, setProgress] = useState<SliteProgress | null>(null);
  const prepared = useRef<SlitePrepared | null>(null);

  const fail = (text: string) => {
    setMessage(text);
    setStep("error");
  };
  const forget = async () => {
    const held = prepared.current;
    prepared.current = null;
    if (held) await cleanupSliteImport(held.tempDir);
  };
  const cancel = () => {
    void forget();
    closeImport();
  };
  // A second press before the dialog is up would open a second one and unpack over the first.
  const choose = useOneAtATime(async () => {
    let path: string | null;
    try {
      path = await pickFile("open-zip", null);
    } catch (error) {
      console.error("slite import: open dialog failed", error);
      return fail("Couldn’t open the file dialog.");
    }
    if (!path) return;
    setStep("validating");
    try {
      await forget();
      prepared.current = await prepareSliteImport(path);
      setName(prepared.current.orgName);
      // The stand-in name is no organisation's: the sentence then names none.
      setOrgName(prepared.current.orgName === DEFAULT_ORG_NAME ? null : prepared.current.orgName);
      setStep("name");
    } catch (error) {
      console.error("slite import: validation failed", error);
      if (isDiskFull(error)) return fail(NO_ROOM_TO_UNPACK);
      fail(String((error as Error)?.message ?? error).includes("Slite backup")
        ? "That doesn’t look like a Slite backup. Choose the .zip you exported from Slite."
        : "That file couldn’t be read. Choose the .zip you exported from Slite.");
    }
  });
  // Likewise a second press while the checks before the import are waited on would add a second workspace.
  const start = useOneAtATime(async () => {
    const ready = prepared.current;
    if (!ready) return;
    const workspaceName = name.trim() || ready.orgName;
    const cloud = neighbours();
    if (!(await cloud.guardNewWorkspace())) return;
    const count = await countSliteDocs(ready).catch(() => 0);
    if (count > 0 && !(await cloud.guardImportDocs(null, workspaceName, count))) return;
    setStep("importing");
    const before = new Set(cloud.workspaceIds());
    let created: string | null = null;
    try {
      await cloud.addWorkspace(workspaceName);
      created = cloud.workspaceIds().find((id) => !before.has(id)) ?? null;
      // A workspace that was not made or did not open must not send the pages into the one still open.
      if (!created || useVault.getState().activeWorkspaceId !== created) throw new Error("the new workspace did not open");
      const report = await runSliteImport({ prepared: ready, onProgress: setProgress });
      // The unpacked archive is removed while the new pages are shown, not before.
      const cleaned = forget();
      cloud.noteGettingStartedStep("import");
      await useVault.getState().selectDoc(report.reportDocId);
      closeImport();
      const tooLarge = tooLargeImportSentence(report.imagesTooLarge);
      if (tooLarge) useVault.getState().showToast({ description: tooLarge, status: "warning" });
      await cleaned;
    } catch (error) {
      console.error("slite import: import failed", error);
      if (created) await cloud.deleteWorkspace(created).catch((failure) => console.error("slite import: discarding the workspace failed", failure));
      await forget();
      fail(isDiskFull(error) ? `${IMPORT_UNFINISHED} ${DISK_FULL_BODY}` : `${IMPORT_UNFINISHED} Please try again.`);
    }
  });

  const percent = progress && progress.totalDocs > 0 ? Math.round((progress.docsProcessed / progress.totalDocs) * 100) : 0;
  return (
    <div className="nuvel-fullscreen" data-window-drag="" style={{ position: "fixed", inset: 0, zIndex: 50, display: "flex", justifyContent: "center", background: "var(--background, #fff)" }}>
      <div className="nuvel-fullscreen-body">
        {step === "pick" && (
          <>
            <h2 className="nuvel-dialog-title">Import from Slite</h2>
            <p className="nuvel-dialog-text">Bring a whole Slite backup (.zip) in as a new workspace — its documents, structure, and images.</p>
            <Button size="lg" onClick={() => void choose()}>Choose Slite backup</Button>
            <Button variant="ghost" size="lg" onClick={cancel}>Cancel</Button>
          </>
        )}
        {step === "validating" && (
          <p className="nuvel-dialog-text nuvel-import-checking" role="status">
            <CircleNotchIcon size={18} className="nuvel-spin" aria-hidden="true" /> Checking the backup…
          </p>
        )}
        {step === "name" && (
          <form onSubmit={(event) => { event.preventDefault(); if (name.trim()) void start(); }}>
            <h2 className="nuvel-dialog-title">Name your workspace</h2>
            <p className="nuvel-dialog-text">
              {orgName ? `We’ll import ${orgName}’s Slite backup into a new workspace.` : "We’ll import the Slite backup into a new workspace."} You can rename it later.
            </p>
            <input autoFocus placeholder="Workspace name" value={name} onChange={(event) => setName(event.target.value)} />
            <Button size="lg" type="submit" disabled={!name.trim()}>Import</Button>
            <Button variant="ghost" size="lg" type="button" onClick={cancel}>Cancel</Button>
          </form>
        )}
        {step === "importing" && (
          <div role="status">
            <p className="nuvel-dialog-text">{phaseText(progress)}</p>
            <p className="nuvel-dialog-text">This runs on your device. It won’t wait for the cloud.</p>
            <div role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100} style={{ height: 6, background: "var(--border, #ddd)" }}>
              <div style={{ width: `${percent}%`, height: "100%", background: "var(--accent, #555)" }} />
            </div>
            {progress && progress.totalDocs > 0 && <p className="nuvel-dialog-text">{progress.docsProcessed} / {progress.totalDocs}</p>}
          </div>
        )}
        {step === "error" && (
          <>
            <span className="nuvel-screen-badge" data-tone="destructive" aria-hidden="true">
              <WarningCircleIcon size={22} weight="fill" />
            </span>
            <p className="nuvel-dialog-text" role="alert">{message || "Something went wrong."}</p>
            <Button size="lg" onClick={() => setStep("pick")}>Try again</Button>
            <Button variant="ghost" size="lg" onClick={cancel}>Cancel</Button>
          </>
        )}
      </div>
    </div>
  );
}

/** Every import screen; each shows only while its import asks for it. */
export function ImportDialogs() {
  return (
    <>
      <SliteImportScreen />
      <ImportFilesDialog />
      <StorageFullDialog />
    </>
  );
}
