// The first-open loader of a cloud workspace's tree. Only the cloud starts it; without the
// cloud it never runs, and the screen reads it as inactive.
import { create } from "zustand";

export type LoaderView = "loading" | "slow" | "offline";
export interface LoaderRecord {
  reason: "workspace" | "signIn";
  startedAt: number;
  shown: boolean;
  workspaceId: string | null;
}

interface LoaderState {
  loader: LoaderRecord | null;
  view: LoaderView;
  begin(reason: LoaderRecord["reason"], workspaceId?: string | null): void;
  shown(): void;
  retryNow(): void;
  end(): void;
}

export const useWorkspaceLoader = create<LoaderState>()((set, get) => ({
  loader: null,
  view: "loading",
  begin(reason, workspaceId = null) {
    if (get().loader) return;
    set({ loader: { reason, startedAt: Date.now(), shown: false, workspaceId }, view: "loading" });
  },
  shown() {
    const loader = get().loader;
    if (loader && !loader.shown) set({ loader: { ...loader, shown: true, startedAt: Date.now() } });
  },
  retryNow() {},
  end() {
    set({ loader: null, view: "loading" });
  },
}));
