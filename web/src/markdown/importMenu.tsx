// The add menu's import entries. What they start loads when chosen, with the import screens.
import { MarkdownLogo } from "@phosphor-icons/react";
import { create } from "zustand";
import { useVault } from "../vault/vault";

/** Whether an import was started, so its screens are loaded now rather than after the start. */
export const useImportScreens = create<{ wanted: boolean }>(() => ({ wanted: false }));

export const SLITE_DARK = "#2F2F30";
export const SLITE_CREAM = "#F9EFE4";

export function MarkdownIcon() {
  return <MarkdownLogo weight="bold" aria-hidden="true" />;
}

// The menu is drawn when it opens, so the theme at that moment is the one it shows in.
const darkTheme = () => typeof document !== "undefined" && document.documentElement.classList.contains("dark");

export function SliteLogo({ dark = darkTheme(), size = 16 }: { dark?: boolean; size?: number }) {
  return (
    <svg viewBox="0 0 1024 1024" width={size} height={size} aria-hidden="true">
      <circle cx="512" cy="512" r="512" fill={dark ? SLITE_CREAM : SLITE_DARK} />
      <path d="M352 360h320v80H352zM352 472h320v80H352zM352 584h220v80H352z" fill={dark ? SLITE_DARK : SLITE_CREAM} />
    </svg>
  );
}

export const IMPORT_ITEMS = [
  { id: "markdown", label: "Import Markdown file", Icon: MarkdownIcon },
  { id: "slite", label: "Import Slite workspace", Icon: SliteLogo },
] as const;

export async function runImport(id: string): Promise<void> {
  useImportScreens.setState({ wanted: true });
  let importer: typeof import("./importDoc") | typeof import("./sliteImport");
  try {
    importer = id === "markdown" ? await import("./importDoc") : await import("./sliteImport");
  } catch (error) {
    console.error("import: failed to load importer", error);
    useVault.getState().showToast({ title: "Couldn’t start the import.", status: "error" });
    return;
  }
  if ("importMarkdownFromDialog" in importer) await importer.importMarkdownFromDialog();
  else importer.useSliteImport.getState().openImport();
}
