// The history dialog: a page's versions, each readable and comparable with the page as it is,
// with "Save" for a version now and "Restore" for an old one.
import "./history.css";
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { JSONContent } from "@tiptap/core";
import { XIcon, WifiSlashIcon } from "@phosphor-icons/react";
import * as Y from "yjs";
import { Button, ErrorBoundary, ModalFooter, Switch, useFocusTrap, useModalFocus } from "../kit";
import { useVault } from "../vault/vault";
import { currentUser, sharedAccess } from "./cloud";
import { saveVersionNow, tryReconstructDoc, type Agree } from "./capture";
import { ensureVersionPayload, pullVersionList } from "./cloudVersions";
import { resolveAuthorDisplay } from "../vault/authors";
import { authorsFull, authorsShort, useVersionAuthors } from "./authors";
import { AuthorFaces, HistoryDayLabel, HistoryRow, VersionPaperHeader } from "./historyRows";
import { previewCountCap, type Victim } from "./retention";
import { listVersions, versionTime, type VersionRow } from "./versionStore";
import { VersionDropDialog } from "./VersionDropDialog";
import { editorJSONOf, VersionContentView } from "./VersionContentView";
import { formatClock, formatVersionTimestamp, groupVersionsByDay, paperStamp, restoredFromLine, restoreLabel } from "./wording";

export const CURRENT = "current";
export const CONVERGENCE_POLL_MS = 180000;
export const SKELETON_LIST_ROWS = 5;
export const SKELETON_PARAS = [["92%", "84%", "60%"], ["88%", "70%"], ["94%", "82%", "76%", "48%"]];
export const CONTENT_SKELETON_DELAY_MS = 150;
export const EMPTY_LIST = "Versions are saved automatically as you edit, and whenever you save one.";
export const CLOUD_UNAVAILABLE = "Couldn't refresh history from the cloud \u2014 showing what's on this device.";
export const CANNOT_DISPLAY = "This version couldn't be displayed.";
export const CANNOT_LOAD = "This version couldn't be loaded. It may not be available offline \u2014 check your connection and try again.";

/** What the editor host hands the dialog: its editor's content replacement. */
export interface HistoryEditorHandle {
  replaceContent(json: JSONContent): void;
  /** The caret back in the page, where Ctrl+Z undoes a restore. */
  focus(): void;
}

/** The content key: content loads again only when it changes. */
export function contentKey(selected: string, versions: readonly VersionRow[]): string {
  if (selected === CURRENT) return CURRENT;
  const version = versions.find((entry) => entry.id === selected);
  if (!version) return `pending:${selected}`;
  return `v:${version.id}:${version.isBaseline ? 1 : 0}:${version.baseVersionId ?? ""}`;
}

/** The periodic cloud refresh while the dialog is open. */
export function useVersionConvergence({ docId, onConverged, onCloudUnavailable, isBusy, intervalMs = CONVERGENCE_POLL_MS }: {
  docId: string;
  onConverged(): void;
  onCloudUnavailable(unavailable: boolean): void;
  isBusy(): boolean;
  intervalMs?: number;
}): void {
  const latest = useRef({ onConverged, onCloudUnavailable, isBusy });
  useEffect(() => {
    latest.current = { onConverged, onCloudUnavailable, isBusy };
  });
  useEffect(() => {
    let running = false;
    let stopped = false;
    const timer = setInterval(() => {
      if (running || latest.current.isBusy()) return;
      running = true;
      void pullVersionList(docId)
        .then((answer) => {
          if (stopped) return;
          latest.current.onCloudUnavailable(!answer.ok);
          if (answer.ok) latest.current.onConverged();
        })
        .catch(() => {})
        .finally(() => {
          running = false;
        });
    }, intervalMs);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [docId, intervalMs]);
}

interface LoadedContent {
  baseline: Uint8Array;
  delta: Uint8Array | null;
}

function ListSkeleton() {
  return (
    <div aria-hidden="true" className="nuvel-pi-list-skeleton">
      {Array.from({ length: SKELETON_LIST_ROWS }, (_, index) => (
        <div key={index} className="nuvel-pi-row" data-size="desktop">
          <span className="nuvel-pi-face nuvel-skeleton-line" />
          <span className="nuvel-pi-row-main">
            <span className="nuvel-skeleton-line" style={{ width: "40%" }} />
            <span className="nuvel-skeleton-line" style={{ width: "65%", height: "0.7em" }} />
          </span>
        </div>
      ))}
    </div>
  );
}

function ContentSkeleton() {
  return (
    <div aria-hidden="true" className="nuvel-pi-content-skeleton">
      {SKELETON_PARAS.map((bars, index) => (
        <div key={index} className="nuvel-pi-skeleton-para">
          {bars.map((width, bar) => (
            <span key={bar} className="nuvel-skeleton-line" style={{ width }} />
          ))}
        </div>
      ))}
    </div>
  );
}

function Delayed({ ms, children }: { ms: number; children: React.ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), ms);
    return () => clearTimeout(timer);
  }, [ms]);
  return shown ? <>{children}</> : null;
}

export function HistoryView({ docId, docTitle, liveYdoc, editorRef, onClose, onRestored }: {
  docId: string;
  docTitle: string;
  liveYdoc: Y.Doc;
  editorRef: RefObject<HistoryEditorHandle | null>;
  onClose(): void;
  /** Told just before the dialog closes after a restore. */
  onRestored?(): void;
}) {
  const [versions, setVersions] = useState<VersionRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [selected, setSelected] = useState<string>(CURRENT);
  const selectedRef = useRef(selected);
  useEffect(() => {
    selectedRef.current = selected;
  }, [selected]);
  const [showChanges, setShowChanges] = useState(true);
  const [restoreOpen, setRestoreOpen] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [cloudUnavailable, setCloudUnavailable] = useState(false);
  const [busy, setBusy] = useState(false);
  const [dropQuestion, setDropQuestion] = useState<{ victims: Victim[]; resolve(yes: boolean): void } | null>(null);
  const agreedKey = useRef<string | null>(null);
  const busyRef = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const viewOnly = sharedAccess(docId) === "view";
  const user = currentUser();
  const you = resolveAuthorDisplay(user);
  const authorsOf = useVersionAuthors(docId);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60000);
    return () => clearInterval(timer);
  }, []);

  const readLocal = useCallback(async () => {
    try {
      const list = await listVersions(docId);
      if (!alive.current) return;
      setVersions(list);
      // A chosen version the list no longer holds (dropped by the count cap, pruned elsewhere) would leave
      // the preview waiting for content that never comes.
      if (selectedRef.current !== CURRENT && !list.some((entry) => entry.id === selectedRef.current)) {
        setSelected(CURRENT);
        setRestoreOpen(false);
      }
    } catch (error) {
      console.warn("[versions] could not list versions:", error);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [docId]);

  const refresh = useCallback(async () => {
    await readLocal();
    setRefreshing(true);
    const answer = await pullVersionList(docId);
    if (!alive.current) return;
    setCloudUnavailable(!answer.ok);
    if (answer.ok) await readLocal();
    if (alive.current) setRefreshing(false);
  }, [docId, readLocal]);

  useEffect(() => {
    void Promise.resolve().then(refresh);
  }, [refresh]);

  useVersionConvergence({ docId, onConverged: () => void readLocal(), onCloudUnavailable: setCloudUnavailable, isBusy: () => busyRef.current });

  // The page as it is now, converted once for every comparison.
  const currentJSON = useMemo<JSONContent | null>(() => {
    try {
      return editorJSONOf(liveYdoc);
    } catch {
      return null;
    }
  }, [liveYdoc]);

  const key = contentKey(selected, versions);
  const currentContent = useMemo<LoadedContent>(() => ({ baseline: Y.encodeStateAsUpdate(liveYdoc), delta: null }), [liveYdoc]);
  const [loaded, setLoaded] = useState<{ key: string; content: LoadedContent | null } | null>(null);
  useEffect(() => {
    if (key === CURRENT) return;
    const version = versions.find((entry) => entry.id === selected);
    if (!version) return;
    let cancelled = false;
    const baselineId = version.isBaseline ? version.id : version.baseVersionId;
    void (async () => {
      const baseline = baselineId ? await ensureVersionPayload(baselineId) : null;
      const delta = version.isBaseline ? null : await ensureVersionPayload(version.id);
      if (cancelled) return;
      setLoaded({ key, content: baseline && (version.isBaseline || delta) ? { baseline, delta } : null });
    })();
    return () => {
      cancelled = true;
    };
    // The key names everything of the selection that decides its content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const content = key === CURRENT ? currentContent : loaded?.key === key ? loaded.content : null;
  const loadFailed = key !== CURRENT && loaded?.key === key && loaded.content === null;

  const agree: Agree = useCallback(async (victims) => {
    const victimsKey = victims.map((victim) => victim.id).sort().join(",");
    if (victimsKey === agreedKey.current) return true;
    const yes = await new Promise<boolean>((resolve) => setDropQuestion({ victims, resolve }));
    if (alive.current) setDropQuestion(null);
    agreedKey.current = yes ? victimsKey : null;
    return yes;
  }, []);

  const save = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    agreedKey.current = null;
    try {
      await saveVersionNow(docId, liveYdoc, null, agree);
      if (alive.current) await refresh();
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const selectedVersion = versions.find((entry) => entry.id === selected) ?? null;

  const restore = async () => {
    if (!selectedVersion || !content || restoring) return;
    setRestoring(true);
    agreedKey.current = null;
    try {
      const preview = await previewCountCap(docId, 1);
      if (preview.available && preview.victims.length > 0 && !(await agree(preview.victims))) return;
      const doc = tryReconstructDoc(content.baseline, content.delta);
      if (!doc) throw new Error("the version's content could not be read");
      const json = editorJSONOf(doc);
      doc.destroy();
      const editor = editorRef.current;
      if (!editor) throw new Error("the editor is not open");
      editor.replaceContent(json);
      const at = versionTime(selectedVersion);
      await saveVersionNow(docId, liveYdoc, restoreLabel(at), agree);
      useVault.getState().showToast({ title: `Restored to ${formatVersionTimestamp(at, now)}`, status: "success" });
      onRestored?.();
      onClose();
    } catch (error) {
      console.warn("[versions] restore failed:", error);
      useVault.getState().showToast({ title: "This version couldn\u2019t be restored.", status: "error" });
    } finally {
      if (alive.current) setRestoring(false);
    }
  };

  const dialog = useRef<HTMLDivElement>(null);
  // Tab stays inside, and closing gives the focus back to where it was; Escape is handled below,
  // where it closes an open question first.
  useFocusTrap(dialog);
  const escape = useRef(() => {});
  useEffect(() => {
    escape.current = () => {
      if (dropQuestion) return;
      if (restoreOpen) setRestoreOpen(false);
      else onClose();
    };
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      escape.current();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);

  const groups = groupVersionsByDay(versions, now, versionTime);
  const youFace = <AuthorFaces authors={[{ key: "you", name: you.name, initial: you.initial, isYou: true }]} />;
  const selectedAuthors = selectedVersion ? authorsOf(selectedVersion.id, selectedVersion.createdBy) : [];
  const title = docTitle.trim() === "" ? "Untitled" : docTitle;

  return (
    <div className="nuvel-scrim nuvel-pi-history-scrim" style={{ zIndex: 55 }} onClick={onClose}>
      <div
        ref={dialog}
        className="nuvel-card nuvel-pi-history"
        role="dialog"
        aria-modal="true"
        aria-labelledby="history-title"
        tabIndex={-1}
        data-modal-card=""
        onClick={(event) => event.stopPropagation()}
      >
        <header className="nuvel-pi-history-head">
          <h2 id="history-title" className="nuvel-pi-history-title">History</h2>
          {viewOnly ? <span className="nuvel-pi-row-tag">View only</span> : null}
          {typeof navigator !== "undefined" && navigator.onLine === false ? (
            <span className="nuvel-pi-offline"><WifiSlashIcon size={14} weight="bold" /> Offline</span>
          ) : null}
          <Button variant="ghost" size="icon-sm" className="nuvel-pi-close" aria-label="Close" onClick={onClose}>
            <XIcon size={16} weight="bold" />
          </Button>
        </header>
        <div className="nuvel-pi-history-body">
          <div className="nuvel-pi-history-list" role="listbox" aria-label="Versions">
            <HistoryRow
              avatar={youFace}
              title="Current version"
              name={viewOnly ? "Now" : "Editing now"}
              selected={selected === CURRENT}
              onSelect={() => setSelected(CURRENT)}
              action={
                viewOnly ? undefined : (
                  <Button
                    variant="outline"
                    size="sm"
                    className="nuvel-pi-row-action"
                    data-kind="save"
                    aria-label="Save a version"
                    disabled={busy}
                    onClick={(event) => {
                      event.stopPropagation();
                      void save();
                    }}
                  >
                    Save
                  </Button>
                )
              }
            />
            {versions.length === 0 && (loading || refreshing) ? (
              <ListSkeleton />
            ) : versions.length === 0 ? (
              <p className="nuvel-pi-empty">{EMPTY_LIST}</p>
            ) : (
              groups.map((group) => (
                <div key={group.day} role="group" aria-label={group.label}>
                  <HistoryDayLabel label={group.label} />
                  {group.items.map((version) => {
                    const authors = authorsOf(version.id, version.createdBy);
                    const isSelected = selected === version.id;
                    const at = versionTime(version);
                    return (
                      <HistoryRow
                        key={version.id}
                        avatar={<AuthorFaces authors={authors} />}
                        title={formatClock(at)}
                        tag={version.kind === "manual" && !version.label ? "Saved" : null}
                        restored={version.kind === "manual" && Boolean(version.label)}
                        name={isSelected ? authorsFull(authors) : authorsShort(authors)}
                        restoredLine={version.label ? restoredFromLine(version.label, at) : null}
                        selected={isSelected}
                        onSelect={() => setSelected(version.id)}
                        action={
                          viewOnly ? undefined : (
                            <Button
                              variant="outline"
                              size="sm"
                              className="nuvel-pi-row-action"
                              data-kind="restore"
                              onClick={(event) => {
                                event.stopPropagation();
                                setSelected(version.id);
                                setRestoreOpen(true);
                              }}
                            >
                              Restore
                            </Button>
                          )
                        }
                      />
                    );
                  })}
                </div>
              ))
            )}
            {cloudUnavailable && !loading ? <p className="nuvel-pi-note">{CLOUD_UNAVAILABLE}</p> : null}
          </div>
          <section className="nuvel-pi-paper" aria-label="Preview">
            <VersionPaperHeader
              avatar={selectedVersion ? <AuthorFaces authors={selectedAuthors} /> : youFace}
              title={selectedVersion ? paperStamp(versionTime(selectedVersion), now) : "Current version"}
              name={selectedVersion ? authorsFull(selectedAuthors) : viewOnly ? "Now" : "Editing now"}
              restoredLine={selectedVersion?.label ? restoredFromLine(selectedVersion.label, versionTime(selectedVersion)) : null}
              trailing={
                selectedVersion ? (
                  <label className="nuvel-pi-switch">
                    <span>Show changes</span>
                    <Switch checked={showChanges} onChange={setShowChanges} label="Show changes" />
                  </label>
                ) : null
              }
            />
            <div className="nuvel-pi-paper-body">
              {loadFailed ? (
                <p className="nuvel-pi-note" role="alert">{CANNOT_LOAD}</p>
              ) : content ? (
                <ErrorBoundary label="version preview" resetKey={key} fallback={<p className="nuvel-pi-note" role="alert">{CANNOT_DISPLAY}</p>}>
                  <VersionContentView
                    key={key}
                    baselinePayload={content.baseline}
                    deltaPayload={content.delta}
                    currentJSON={selected === CURRENT ? null : currentJSON}
                    diffEnabled={showChanges}
                    title={title}
                  />
                </ErrorBoundary>
              ) : (
                <Delayed key={key} ms={CONTENT_SKELETON_DELAY_MS}>
                  <ContentSkeleton />
                </Delayed>
              )}
            </div>
          </section>
        </div>
      </div>
      {restoreOpen && selectedVersion ? (
        <RestoreQuestion
          timestamp={formatVersionTimestamp(versionTime(selectedVersion), now)}
          ready={content !== null && !loadFailed}
          restoring={restoring}
          onCancel={() => setRestoreOpen(false)}
          onRestore={() => void restore()}
        />
      ) : null}
      {dropQuestion ? (
        // Its scrim answers "Cancel" and must not reach the history dialog's scrim.
        <div onClick={(event) => event.stopPropagation()}>
          <VersionDropDialog victims={dropQuestion.victims} onCancel={() => dropQuestion.resolve(false)} onConfirm={() => dropQuestion.resolve(true)} />
        </div>
      ) : null}
    </div>
  );
}

function RestoreQuestion({ timestamp, ready, restoring, onCancel, onRestore }: {
  timestamp: string;
  ready: boolean;
  restoring: boolean;
  onCancel(): void;
  onRestore(): void;
}) {
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, { onEscape: onCancel, onEnter: () => ready && !restoring && onRestore() });
  return (
    <div className="nuvel-scrim" style={{ zIndex: 70 }} onClick={(event) => { event.stopPropagation(); onCancel(); }}>
      <div
        ref={card}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="restore-title"
        className="nuvel-card nuvel-dialog"
        data-modal-card=""
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        <h2 id="restore-title" className="nuvel-dialog-title">Restore this version?</h2>
        <p className="nuvel-dialog-text">
          {`Your current content is replaced with the version from ${timestamp}. It's saved as a new version and you can undo with Ctrl+Z \u2014 nothing is lost.`}
        </p>
        <ModalFooter>
          <Button variant="ghost" size="lg" onClick={onCancel}>Cancel</Button>
          <Button size="lg" data-primary="" disabled={!ready || restoring} onClick={onRestore}>
            {restoring ? "Restoring\u2026" : "Restore"}
          </Button>
        </ModalFooter>
      </div>
    </div>
  );
}
