// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { markdownToYDocState } from "../markdown/docState";
import { NUVEL_CLIPBOARD_TYPE } from "../editor/blockIds";
import { useVault } from "../vault/vault";

// The stored page is the only stand-in: the clipboard forms come from the real export code.
const stored = new Map<string, Uint8Array>();
vi.mock("../vault/updateLog", async (original) => ({
  ...(await original<typeof import("../vault/updateLog")>()),
  loadYDocVersioned: async (id: string) => (stored.has(id) ? { state: stored.get(id)!, updatedAt: 0, createdAt: 0, meta: null } : null),
}));

const { copyDocAsMarkdown, prepareCopyAsMarkdown } = await import("./copyMarkdown");

// The page's copy goes through a copy event; the flavours it sets are what the system clipboard gets.
let copied: Map<string, string> | null;
beforeEach(() => {
  copied = null;
  document.execCommand = ((command: string) => {
    if (command !== "copy") return false;
    const flavours = new Map<string, string>();
    const data = {
      clearData: () => flavours.clear(),
      setData: (type: string, text: string) => void flavours.set(type, text),
      getData: (type: string) => flavours.get(type) ?? "",
    };
    const event = new Event("copy", { cancelable: true }) as Event & { clipboardData: typeof data };
    Object.defineProperty(event, "clipboardData", { value: data });
    window.dispatchEvent(event);
    copied = flavours;
    return true;
  }) as typeof document.execCommand;
});
afterEach(() => {
  stored.clear();
  vi.restoreAllMocks();
});

describe("Copy as Markdown", () => {
  it("puts Markdown in the plain-text flavour and the page's HTML only in the program's own", async () => {
    stored.set("P", markdownToYDocState("# Plans\n\nSome **bold** words and a [link](https://example.com).\n\n- one\n- two\n"));
    const toast = vi.spyOn(useVault.getState(), "showToast");
    prepareCopyAsMarkdown("P");
    // The menu opening reads the page ahead; the click comes once that is done.
    await import("../markdown/exportDoc");
    await new Promise((resolve) => setTimeout(resolve, 20));
    copyDocAsMarkdown("P");
    expect(copied).not.toBeNull();
    const plain = copied!.get("text/plain")!;
    expect(plain).toBe("# Plans\n\nSome **bold** words and a [link](https://example.com).\n\n-   one\n-   two");
    expect(plain).not.toMatch(/<[a-z/][^>]*>/i);
    expect(copied!.get(NUVEL_CLIPBOARD_TYPE)).toMatch(/^<h1[^>]*>Plans<\/h1>/);
    expect(copied!.get(NUVEL_CLIPBOARD_TYPE)).toContain("<strong>bold</strong>");
    expect(toast).toHaveBeenLastCalledWith({ title: "Copied as Markdown.", status: "success" });
  });
});
