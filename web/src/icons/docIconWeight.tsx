import { createContext, useContext, type ReactNode } from "react";
import { useWorkspaces } from "../vault/workspaces";
import type { DocIconWeight } from "../vault/settings";

const DocIconWeightContext = createContext<DocIconWeight>("fill");

export function DocIconWeightProvider({ children }: { children: ReactNode }) {
  const weight = useWorkspaces((state) => state.prefs.docIconWeight);
  return <DocIconWeightContext.Provider value={weight}>{children}</DocIconWeightContext.Provider>;
}

export const useDocIconWeight = () => useContext(DocIconWeightContext);
