import { useEffect, type ReactNode } from "react";
import { useWorkspaces } from "../vault/workspaces";

export function HighlightStyleProvider({ children }: { children: ReactNode }) {
  const style = useWorkspaces((state) => state.prefs.highlightStyle);
  useEffect(() => {
    const root = document.documentElement;
    if (style === "marker") root.setAttribute("data-highlight-style", "marker");
    else root.removeAttribute("data-highlight-style");
  }, [style]);
  return children;
}
