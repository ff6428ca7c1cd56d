// "Copy as Markdown" from a page menu: the page is read ahead as the menu opens, so that the copy
// itself can happen inside the click that asks for it.
import { NUVEL_CLIPBOARD_TYPE, writeClipboardFlavours } from "../editor/blockIds";
import { useVault } from "../vault/vault";

type ExportModule = typeof import("../markdown/exportDoc");

interface ReadAhead {
  pageId: string;
  done: boolean;
  module: ExportModule | null;
  state: Uint8Array | null;
  failed: boolean;
}

let ahead: ReadAhead | null = null;

const COPIED = "Copied as Markdown.";
const NOT_COPIED = { title: "Couldn’t copy as Markdown.", status: "error" } as const;
const toast = (input: Parameters<ReturnType<typeof useVault.getState>["showToast"]>[0]) => useVault.getState().showToast(input);

export function prepareCopyAsMarkdown(pageId: string): void {
  const entry: ReadAhead = { pageId, done: false, module: null, state: null, failed: false };
  ahead = entry;
  import("../markdown/exportDoc")
    .then(async (module) => {
      entry.module = module;
      entry.state = await module.storedStateForCopy(pageId);
    })
    .catch(() => {
      entry.failed = true;
    })
    .finally(() => {
      entry.done = true;
    });
}

export function copyDocAsMarkdown(pageId: string): void {
  const ready = ahead?.pageId === pageId && ahead.done ? ahead : null;
  if (ready?.failed || (ready && !ready.module)) {
    console.warn("copy as markdown: reading ahead failed");
    toast(NOT_COPIED);
    return;
  }
  if (ready?.module) {
    let forms: { markdown: string; html: string } | null;
    try {
      forms = ready.module.docClipboardNow(pageId, ready.state);
    } catch (error) {
      console.warn("copy as markdown: failed", error);
      toast(NOT_COPIED);
      return;
    }
    if (!forms) {
      toast(ready.module.NOT_ON_THIS_DEVICE_TOAST);
      return;
    }
    const copied = writeClipboardFlavours({ "text/plain": forms.markdown, [NUVEL_CLIPBOARD_TYPE]: forms.html });
    toast(copied ? { title: COPIED, status: "success" } : NOT_COPIED);
    return;
  }
  void copySlowly(pageId);
}

async function copySlowly(pageId: string): Promise<void> {
  let module: ExportModule | null = null;
  const markdown = import("../markdown/exportDoc").then((loaded) => {
    module = loaded;
    return loaded.docMarkdownForClipboard(pageId);
  });
  try {
    const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clipboard) throw new Error("no clipboard");
    if (typeof ClipboardItem === "function" && typeof clipboard.write === "function") {
      // A pending value starts the write within the user's gesture.
      const blob = markdown.then((text) => new Blob([text], { type: "text/plain" }));
      await clipboard.write([new ClipboardItem({ "text/plain": blob })]);
    } else {
      await clipboard.writeText(await markdown);
    }
    toast({ title: COPIED, status: "success" });
  } catch (error) {
    const loaded = module as ExportModule | null;
    if (loaded && error instanceof loaded.DocNotOnDeviceError) {
      toast(loaded.NOT_ON_THIS_DEVICE_TOAST);
      return;
    }
    console.warn("copy as markdown: failed", error);
    toast(NOT_COPIED);
  } finally {
    markdown.catch(() => {});
  }
}
