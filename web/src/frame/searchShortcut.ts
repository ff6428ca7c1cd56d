// The search shortcut listens from the first moment; the search dialog itself loads later.
import { useEffect } from "react";
import { useVault } from "../vault/vault";

/** Ctrl+K (or the meta key) opens search; for the application root. */
export function useSearchShortcut(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== "k" || !(event.metaKey || event.ctrlKey)) return;
      event.preventDefault();
      useVault.getState().openSearch();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
