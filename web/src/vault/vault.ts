// The store of the open workspace. The page tree, the editor and search land here with their
// own work; for now it loads a workspace at once and carries the toast.
import { create } from "zustand";
import type { VaultStatus } from "../app/status";

export type ToastStatus = "success" | "info" | "warning" | "error";
export interface ToastInput {
  title?: string;
  description?: string;
  status?: ToastStatus;
  durationMs?: number;
  key?: string;
}
export interface ToastRecord extends ToastInput {
  nonce: number;
}

interface VaultState {
  workspaceId: string | null;
  status: VaultStatus;
  loadedDoc: string | null;
  toast: ToastRecord | null;
  error: string | null;
  migrationProgress: { done: number; total: number } | null;
  loadWorkspace(workspaceId: string): Promise<void>;
  closeVault(): void;
  showToast(toast: ToastInput | string): void;
  dismissToast(): void;
}

let nonce = 0;

export const useVault = create<VaultState>()((set) => ({
  workspaceId: null,
  status: "idle",
  loadedDoc: null,
  toast: null,
  error: null,
  migrationProgress: null,
  async loadWorkspace(workspaceId) {
    set({ workspaceId, status: "loading", loadedDoc: null, error: null });
    // The page tree of the workspace is read here once the page store exists.
    set({ status: "ready" });
  },
  closeVault() {
    set({ workspaceId: null, status: "idle", loadedDoc: null });
  },
  showToast(toast) {
    const record = typeof toast === "string" ? { title: toast } : toast;
    set({ toast: { ...record, nonce: ++nonce } });
  },
  dismissToast() {
    set({ toast: null });
  },
}));
