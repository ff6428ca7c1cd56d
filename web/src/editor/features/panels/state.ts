// Which of the page's side panels and bars are open; the page menu and the shortcuts drive it.
import { create } from "zustand";

interface EditorPanels {
  outlineOpen: boolean;
  infoOpen: boolean;
  /** Null while the find bar is closed; otherwise the query it opened with. */
  findQuery: string | null;
  toggleOutline(): void;
  toggleInfo(): void;
  openFind(query?: string): void;
  closeFind(): void;
}

export const useEditorPanels = create<EditorPanels>((set) => ({
  outlineOpen: false,
  infoOpen: false,
  findQuery: null,
  toggleOutline: () => set((state) => ({ outlineOpen: !state.outlineOpen })),
  toggleInfo: () => set((state) => ({ infoOpen: !state.infoOpen })),
  openFind: (query = "") => set({ findQuery: query }),
  closeFind: () => set({ findQuery: null }),
}));
