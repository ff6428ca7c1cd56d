// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { useVault } from "../vault/vault";
import { yDocStateToJson } from "./docState";
import { exportDocToPath } from "./exportDoc";
import { fakeFiles, type FakeFiles } from "./fakeFiles";
import { IMPORT_BATCH } from "./pages";
import { FakeRefusal } from "../shell/fakeBackend";
import { checkImportFits, importToast, parseUsageRow, prepareMarkdownImport, commitMarkdownImport, screenFileSize, screenFileText, localImageRel } from "./importDoc";
import { parseMarkdownFile } from "./format";
import { buildReportMarkdown, countSliteDocs, nameCollator, NOT_A_BACKUP, prepareSliteImport, rewriteBody, runSliteImport, stripCollisionSuffix, useSliteImport } from "./sliteImport";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { SliteImportScreen } from "./ImportDialogs";
import { IMPORT_ITEMS, SLITE_CREAM, SLITE_DARK } from "./importMenu";
import { setMarkdownNeighbours } from "./neighbours";

let fake: FakeFiles;
const base64ToBytes = (text: string) => Uint8Array.from(atob(text), (char) => char.charCodeAt(0));
const jsonOf = (page: Record<string, unknown>) => yDocStateToJson(base64ToBytes(String(page.crdtStateB64)));

beforeEach(() => {
  useVault.setState({
    activeWorkspaceId: "W1",
    workspaceDir: "/data/workspaces/W1",
    documents: [],
    reloadDocuments: async () => {},
    selectDoc: async () => {},
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  fake?.uninstall();
  vi.restoreAllMocks();
});

describe("screens and the storage check", () => {
  it.each([
    [0, "empty"],
    [Number.NaN, "empty"],
    [10_485_760, null],
    [10_485_761, "tooLarge"],
  ])("size %d", (size, screen) => expect(screenFileSize(size)).toBe(screen));

  it("treats only white space as empty", () => expect(screenFileText(" \n\t")).toBe("empty"));

  it("refuses only on a usable answer that does not fit", () => {
    const usage = parseUsageRow({ document_bytes: "1", version_bytes: 0, object_bytes: 0, total_bytes: 999_000, quota_bytes: 1_000_000, unlimited: false });
    expect(checkImportFits(usage, 2_000, { signedOut: false })).toMatchObject({ kind: "refused", freeBytes: 1_000, incomingBytes: 2_000 });
    expect(checkImportFits(null, 2_000, { signedOut: true })).toEqual({ kind: "allowed", reason: "signedOut" });
    expect(parseUsageRow({ document_bytes: 0, version_bytes: 0, object_bytes: 0, total_bytes: 0, quota_bytes: 5, unlimited: true })).toBeNull();
  });

  it.each([
    ["../a.png", null],
    ["/tmp/a.png", null],
    ["attachments/x/a.png", null],
    ["https://e/a.png", null],
    ["./img/My%20Cat.PNG", "img/My Cat.PNG"],
  ])("local picture path of %s", (address, rel) => expect(localImageRel(address)).toBe(rel));

  it.each([
    [[], "Imported “Trip”.", undefined, "success"],
    [[{ src: "a", reason: "missing" }], "Imported “Trip”", "1 image couldn’t be found next to the file.", "warning"],
    [[{ src: "a", reason: "notAnImage" }, { src: "b", reason: "notAnImage" }], "Imported “Trip”", "2 linked files aren’t images, so they were left out.", "warning"],
    [[{ src: "a", reason: "missing" }, { src: "b", reason: "failed" }], "Imported “Trip”", "2 images couldn’t be added.", "warning"],
  ])("report toast %#", (skipped, title, description, status) => {
    const toast = importToast("Imported “Trip”.", { ingested: 0, external: 0, skipped: skipped as never, tooLarge: 0 });
    expect(toast).toEqual(description ? { title, description, status } : { title, status });
  });
});

describe("the import entries", () => {
  it.each([
    [false, SLITE_DARK, SLITE_CREAM],
    [true, SLITE_CREAM, SLITE_DARK],
  ])("draw the round logo for the theme (dark: %s)", async (dark, circle, mark) => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    document.documentElement.classList.toggle("dark", dark);
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    try {
      const Icon = IMPORT_ITEMS[1].Icon;
      await act(async () => root.render(createElement(Icon)));
      expect([host.querySelector("circle")!.getAttribute("fill"), host.querySelector("path")!.getAttribute("fill")]).toEqual([circle, mark]);
      expect(host.querySelector("svg")!.getAttribute("aria-hidden")).toBe("true");
    } finally {
      act(() => root.unmount());
      host.remove();
      document.documentElement.classList.remove("dark");
    }
  });
});

describe("importing a Markdown file", () => {
  it("stores the sibling picture, keeps the web one and makes the page", async () => {
    fake = fakeFiles({ "/in/Trip.md": "# Trip\n\n![a](img/a.png)\n\n![w](https://e.x/w.png)\n\n![m](gone.png)", "/in/img/a.png": "KIND:png bytes" });
    const parsed = parseMarkdownFile({ name: "Trip.md", text: fake.files.get("/in/Trip.md")! });
    const prepared = await prepareMarkdownImport(parsed, { mdDir: "/in" });
    expect(prepared.imageBytes).toBe("KIND:png bytes".length);
    const made = await commitMarkdownImport(prepared);
    expect(made.id).toBe(prepared.docId);
    expect(made.images).toEqual({ ingested: 1, external: 1, skipped: [{ src: "gone.png", reason: "missing" }], tooLarge: 0 });
    const page = fake.created[0]!;
    expect(page).toMatchObject({ id: prepared.docId, title: "Trip", workspaceId: "W1", parentId: null });
    const pictures = jsonOf(page).content!.filter((node) => node.type === "image");
    expect(pictures[0]!.attrs).toMatchObject({ dataRel: expect.stringMatching(new RegExp(`^attachments/${prepared.docId}/img-[0-9A-Z]{26}\\.png$`)), hash: "a".repeat(64) });
    expect(pictures[1]!.attrs!.src).toBe("https://e.x/w.png");
    expect(fake.files.has(`/data/workspaces/W1/${pictures[0]!.attrs!.dataRel}`)).toBe(true);
  });

  it("skips a sibling that is not a picture", async () => {
    fake = fakeFiles({ "/in/logo.png": "<svg/>" });
    const prepared = await prepareMarkdownImport(parseMarkdownFile({ name: "a.md", text: "![l](logo.png)" }), { mdDir: "/in" });
    expect((await commitMarkdownImport(prepared)).images.skipped).toEqual([{ src: "logo.png", reason: "notAnImage" }]);
  });

  it("comes back from an export with its title, icon, ids and pictures", async () => {
    fake = fakeFiles({ "/data/workspaces/W1/attachments/D1/img-a.png": "KIND:png x" });
    const state = Y.encodeStateAsUpdate(await docWith("## Part {#abcd12}\n\n![p](attachments/D1/img-a.png)"));
    useVault.setState({ documents: [{ id: "D1", title: "Plans", icon: "🚀", iconSymbol: null, parent_id: null, order: 1, onlineOnly: false, offlineAvailable: false }] });
    const updateLog = await import("../vault/updateLog");
    vi.spyOn(updateLog, "loadYDocVersioned").mockResolvedValue({ state, updatedAt: 2, createdAt: 1, meta: null as never });
    await exportDocToPath("D1", "/out/Plans");
    const text = fake.files.get("/out/Plans.md")!;
    expect(fake.files.get("/out/Plans assets/img-a.png")).toBe("KIND:png x");
    const made = await commitMarkdownImport(await prepareMarkdownImport(parseMarkdownFile({ name: "Plans.md", text }), { mdDir: "/out" }));
    expect(made.images.ingested).toBe(1);
    const page = fake.created[0]!;
    expect(page).toMatchObject({ title: "Plans", icon: "🚀" });
    const json = jsonOf(page);
    expect(json.content![0]).toMatchObject({ type: "heading", attrs: { blockId: "abcd12" } });
    expect(json.content![1]!.attrs!.dataRel).toMatch(/^attachments\/.+\/img-.+\.png$/);
  });
});

async function docWith(md: string): Promise<Y.Doc> {
  const { markdownToYDocState } = await import("./docState");
  const doc = new Y.Doc();
  Y.applyUpdate(doc, markdownToYDocState(md));
  return doc;
}

describe("backup-archive import", () => {
  const zip = {
    "slite-backup/organization.json": '{"name": " Acme "}',
    "slite-backup/channels/Product/Roadmap.md": "---\ntitle: Roadmap\ncreated at: 2024-01-02T00:00:00Z\n---\n# Roadmap\n\n[Spec](/Product/Spec%20v2.md#part) ![d](img/diagram.png) [contract](files/Contract%20final.pdf) [x](../secret.txt)",
    "slite-backup/channels/Product/img/diagram.png": "KIND:png d",
    "slite-backup/channels/Product/files/Contract final.pdf": "pdf",
    "slite-backup/channels/Product/Roadmap/Q1.md": "q1 [API](/Engineering/API.md)",
    "slite-backup/channels/Product/Archive/Old.md": "not read",
    "slite-backup/channels/Engineering/API.md": "---\ncreated at: someday\n---\napi",
    "slite-backup/channels/Engineering/Page 10.md": "p10",
    "slite-backup/channels/Engineering/Page 9.md": "p9",
    "slite-backup/channels/Engineering/Plan - a1B2c3D4e5F6.md": "plan",
  };

  it.each([
    ["slite-backup folder", { "slite-backup/channels/": "" }, "/data/import-temp/slite-import-2024-05-06T07-08-09-010Z/slite-backup"],
    ["channels at the top", { "channels/": "" }, "/data/import-temp/slite-import-2024-05-06T07-08-09-010Z"],
    ["one folder holding channels", { "export/channels/": "" }, "/data/import-temp/slite-import-2024-05-06T07-08-09-010Z/export"],
  ])("finds the backup root: %s", async (_name, tree, root) => {
    fake = fakeFiles({ "/in/b.zip": "zip" }, { zip: tree });
    const prepared = await prepareSliteImport("/in/b.zip", new Date(Date.UTC(2024, 4, 6, 7, 8, 9, 10)));
    expect(prepared).toEqual({ tempDir: "/data/import-temp/slite-import-2024-05-06T07-08-09-010Z", backupRoot: root, orgName: "Imported Workspace" });
  });

  it.each(["C", "POSIX", "", "c", "en-US", "de-DE", "fr", "C.UTF-8"])("sorts names by their letters alone with the language %j", (language) => {
    const names = ["Windows Doc", "éclair", "Page 10", "banana", "Éclair 2", "page 9", "Zebra"];
    expect(names.sort(nameCollator(language).compare)).toEqual(["banana", "éclair", "Éclair 2", "page 9", "Page 10", "Windows Doc", "Zebra"]);
  });

  it("refuses an archive without channels and leaves no temporary folder", async () => {
    fake = fakeFiles({ "/in/b.zip": "zip", "/data/import-temp/old/x": "left over" }, { zip: { "notes/a.md": "a" } });
    await expect(prepareSliteImport("/in/b.zip")).rejects.toThrow(NOT_A_BACKUP);
    expect([...fake.dirs].some((dir) => dir.startsWith("/data/import-temp/"))).toBe(false);
  });

  it("imports documents as a page tree with links, pictures, files and a report", async () => {
    fake = fakeFiles({ "/in/b.zip": "zip" }, { zip });
    const prepared = await prepareSliteImport("/in/b.zip");
    expect(prepared.orgName).toBe("Acme");
    expect(await countSliteDocs(prepared)).toBe(7);
    const progress: string[] = [];
    const report = await runSliteImport({ prepared, onProgress: (p) => progress.push(`${p.phase}:${p.docsProcessed}`), now: () => Date.UTC(2024, 5, 1) });
    // The count in between moves with the clock.
    expect([...progress.slice(0, 2), ...progress.slice(-3)]).toEqual(["scanning:0", "writing:0", "writing:6", "finalizing:6", "finalizing:6"]);
    const byTitle = new Map(fake.created.map((page) => [String(page.title), page]));
    const top = fake.created.filter((page) => page.parentId === null).sort((a, b) => Number(a.order) - Number(b.order)).map((page) => page.title);
    expect(top).toEqual(["API", "Page 9", "Page 10", "Plan", "Roadmap", "Slite Import Report"]);
    expect(byTitle.get("Q1")!.parentId).toBe(byTitle.get("Roadmap")!.id);
    expect(byTitle.has("Old")).toBe(false);
    expect(byTitle.get("API")!.createdAt).toBe(Date.UTC(2024, 5, 1));
    expect(byTitle.get("API")!.updatedAt).toBe(Date.UTC(2024, 5, 1));
    expect(report).toMatchObject({ orgName: "Acme", docsImported: 6, imagesCopied: 1, linksResolved: 1, unresolvedLinks: [{ docTitle: "Roadmap", target: "/Product/Spec v2.md#part" }] });
    expect(report.datesFallback.map((doc) => doc.docTitle)).toEqual(["API", "Page 10", "Page 9", "Plan", "Q1"]);
    expect(report.preservedAttachments).toEqual([{ docTitle: "Roadmap", name: "Contract final.pdf" }]);

    const roadmap = byTitle.get("Roadmap")!;
    const id = String(roadmap.id);
    expect(fake.files.get(`/data/workspaces/W1/attachments/${id}/diagram.png`)).toBe("KIND:png d");
    expect(fake.files.get(`/data/workspaces/W1/files/${id}/Contract_final.pdf`)).toBe("pdf");
    const content = JSON.stringify(jsonOf(roadmap));
    expect(content).toContain(`nuvel://file/files/${id}/Contract_final.pdf?name=Contract%20final.pdf`);
    expect(content).toContain('"docId":"unresolved"');
    expect(content).not.toContain("secret");
    expect(JSON.stringify(jsonOf(byTitle.get("Q1")!))).toContain(`"docId":"${byTitle.get("API")!.id}"`);
    expect(JSON.stringify(jsonOf(byTitle.get("Slite Import Report")!))).toContain("Documents with no readable date");
  });

  describe("a large archive, written while it is read", () => {
    const large: Record<string, string> = { "slite-backup/channels/A/Lost.md": "lost", "slite-backup/channels/A/Lost/Child.md": "child", "slite-backup/channels/A/Kept.md": "kept" };
    for (let n = 0; n < IMPORT_BATCH + 10; n++) large[`slite-backup/channels/B/Note ${String(n).padStart(3, "0")}.md`] = `note ${n}`;
    const unreadable = (path: string) => path.endsWith("/Lost.md");
    const start = async () => {
      fake = fakeFiles({ "/in/b.zip": "zip" }, { zip: large });
      fake.backend.handle("read_text_files", ({ args }) => (args!.paths as string[]).map((path) => (unreadable(path) ? { error: "unreadable" } : { text: fake.files.get(path) })));
      return prepareSliteImport("/in/b.zip");
    };

    it("moves the sub-pages of an unreadable document to the top level, after the others", async () => {
      const report = await runSliteImport({ prepared: await start() });
      expect(report.docsImported).toBe(IMPORT_BATCH + 12);
      const top = fake.created.filter((page) => page.parentId === null).sort((a, b) => Number(a.order) - Number(b.order)).map((page) => page.title);
      expect(top.slice(0, 1)).toEqual(["Kept"]);
      expect(top.slice(-2)).toEqual(["Child", "Slite Import Report"]);
      expect(new Set(fake.created.map((page) => page.id)).size).toBe(IMPORT_BATCH + 13);
    });

    it("reads file by file where a batch of reads is refused, each file keeping its own fate", async () => {
      const prepared = await start();
      fake.backend.handle("read_text_files", () => new FakeRefusal("not now"));
      fake.backend.handle("read_text_file", ({ args }) => (unreadable(String(args!.path)) ? new FakeRefusal("unreadable") : fake.files.get(String(args!.path))));
      const report = await runSliteImport({ prepared });
      expect(report.docsImported).toBe(IMPORT_BATCH + 12);
      expect(report.warnings).toEqual(["Could not read Lost.md; skipped."]);
    });

    it("keeps the pages written before one the store refuses, and reports its error", async () => {
      const prepared = await start();
      fake.backend.handle("docs_create_many", () => new FakeRefusal("a page was refused"));
      fake.backend.handle("docs_create", ({ args }) => {
        if (args!.title === "Note 205") return new FakeRefusal("disk full");
        fake.created.push(args!);
        return null;
      });
      await expect(runSliteImport({ prepared })).rejects.toBe("disk full");
      expect(fake.created.map((page) => page.title)).toContain("Note 204");
      expect(fake.created.map((page) => page.title)).not.toContain("Note 205");
      expect(fake.created.map((page) => page.title)).not.toContain("Slite Import Report");
    });
  });

  it("keeps pictures of one name apart and links a document whose name holds #", async () => {
    fake = fakeFiles({ "/in/b.zip": "zip" }, {
      zip: {
        "channels/P/C# tips.md": "![a](one/image.png) ![b](two/image.png) ![c](Screenshot%20(1).png) ![d](%E5%9B%BE1.png) ![e](%E8%A1%A81.png) ![f](one/image.png)",
        "channels/P/one/image.png": "KIND:png one",
        "channels/P/two/image.png": "KIND:png two",
        "channels/P/Screenshot (1).png": "KIND:png three",
        "channels/P/图1.png": "KIND:png four",
        "channels/P/表1.png": "KIND:png five",
        "channels/P/Index.md": "[tips](/P/C%23%20tips.md#top) ![t](diagram.tiff) ![p](diagram.png)",
        "channels/P/diagram.tiff": "KIND:tiff six",
        "channels/P/diagram.png": "KIND:png seven",
      },
    });
    // A converted picture takes the extension of its new kind.
    const png = "\x89PNG\r\n\x1a\n";
    setMarkdownNeighbours({ convertPicture: async (bytes) => ({ bytes: Uint8Array.from(png + new TextDecoder().decode(bytes), (char) => char.charCodeAt(0)) }) });
    fake.backend.handle("read_binary_file", ({ args }) => btoa(fake.files.get(String(args!.path))!));
    fake.backend.handle("write_binary_file", ({ args }) => {
      fake.files.set(String(args!.path), atob(String(args!.base64Data)));
      return null;
    });
    fake.backend.handle("delete_file", ({ args }) => {
      fake.files.delete(String(args!.path));
      return null;
    });
    const report = await runSliteImport({ prepared: await prepareSliteImport("/in/b.zip") }).finally(() => setMarkdownNeighbours(null));
    expect(report).toMatchObject({ linksResolved: 1, unresolvedLinks: [], warnings: [] });
    const tips = fake.created.find((page) => page.title === "C# tips")!;
    const stored = (page: Record<string, unknown>) => [...JSON.stringify(jsonOf(page)).matchAll(/"src":"([^"]+)"/g)].map((match) => fake.files.get(`/data/workspaces/W1/${match[1]}`));
    expect(stored(tips)).toEqual(["KIND:png one", "KIND:png two", "KIND:png three", "KIND:png four", "KIND:png five", "KIND:png one"]);
    expect(stored(fake.created.find((page) => page.title === "Index")!)).toEqual([`${png}KIND:tiff six`, "KIND:png seven"]);
    expect(JSON.stringify(jsonOf(fake.created.find((page) => page.title === "Index")!))).toContain(`"docId":"${tips.id}"`);
  });

  it.each([
    ["![a](img/Screenshot%20(1).png)", "![a](attachments/D/Screenshot__1_.png)", "/t/channels/P/img/Screenshot (1).png"],
    ["![a](img/Screenshot (1).png) after", "![a](attachments/D/Screenshot__1_.png) after", "/t/channels/P/img/Screenshot (1).png"],
    ["![a](<img/my pic.png>)", "![a](attachments/D/my_pic.png)", "/t/channels/P/img/my pic.png"],
    ['![a](img/pic.png "A title")', '![a](attachments/D/pic.png "A title")', "/t/channels/P/img/pic.png"],
    ["[f](<files/a (draft).pdf>)", "[f](nuvel://file/files/D/a__draft_.pdf?name=a%20%28draft%29.pdf)", "/t/channels/P/files/a (draft).pdf"],
    ["[f](files/smile%20%3A%29.pdf)", "[f](nuvel://file/files/D/smile___.pdf?name=smile%20%3A%29.pdf)", "/t/channels/P/files/smile :).pdf"],
    ["[![shot](img/a.png)](https://e.x/a)", "[![shot](attachments/D/a.png)](https://e.x/a)", "/t/channels/P/img/a.png"],
    ["[![shot](img/a.png)](../x.pdf)", "![shot](attachments/D/a.png)", "/t/channels/P/img/a.png"],
    ["[![b](b.png) the brief](b.pdf)", "[![b](attachments/D/b.png) the brief](nuvel://file/files/D/b.pdf?name=b.pdf)", "/t/channels/P/b.png /t/channels/P/b.pdf"],
    // A "!" right after a link starts the next one; one before a picture's own stays text.
    ["[a](x.pdf)![b](y.png) and a[c](z.pdf)", "[a](nuvel://file/files/D/x.pdf?name=x.pdf)![b](attachments/D/y.png) and a[c](nuvel://file/files/D/z.pdf?name=z.pdf)", "/t/channels/P/x.pdf /t/channels/P/y.png /t/channels/P/z.pdf"],
    ["!![a](b.png)", "!![a](attachments/D/b.png)", "/t/channels/P/b.png"],
    ["- [ ] tea [a [b](c.pdf)", "- [ ] tea [a [b](nuvel://file/files/D/c.pdf?name=c.pdf)", "/t/channels/P/c.pdf"],
    ["[a\\]b](c.pdf) ![d](e\\).png)", "[a\\]b](nuvel://file/files/D/c.pdf?name=c.pdf) ![d](attachments/D/e_.png)", "/t/channels/P/c.pdf /t/channels/P/e).png"],
  ])("reads the target of %s", (body, rewritten, sources) => {
    const out = rewriteBody(body, { id: "D", sourceFolderAbs: "/t/channels/P" }, new Map());
    expect({ body: out.body, sources: out.media.map((item) => item.sourceAbs).join(" ") }).toEqual({ body: rewritten, sources });
  });

  /** The backup-import screen, drawn and driven by its buttons' labels. */
  async function screen(run: (press: (label: string) => Promise<void>, host: HTMLElement) => Promise<void>) {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.body.appendChild(document.createElement("div"));
    const root = createRoot(host);
    const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    const press = async (label: string) => {
      await act(async () => [...host.querySelectorAll("button")].find((button) => button.textContent === label)!.click());
      for (let i = 0; i < 10; i++) await settle();
    };
    try {
      await act(async () => root.render(createElement(SliteImportScreen)));
      await act(async () => useSliteImport.getState().openImport());
      await run(press, host);
    } finally {
      act(() => root.unmount());
      host.remove();
      useSliteImport.getState().closeImport();
      setMarkdownNeighbours(null);
    }
  }

  it("goes no further when the new workspace did not open, so nothing lands in the open one", async () => {
    fake = fakeFiles({ "/in/b.zip": "zip" }, { zip: { "channels/P/A.md": "a" } });
    fake.backend.handle("dialog_pick", () => "/in/b.zip");
    const ids = ["W1"];
    const deleteWorkspace = vi.fn(async () => {});
    // The workspace is added, but opening it failed: the vault still shows W1.
    setMarkdownNeighbours({ addWorkspace: async () => void ids.push("W2"), workspaceIds: () => ids, deleteWorkspace });
    await screen(async (press, host) => {
      await press("Choose Slite backup");
      await press("Import");
      expect(host.textContent).toContain("The import didn’t finish, so nothing was added. Please try again.");
      expect(fake.created).toEqual([]);
      expect(deleteWorkspace).toHaveBeenCalledWith("W2");
    });
  });

  it.each([
    ["extract_zip", "[disk-full] unpacking the archive: it needs 15.6 GB of free space, and 1 GB is free", "There isn’t enough free space on your computer to import this backup. Free up some space, then try again."],
    ["extract_zip", "[disk-full] unpacking the archive: No space left on device", "There isn’t enough free space on your computer to import this backup. Free up some space, then try again."],
    ["docs_create", "database or disk is full", "The import didn’t finish, so nothing was added. Your computer's disk is full. Free up some space, then try again."],
  ])("says a refusal of %s for space in the app's words", async (command, refusal, said) => {
    fake = fakeFiles({ "/in/b.zip": "zip" }, { zip: { "channels/P/A.md": "a" } });
    fake.backend.handle("dialog_pick", () => "/in/b.zip");
    for (const name of command === "extract_zip" ? [command] : ["docs_create_many", command]) fake.backend.handle(name, () => new FakeRefusal(refusal));
    const ids = ["W1"];
    setMarkdownNeighbours({ addWorkspace: async () => void (ids.push("W2"), useVault.setState({ activeWorkspaceId: "W2" })), workspaceIds: () => ids, deleteWorkspace: async () => {} });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await screen(async (press, host) => {
      await press("Choose Slite backup");
      if (command !== "extract_zip") await press("Import");
      await vi.waitFor(() => expect(host.textContent).toContain(said));
      expect(host.textContent).not.toMatch(/disk is full"|database or|\[disk-full\]/);
    });
  });

  it("opens one file dialog and starts one import however often their buttons are pressed", async () => {
    fake = fakeFiles({ "/in/b.zip": "zip" }, { zip: { "channels/P/A.md": "a" } });
    const ids = ["W1"];
    const addWorkspace = vi.fn(async () => {
      ids.push(`W${ids.length + 1}`);
      useVault.setState({ activeWorkspaceId: ids.at(-1)! });
    });
    setMarkdownNeighbours({ addWorkspace, workspaceIds: () => ids });
    let picks = 0;
    fake.backend.handle("dialog_pick", () => (picks++, "/in/b.zip"));
    await screen(async (_press, host) => {
      const choose = [...host.querySelectorAll("button")].find((button) => button.textContent === "Choose Slite backup")!;
      await act(async () => {
        choose.click();
        choose.click();
      });
      await vi.waitFor(() => expect(host.textContent).toContain("Name your workspace"));
      expect(picks).toBe(1);
      const importButton = [...host.querySelectorAll("button")].find((button) => button.textContent === "Import")!;
      await act(async () => {
        importButton.click();
        importButton.click();
      });
      await vi.waitFor(() => expect(useSliteImport.getState().open).toBe(false));
      expect(addWorkspace).toHaveBeenCalledTimes(1);
      expect(fake.created.map((page) => page.title)).toEqual(["A", "Slite Import Report"]);
    });
  });

  it.each([
    ['{"name": "Acme"}', "We’ll import Acme’s Slite backup into a new workspace. You can rename it later.", "Acme"],
    ["not json", "We’ll import the Slite backup into a new workspace. You can rename it later.", "Imported Workspace"],
  ])("names the workspace from organization.json %s", async (organization, sentence, field) => {
    fake = fakeFiles({ "/in/b.zip": "zip" }, { zip: { "organization.json": organization, "channels/P/A.md": "a" } });
    fake.backend.handle("dialog_pick", () => "/in/b.zip");
    await screen(async (press, host) => {
      await press("Choose Slite backup");
      expect(host.querySelector("p")!.textContent).toBe(sentence);
      expect(host.querySelector("input")!.value).toBe(field);
    });
  });

  it("never reaches outside the document's folder", () => {
    const doc = { id: "D", sourceFolderAbs: "/t/channels/P" };
    for (const target of ["../secret.txt", "/etc/passwd.png", "~/x", "a/%2E%2E/b", "a%5C..%5Cb"]) {
      const out = rewriteBody(`![x](${target}) [y](${target})`, doc, new Map());
      expect({ target, media: out.media }).toEqual({ target, media: [] });
    }
  });

  it.each([
    ["Plan - a1B2c3D4e5F6", "Plan"],
    ["Plan - abcdefghijklmnop", "Plan - abcdefghijklmnop"],
    ["Plan - ABCDEFGHIJKL", "Plan - ABCDEFGHIJKL"],
  ])("collision suffix of %s", (base, title) => expect(stripCollisionSuffix(base)).toBe(title));

  it("lists at most 100 lines per section", () => {
    const unresolvedLinks = Array.from({ length: 101 }, (_v, index) => ({ docTitle: "D", target: `/x${index}.md` }));
    const text = buildReportMarkdown({ orgName: "O", docsImported: 1, imagesCopied: 0, imagesBytes: 2048, imagesTooLarge: 0, linksResolved: 0, unresolvedLinks, preservedAttachments: [], filesBytes: 0, datesFallback: [], warnings: [] }, new Date(Date.UTC(2024, 0, 5)));
    expect(text.startsWith("Imported from Slite backup of **O** on 2024-01-05.\n\n## Summary\n\n- Documents imported: **1**\n- Images copied: **0** (2 KB)")).toBe(true);
    expect(text).toContain('- "D" → `/x99.md`\n- …and 1 more.\n');
    expect(text).not.toContain("/x100.md");
  });
});
