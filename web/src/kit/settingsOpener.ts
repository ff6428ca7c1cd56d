// The settings opener: any view opens the dialog at a category and, optionally, a section.
import { create } from "zustand";

export type SettingsCategoryId = "account" | "workspaces" | "appearance" | "privacy" | "storage" | "about";
export type SettingsSection = "highlights" | "document-icons";

interface SettingsOpener {
  category: string | null;
  section: string | null;
  openSettings(category: string, section?: string | null): void;
  closeSettings(): void;
  /** The pane scrolled to the section; it must not scroll again. */
  sectionShown(): void;
}

export const useSettingsModal = create<SettingsOpener>()((set) => ({
  category: null,
  section: null,
  openSettings: (category, section = null) => set({ category, section }),
  closeSettings: () => set({ category: null, section: null }),
  sectionShown: () => set({ section: null }),
}));
