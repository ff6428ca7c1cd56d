import { Extension, type AnyExtension, type Editor } from "@tiptap/core";
import type { FeatureContext } from "../editor/features/context";
import { isBindingUndoRedo, pasteHookPlugin, pasteSurroundings, ySyncPluginKey, type RemotePictures } from "./pasteHook";

export { setPasteSurroundings, type PasteSurroundings, type RemotePictures } from "./pasteHook";

interface PasteStorage {
  downloads: RemotePictures | null;
}

/** The page's paste, drop and web-picture downloads, for one page. */
export function editorPaste(pageId: string): AnyExtension {
  return Extension.create<Record<string, never>, PasteStorage>({
    name: "nuvelPaste",
    addStorage: () => ({ downloads: null }),
    addProseMirrorPlugins() {
      const editor = this.editor;
      const storage = this.storage;
      const live = (): Editor | null => (editor.isDestroyed ? null : editor);
      return [pasteHookPlugin({ pageId, editor: live, resumeDownloads: () => storage.downloads?.resume() })];
    },
    onCreate() {
      const editor = this.editor;
      this.storage.downloads = pasteSurroundings().remotePictures(() => (editor.isDestroyed ? null : editor), pageId);
      this.storage.downloads.resume();
    },
    onTransaction({ transaction }) {
      if (isBindingUndoRedo(transaction.getMeta(ySyncPluginKey))) this.storage.downloads?.resume();
    },
    onDestroy() {
      this.storage.downloads?.dispose();
      this.storage.downloads = null;
    },
  });
}

/** The editor runs no paste or drop while it is read-only, so the hook can always be there. */
export function pasteExtensions(context: FeatureContext): AnyExtension[] {
  return [editorPaste(context.docId)];
}
