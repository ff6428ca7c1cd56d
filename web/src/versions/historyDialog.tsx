// What the page area mounts for the History dialog. The dialog's own code loads when it is first
// opened, not with the page.
import { lazy, Suspense, useEffect, useRef, type RefObject } from "react";
import type { JSONContent } from "@tiptap/core";
import { ErrorBoundary, ModalCrashCard } from "../kit";
import { docOf, useVault } from "../vault/vault";
import { getLiveDoc } from "../vault/liveDocs";
import type { HistoryEditorHandle } from "./HistoryView";

const HistoryView = lazy(() => import("./HistoryView").then((module) => ({ default: module.HistoryView })));

/** What the page area mounts: the dialog for the open page while the vault's `historyOpen` is set. */
export function HistoryDialogHost({ editorRef }: { editorRef: RefObject<HistoryEditorHandle | null> }) {
  const open = useVault((state) => state.historyOpen);
  const close = useVault((state) => state.closeHistory);
  const loaded = useVault((state) => state.loadedDoc);
  const title = useVault((state) => (loaded ? docOf(state, loaded.meta.id)?.title ?? loaded.meta.title : ""));
  // After a restore the caret goes back into the page, so the Ctrl+Z the question promised works at
  // once. This runs after the dialog's own focus traps have let go.
  const restored = useRef(false);
  useEffect(() => {
    if (open || !restored.current) return;
    restored.current = false;
    editorRef.current?.focus();
  }, [open, editorRef]);
  if (!open || !loaded) return null;
  const live = getLiveDoc(loaded.meta.id);
  if (!live) return null;
  return (
    <ErrorBoundary label="history" fallback={<ModalCrashCard what="History" onClose={close} />} resetKey={loaded.meta.id}>
      <Suspense fallback={null}>
        <HistoryView key={loaded.meta.id} docId={loaded.meta.id} docTitle={title} liveYdoc={live} editorRef={editorRef} onClose={close} onRestored={() => (restored.current = true)} />
      </Suspense>
    </ErrorBoundary>
  );
}

/** The handle a Tiptap editor gives the dialog: replacing content is an ordinary, undoable edit. */
export function editorHandleOf(
  editor: { commands: { setContent(content: JSONContent): boolean; focus(): boolean } } | null,
): HistoryEditorHandle | null {
  return editor ? { replaceContent: (json) => void editor.commands.setContent(json), focus: () => void editor.commands.focus() } : null;
}
