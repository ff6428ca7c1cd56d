import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recomputeProgress, resetSyncProgressForTests, RUN_HOLD_MS, useSyncProgress } from "./syncProgress";

let documents: { wsId: string; wsName: string; count: number }[];
let images: { wsId: string; count: number }[];
let downloads: { wsId: string; count: number }[];
let scope: string | null;

const progress = () => useSyncProgress.getState();
/** Each group as "name documents done/total · images … · downloads …". */
const lines = () =>
  progress().groups.map((group) =>
    [group.wsName, ...(["documents", "images", "downloads"] as const).flatMap((kind) => {
      const row = group[kind];
      return row ? [`${kind} ${row.total - row.remaining}/${row.total}`] : [];
    })].join(" · "),
  );

beforeEach(() => {
  vi.useFakeTimers();
  documents = [];
  images = [];
  downloads = [];
  scope = null;
  resetSyncProgressForTests({
    documents: () => documents,
    images: () => images,
    downloads: () => downloads,
    imageScope: () => scope,
    workspaceName: (wsId) => ({ A: "Notes", B: "Work" })[wsId] ?? null,
  });
});
afterEach(() => {
  resetSyncProgressForTests();
  vi.useRealTimers();
});

describe("sync progress by workspace", () => {
  it("groups the tracks by workspace, largest first, with names from the queue or the workspace list", () => {
    documents = [{ wsId: "A", wsName: "Notes (queued)", count: 1 }];
    images = [{ wsId: "B", count: 2 }, { wsId: "A", count: 1 }];
    downloads = [{ wsId: "B", count: 1 }];
    recomputeProgress();
    expect(lines()).toEqual(["Work · images 0/2 · downloads 0/1", "Notes (queued) · documents 0/1 · images 0/1"]);
    expect([progress().remaining, progress().total]).toEqual([5, 5]);
  });

  it("keeps a run's totals as work grows and drains, holds the finished run for a second, then clears it", () => {
    documents = [{ wsId: "A", wsName: "Notes", count: 3 }];
    recomputeProgress();
    documents = [{ wsId: "A", wsName: "Notes", count: 5 }];
    recomputeProgress();
    documents = [{ wsId: "A", wsName: "Notes", count: 1 }];
    images = [{ wsId: "A", count: 2 }];
    recomputeProgress();
    expect(lines()).toEqual(["Notes · documents 4/5 · images 0/2"]);
    documents = [];
    images = [];
    recomputeProgress();
    expect(lines()).toEqual(["Notes · documents 5/5 · images 2/2"]);
    expect(progress().remaining).toBe(0);
    vi.advanceTimersByTime(RUN_HOLD_MS);
    expect(progress()).toEqual({ remaining: 0, total: 0, groups: [] });
  });

  it("starts a new run when work comes during the held second", () => {
    documents = [{ wsId: "A", wsName: "Notes", count: 4 }];
    recomputeProgress();
    documents = [];
    recomputeProgress();
    vi.advanceTimersByTime(RUN_HOLD_MS / 2);
    documents = [{ wsId: "A", wsName: "Notes", count: 1 }];
    recomputeProgress();
    expect(lines()).toEqual(["Notes · documents 0/1"]);
    vi.advanceTimersByTime(RUN_HOLD_MS);
    expect(lines()).toEqual(["Notes · documents 0/1"]);
  });

  it("leaves pictures of a workspace outside the picture scope as they were", () => {
    images = [{ wsId: "A", count: 1 }, { wsId: "B", count: 2 }];
    recomputeProgress();
    scope = "A";
    images = [{ wsId: "A", count: 1 }];
    recomputeProgress();
    expect(lines()).toEqual(["Work · images 0/2", "Notes · images 0/1"]);
  });
});
