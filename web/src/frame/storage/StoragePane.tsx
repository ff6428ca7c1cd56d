// The settings' Storage pane: what is cached on this device, the cache budget and clearing it.
import { useCallback, useEffect, useRef, useState } from "react";
import { OfflineCheckGlyph } from "../../tree/marks";
import { backfillAttachmentSizes, cacheEntries, cacheUsage, dataDir, type CacheEntryRow } from "../../commands";
import { useAuthState } from "../../vault/authStore";
import { useVault } from "../../vault/vault";
import { Button, ModalFooter, useModalFocus } from "../../kit";
import { PRESETS, computeCacheBreakdown, type CacheBreakdown } from "../../vault/storageEviction";
import { clearCachedNow, docsWithUploadsOwed, getCacheMaxBytes, refreshLowDiskFlag, runCacheEviction, setCacheMaxBytes, useCacheStatus } from "../../cloud/eviction";
import {
  BUDGET_HELP,
  INTRO_TEXT,
  LOW_DISK_TEXT,
  SIGNED_OUT_TEXT,
  clearQuestion,
  clearSummary,
  removedToast,
  rowFigure,
  usageBar,
  usageLine,
} from "./paneModel";
import "./storage.css";


/** The dot that marks a page not downloaded to this device. */
export function NotHereDot() {
  return <span className="storage-not-here-dot" aria-hidden />;
}

interface Loaded {
  breakdown: CacheBreakdown;
  budget: number | null;
  measuring: boolean;
}

async function loadFigures(): Promise<{ loaded: Loaded; unsized: boolean }> {
  const [entries, usage, budget] = await Promise.all([cacheEntries(), cacheUsage(), getCacheMaxBytes()]);
  const cached = entries.filter((entry: CacheEntryRow) => entry.cached).map((entry) => entry.id);
  // When the owed uploads cannot be read, nothing counts as removable.
  const owed = await docsWithUploadsOwed(cached).catch(() => new Set(cached));
  const breakdown = computeCacheBreakdown(entries, useVault.getState().selectedId, owed);
  return { loaded: { breakdown, budget, measuring: usage.attachmentUnsized > 0 }, unsized: usage.attachmentUnsized > 0 };
}

export function StoragePane() {
  const status = useAuthState((state) => state.status);
  if (status === "loading") return <p className="nuvel-settings-text">Loading…</p>;
  if (status !== "signedIn") return <p className="nuvel-settings-text">{SIGNED_OUT_TEXT}</p>;
  return <SignedInStorage />;
}

function SignedInStorage() {
  const lowDisk = useCacheStatus((state) => state.lowDisk);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const first = await loadFigures();
      if (!alive.current) return;
      setLoaded(first.loaded);
      if (!first.unsized) return;
      await backfillAttachmentSizes(await dataDir());
      const again = await loadFigures();
      if (alive.current) setLoaded({ ...again.loaded, measuring: false });
    } catch (error) {
      console.warn("[cache-eviction] storage figures failed:", error);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refreshLowDiskFlag();
    void Promise.resolve().then(load);
    return () => {
      alive.current = false;
    };
  }, [load]);

  const toast = useVault.getState().showToast;

  const pick = async (bytes: number | null) => {
    if (busy || !loaded || bytes === loaded.budget) return;
    setBusy(true);
    try {
      await setCacheMaxBytes(bytes);
      if (bytes !== null) {
        const removed = await runCacheEviction();
        if (removed > 0) toast({ title: removedToast(removed), status: "success" });
      }
    } catch (error) {
      console.warn("[cache-eviction] saving the budget failed:", error);
      toast({ title: "Couldn’t update the cache size", description: "Try again.", status: "error" });
    } finally {
      await load();
      if (alive.current) setBusy(false);
    }
  };

  const clear = async () => {
    setAsking(false);
    setBusy(true);
    try {
      const removed = await clearCachedNow();
      if (removed > 0) toast({ title: removedToast(removed), status: "success" });
    } catch (error) {
      console.warn("[cache-eviction] clear failed:", error);
      toast({ title: "Couldn’t clear the cache", description: "Try again.", status: "error" });
    } finally {
      await load();
      if (alive.current) setBusy(false);
    }
  };

  if (!loaded) {
    return (
      <div className="nuvel-settings-pane" data-testid="storage-pane">
        <Intro />
        <p className="nuvel-settings-text">Loading…</p>
      </div>
    );
  }
  const { breakdown, budget, measuring } = loaded;
  const bar = usageBar(breakdown.totalBytes, budget);
  const removable = breakdown.removable.length;
  return (
    <div className="nuvel-settings-pane" data-testid="storage-pane">
      <Intro />
      <section className="nuvel-settings-section">
        <div className="storage-rows">
          <div className="storage-row">
            <OfflineCheckGlyph />
            <span className="storage-row-label">Available offline</span>
            <span className="storage-row-figure">{rowFigure(breakdown.offline.count, breakdown.offline.bytes)}</span>
          </div>
          <div className="storage-row">
            <span className="storage-row-swatch" aria-hidden />
            <span className="storage-row-label">Cached</span>
            <span className="storage-row-figure">{rowFigure(breakdown.cached.count, breakdown.cached.bytes)}</span>
          </div>
          <div className="storage-row">
            <NotHereDot />
            <span className="storage-row-label">Online-only</span>
            <span className="storage-row-figure">{rowFigure(breakdown.onlineOnly)}</span>
          </div>
        </div>
        <p className="nuvel-settings-note" data-testid="storage-usage">{usageLine(breakdown.totalBytes, budget, measuring)}</p>
        <div className="storage-bar" data-tone={bar.tone} role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={bar.percent} aria-label="Cache used">
          <span style={{ width: `${bar.percent}%` }} />
        </div>
        {lowDisk ? <p className="storage-warning" role="status">{LOW_DISK_TEXT}</p> : null}
      </section>
      <section className="nuvel-settings-section">
        <h3 className="nuvel-settings-heading">Maximum cache size</h3>
        <div className="nuvel-segmented" role="group" aria-label="Maximum cache size">
          {PRESETS.map((preset) => (
            <button
              key={preset.label}
              type="button"
              aria-pressed={preset.bytes === budget}
              data-selected={preset.bytes === budget ? "" : undefined}
              data-testid={`storage-budget-${preset.label.replace(/\s+/g, "")}`}
              onClick={() => void pick(preset.bytes)}
            >
              {preset.label}
            </button>
          ))}
        </div>
        <p className="nuvel-settings-note">{BUDGET_HELP}</p>
      </section>
      {removable > 0 ? (
        <section className="nuvel-settings-section">
          <div className="storage-clear">
            <div>
              <h3 className="nuvel-settings-heading">Clear cached copies</h3>
              <p className="nuvel-settings-note">{clearSummary(removable, breakdown.removableBytes)}</p>
            </div>
            <Button variant="outline" size="sm" disabled={busy} onClick={() => setAsking(true)}>
              Clear cached
            </Button>
          </div>
        </section>
      ) : null}
      <section className="nuvel-settings-section">
        <h3 className="nuvel-settings-heading">Status key</h3>
        <div className="storage-key">
          <NotHereDot />
          <span className="storage-row-label">Not downloaded</span>
          <span className="nuvel-settings-note">In the cloud, not on this device</span>
          <OfflineCheckGlyph />
          <span className="storage-row-label">Available offline</span>
          <span className="nuvel-settings-note">Always kept, never removed — the check shows after its title on hover</span>
        </div>
      </section>
      {asking ? <ClearQuestion count={removable} bytes={breakdown.removableBytes} onCancel={() => setAsking(false)} onConfirm={() => void clear()} /> : null}
    </div>
  );
}

function Intro() {
  return (
    <section className="nuvel-settings-section">
      <h3 className="nuvel-settings-heading">Cache</h3>
      <p className="nuvel-settings-text">{INTRO_TEXT}</p>
    </section>
  );
}

function ClearQuestion({ count, bytes, onCancel, onConfirm }: { count: number; bytes: number; onCancel(): void; onConfirm(): void }) {
  const card = useRef<HTMLDivElement>(null);
  // The question keeps Escape for itself: the settings stay open.
  useModalFocus(card, { onEscape: onCancel });
  return (
    <div
      className="nuvel-scrim"
      style={{ zIndex: 70 }}
      onMouseDown={(event) => event.target === event.currentTarget && onCancel()}
    >
      <div ref={card} role="alertdialog" aria-modal="true" aria-labelledby="storage-clear-title" className="nuvel-card nuvel-dialog" tabIndex={-1}>
        <h2 id="storage-clear-title" className="nuvel-dialog-title">Clear cached copies?</h2>
        <p className="nuvel-dialog-text">{clearQuestion(count, bytes)}</p>
        <ModalFooter>
          <Button variant="ghost" size="lg" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" size="lg" data-primary="" onClick={onConfirm}>
            Clear cached
          </Button>
        </ModalFooter>
      </div>
    </div>
  );
}
