// The hosts of what loads after the start (see later.ts), and the list of what it loads.
import { lazy, Suspense } from "react";
import { useImportScreens } from "../markdown/importMenu";
import { useOpenFiles } from "../markdown/openFiles";
import { loadPasteConverter } from "../markdown/pasteHook";
import { loadDocGlyphs } from "../icons/DocIcon";
import { useStartSettled } from "../frame/startSettled";
import { loadLaterParts } from "../kit";

const importScreens = () => import("../markdown/ImportDialogs");
const ImportDialogs = lazy(() => importScreens().then((module) => ({ default: module.ImportDialogs })));

/** Loaded in this order once the start has settled. */
export const loadLaterModules: (() => Promise<unknown>)[] = [loadPasteConverter, importScreens, loadDocGlyphs, loadLaterParts];

/** The import screens: after the start, or at once for an import started or files opened sooner. */
export function ImportScreensHost() {
  const settled = useStartSettled((state) => state.settled);
  const wanted = useImportScreens((state) => state.wanted);
  const opening = useOpenFiles((state) => state.phase !== "idle");
  if (!settled && !wanted && !opening) return null;
  return (
    <Suspense fallback={null}>
      <ImportDialogs />
    </Suspense>
  );
}
