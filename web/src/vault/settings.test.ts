import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { clampSidebarWidth, defaultSettings, loadAppSettings, makeWorkspace, normaliseSettings, saveAppSettings } from "./settings";

const NOW = new Date("2026-01-02T03:04:05.000Z");
const normalise = (raw: unknown, stored = "dark-yellow") => normaliseSettings(raw, stored, NOW);
const ws = (id: string, name = id) => ({ id, name, added_at: "2025-01-01T00:00:00.000Z", cloudId: null, owner: null });

describe("normaliseSettings", () => {
  it.each<[string, unknown, (s: ReturnType<typeof normalise>) => unknown, unknown]>([
    ["JSON null gives no settings", null, (s) => s, null],
    ["an array gives no settings", [], (s) => s, null],
    ["version is always 1", { version: 7 }, (s) => s!.version, 1],
    ["workspaces not an array", { workspaces: {} }, (s) => s!.workspaces, []],
    [
      "entries without a text id and name are dropped",
      { workspaces: [ws("a"), { id: 1, name: "x" }, { id: "b" }, null, "c", ws("d")] },
      (s) => s!.workspaces.map((w) => w.id),
      ["a", "d"],
    ],
    [
      "entry fields are normalised",
      { workspaces: [{ id: "a", name: "A", added_at: 5, cloudId: 3, owner: "u1", extra: true }] },
      (s) => s!.workspaces[0],
      { id: "a", name: "A", added_at: NOW.toISOString(), cloudId: null, owner: "u1" },
    ],
    ["lastOpened naming a kept workspace", { workspaces: [ws("a")], lastOpenedWorkspaceId: "a" }, (s) => s!.lastOpenedWorkspaceId, "a"],
    ["lastOpened naming no workspace", { workspaces: [ws("a")], lastOpenedWorkspaceId: "z" }, (s) => s!.lastOpenedWorkspaceId, null],
    ["missing theme takes the stored copy", {}, (s) => s!.theme, "light-green"],
    ["null theme takes the stored copy", { theme: null }, (s) => s!.theme, "light-green"],
    ["a non-text theme takes the default", { theme: 42 }, (s) => s!.theme, "light-green"],
    ["an unknown text theme is kept", { theme: "purple" }, (s) => s!.theme, "purple"],
    ["theme mode follows the file's theme", { theme: "dark-red" }, (s) => s!.prefs.themeMode, "dark"],
    ["theme mode follows the stored copy", {}, (s) => s!.prefs.themeMode, "light"],
    ["a valid theme mode stays", { theme: "dark-red", prefs: { themeMode: "system" } }, (s) => s!.prefs.themeMode, "system"],
    ["sidebar width 0", { prefs: { sidebarWidth: 0 } }, (s) => s!.prefs.sidebarWidth, 280],
    ["sidebar width negative", { prefs: { sidebarWidth: -5 } }, (s) => s!.prefs.sidebarWidth, 280],
    ["sidebar width text", { prefs: { sidebarWidth: "300" } }, (s) => s!.prefs.sidebarWidth, 280],
    ["sidebar width kept as given", { prefs: { sidebarWidth: 9000 } }, (s) => s!.prefs.sidebarWidth, 9000],
    ["missing confirmExternalLinks reads true", { prefs: {} }, (s) => s!.prefs.confirmExternalLinks, true],
    ["confirmExternalLinks false stays", { prefs: { confirmExternalLinks: false } }, (s) => s!.prefs.confirmExternalLinks, false],
    ["sidebarCollapsed 'yes' reads false", { prefs: { sidebarCollapsed: "yes" } }, (s) => s!.prefs.sidebarCollapsed, false],
    ["sidebarCollapsed true stays", { prefs: { sidebarCollapsed: true } }, (s) => s!.prefs.sidebarCollapsed, true],
    ["density other than compact", { prefs: { sidebarDensity: "COMPACT" } }, (s) => s!.prefs.sidebarDensity, "normal"],
    ["density compact", { prefs: { sidebarDensity: "compact" } }, (s) => s!.prefs.sidebarDensity, "compact"],
    ["icon weight unknown", { prefs: { docIconWeight: "bold" } }, (s) => s!.prefs.docIconWeight, "fill"],
    ["icon weight duotone", { prefs: { docIconWeight: "duotone" } }, (s) => s!.prefs.docIconWeight, "duotone"],
    ["highlight unknown", { prefs: { highlightStyle: 1 } }, (s) => s!.prefs.highlightStyle, "flat"],
    ["booleans of the wrong type", { prefs: { openLastOnLaunch: 0, showBreadcrumb: "no", autoDownloadUpdates: null } },
      (s) => [s!.prefs.openLastOnLaunch, s!.prefs.showBreadcrumb, s!.prefs.autoDownloadUpdates], [true, true, true]],
    ["booleans kept", { prefs: { openLastOnLaunch: false, showBreadcrumb: false, autoDownloadUpdates: false } },
      (s) => [s!.prefs.openLastOnLaunch, s!.prefs.showBreadcrumb, s!.prefs.autoDownloadUpdates], [false, false, false]],
    ["neutral accent unknown", { prefs: { neutralAccent: "pink" } }, (s) => s!.prefs.neutralAccent, "blue"],
    ["prefs not an object", { prefs: [1] }, (s) => s!.prefs.sidebarWidth, 280],
    ["providers: non-strings dropped", { cloudHintSeenProviders: ["Drive", 3, "Box"] }, (s) => s!.cloudHintSeenProviders, ["Drive", "Box"]],
    ["providers not an array", { cloudHintSeenProviders: "Drive" }, (s) => s!.cloudHintSeenProviders, []],
  ])("%s", (_name, raw, pick, expected) => {
    expect(pick(normalise(raw, "light-green"))).toEqual(expected);
  });

  it("writes its fields in the file's order", () => {
    expect(Object.keys(normalise({})!)).toEqual([
      "version", "workspaces", "lastOpenedWorkspaceId", "theme", "prefs", "cloudHintSeenProviders",
    ]);
  });

  it("draws the sidebar within 240 to 480", () => {
    expect([clampSidebarWidth(9000), clampSidebarWidth(100), clampSidebarWidth(300.6)]).toEqual([480, 240, 301]);
  });

  it("names a new workspace by its trimmed name, or Untitled", () => {
    expect(makeWorkspace("  Notes ", "u1", NOW)).toMatchObject({ name: "Notes", owner: "u1", cloudId: null, added_at: NOW.toISOString() });
    expect(makeWorkspace("   ").name).toBe("Untitled");
    expect(makeWorkspace("a").id).toMatch(/^[0-9A-HJKMNP-TV-Z]{26}$/);
  });
});

describe("loadAppSettings", () => {
  let backend: FakeBackend;
  let files: Map<string, string>;
  beforeEach(() => {
    files = new Map();
    backend = createFakeBackend()
      .install()
      .handle("app_data_dir", () => "/data/app/")
      .handle("path_exists", ({ args }) => files.has(args!.path as string))
      .handle("read_text_file", ({ args }) => {
        const text = files.get(args!.path as string);
        if (text === undefined) throw "not found";
        return text;
      })
      .handle("write_text_file", ({ args }) => void files.set(args!.path as string, args!.contents as string))
      .handle("move_path", ({ args }) => {
        files.set(args!.to as string, files.get(args!.from as string)!);
        files.delete(args!.from as string);
      });
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    backend.uninstall();
    vi.restoreAllMocks();
  });
  const PATH = "/data/app/settings.json";

  it("writes the defaults when the file is missing", async () => {
    const settings = await loadAppSettings();
    expect(settings).toEqual(defaultSettings());
    expect(JSON.parse(files.get(PATH)!)).toEqual(settings);
    expect(files.get(PATH)).toContain('\n  "version": 1,');
    // The text is asked beside the presence check: its failure for a missing file is no fault.
    expect(console.warn).not.toHaveBeenCalled();
    expect(files.has(`${PATH}.bad`)).toBe(false);
  });

  it("reads and normalises a readable file without rewriting it", async () => {
    const text = JSON.stringify({ workspaces: [ws("a")], lastOpenedWorkspaceId: "a", theme: "light-red" });
    files.set(PATH, text);
    const settings = await loadAppSettings();
    expect(settings.lastOpenedWorkspaceId).toBe("a");
    expect(settings.prefs.themeMode).toBe("light");
    expect(files.get(PATH)).toBe(text);
  });

  it("does not write back the file it just read, but writes a change and any later save", async () => {
    const written = () => backend.calls.filter((call) => call.command === "write_text_file").length;
    files.set(PATH, JSON.stringify({ ...defaultSettings(), version: 1 }, null, 2));
    const settings = await loadAppSettings();
    await saveAppSettings(settings);
    expect(written()).toBe(0);
    await saveAppSettings(settings);
    expect(written()).toBe(1);
    await loadAppSettings();
    await saveAppSettings({ ...settings, theme: "dark-red" });
    expect(written()).toBe(2);
    expect(JSON.parse(files.get(PATH)!).theme).toBe("dark-red");
  });

  it("answers the defaults for JSON null and leaves the file alone", async () => {
    files.set(PATH, "null");
    await expect(loadAppSettings()).resolves.toEqual(defaultSettings());
    expect(files.get(PATH)).toBe("null");
  });

  it("keeps a broken file aside before writing the defaults", async () => {
    files.set(PATH, '{"workspaces": [');
    await expect(loadAppSettings()).resolves.toEqual(defaultSettings());
    expect(files.get(`${PATH}.bad`)).toBe('{"workspaces": [');
    expect(JSON.parse(files.get(PATH)!)).toEqual(defaultSettings());
    expect(console.warn).toHaveBeenCalledWith("loadAppSettings failed; starting from defaults:", expect.any(String));
  });

  it("does not overwrite a broken file it could not keep aside", async () => {
    files.set(PATH, "{");
    backend.handle("move_path", () => {
      throw "permission denied";
    });
    await expect(loadAppSettings()).resolves.toEqual(defaultSettings());
    expect(files.get(PATH)).toBe("{");
  });

  it("goes on with the defaults when their first write fails", async () => {
    backend.handle("write_text_file", () => {
      throw "disk full";
    });
    await expect(loadAppSettings()).resolves.toEqual(defaultSettings());
    expect(console.warn).toHaveBeenCalledWith("initial settings write failed (continuing):", "disk full");
  });
});
