// The tree's delete question, askable from any menu; the page tree draws it.
import { create } from "zustand";

export const useDeleteDialog = create<{ docId: string | null; openDeleteDialog(id: string): void; closeDeleteDialog(): void }>()((set) => ({
  docId: null,
  openDeleteDialog: (docId) => set({ docId }),
  closeDeleteDialog: () => set({ docId: null }),
}));
