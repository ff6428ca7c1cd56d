import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { releaseNoteEntries, releaseNotePoints } from "./notes";
import { buildPlatformUpdates, launchDecision, whatsNewEyebrow, whatsNewVideoUrl, type CardSources, type WhatsNewUpdate } from "./cards";
import { bundledUpdates } from "./bundled";
import { close, initOnLaunch, markShown, reopenLatest, resetWhatsNewForTests, setWhatsNewDeps, useWhatsNew, WHATS_NEW_SEEN_KEY } from "./store";

const NOTES = [
  "# Preamble",
  "- **Hidden.** never an entry",
  "---",
  "## 2.1.0 — Two",
  "_Released 2026-01-02._",
  "_Released 2026-09-09._",
  "_Platforms: Mac 2.1.0 · Web 0.3.0._",
  "",
  "A paragraph.",
  "- **Fast search:** Finds it.",
  "- **Bold** but *no* lead text",
  "- plain point",
  "---",
  "## Web 0.2.0",
  "- **Web only.** Here.",
  "## 2.0.0",
  "_Platforms: Mac 2.0.0 · Mac 2.0.1._",
  "- **Broken platforms.** Still parsed.",
  "## Other heading",
  "- **Outside.** Not in any entry.",
].join("\n");

describe("release notes", () => {
  it("reads entries, their first date, platforms and body lines", () => {
    const entries = releaseNoteEntries(NOTES);
    expect(entries.map((entry) => [entry.key, entry.title, entry.date, entry.platforms])).toEqual([
      ["2.1.0", "Two", "2026-01-02", { mac: "2.1.0", web: "0.3.0" }],
      ["Web 0.2.0", null, null, { web: "0.2.0" }],
      ["2.0.0", null, null, {}],
    ]);
    expect(entries[0]!.lines).toEqual(["A paragraph.", "- **Fast search:** Finds it.", "- **Bold** but *no* lead text", "- plain point"]);
  });

  it("answers the points of the entry whose platform version matches", () => {
    expect(releaseNotePoints(NOTES, "2.1.0")).toEqual([
      { key: "Fast search", text: "Finds it." },
      { key: "Bold", text: "but *no* lead text" },
    ]);
    expect(releaseNotePoints(NOTES, "0.3.0", "web").map((point) => point.key)).toEqual(["Fast search", "Bold"]);
    expect(releaseNotePoints(NOTES, "0.2.0", "web")).toEqual([{ key: "Web only", text: "Here." }]);
    expect(releaseNotePoints(NOTES, "2.0.0")).toEqual([]);
  });
});

describe("building cards", () => {
  const sources = (manifests: Record<string, unknown>, files: string[] = []): CardSources => ({
    manifests,
    files: Object.fromEntries(files.map((file) => [file, `/assets/${file}`])),
    notes: NOTES,
    site: "https://nuvel.example",
  });

  it("takes texts from the notes unless the slide overrides them, and resolves every file", () => {
    const { updates, problems } = buildPlatformUpdates(
      sources(
        {
          "2.1.0": {
            slides: [
              {
                notes: "Fast search",
                media: { light: ["a b.webm", "a.mp4"], poster: { light: "p.png", dark: "pd.png" }, firstFrame: "f.avif" },
              },
              { notes: "Bold", title: "Own title", media: { light: "a.mp4" } },
            ],
          },
        },
        ["2.1.0/p.png", "2.1.0/pd.png"],
      ),
    );
    expect(problems).toEqual([]);
    const [first, second] = updates[0]!.slides;
    expect(first).toMatchObject({ title: "Fast search", text: "Finds it." });
    expect(first!.media).toEqual({
      kind: "video",
      light: [
        { url: "https://nuvel.example/whats-new/2.1.0/a%20b.webm", type: "video/webm" },
        { url: "https://nuvel.example/whats-new/2.1.0/a.mp4", type: "video/mp4" },
      ],
      dark: [
        { url: "https://nuvel.example/whats-new/2.1.0/a%20b.webm", type: "video/webm" },
        { url: "https://nuvel.example/whats-new/2.1.0/a.mp4", type: "video/mp4" },
      ],
      poster: { light: "/assets/2.1.0/p.png", dark: "/assets/2.1.0/pd.png" },
      firstFrame: { light: "https://nuvel.example/whats-new/2.1.0/f.avif", dark: "https://nuvel.example/whats-new/2.1.0/f.avif" },
    });
    expect(second).toMatchObject({ title: "Own title", text: "but *no* lead text" });
  });

  it.each<[string, Record<string, unknown>, string[], string]>([
    ["a folder not named x.y.z", { "2.1": { slides: [] } }, [], "2.1: the folder must be named x.y.z"],
    ["no slides", { "2.1.0": { slides: [] } }, [], "2.1.0: no slides"],
    ["notes naming no point", { "2.1.0": { slides: [{ notes: "Missing" }] } }, [], '2.1.0 slide 1: notes "Missing" names no point of the 2.1.0 entry'],
    ["no text", { "2.1.0": { slides: [{ title: "T" }] } }, [], "2.1.0 slide 1: no text"],
    ["a missing picture", { "2.1.0": { slides: [{ notes: "Bold", media: { light: "x.webp" } }] } }, [], "2.1.0 slide 1: x.webp is missing"],
    ["an unknown kind", { "2.1.0": { slides: [{ notes: "Bold", media: { light: "x.txt" } }] } }, [], "2.1.0 slide 1: x.txt is neither a picture nor a video"],
    ["mixed kinds", { "2.1.0": { slides: [{ notes: "Bold", media: { light: ["x.webp", "y.mp4"] } }] } }, ["2.1.0/x.webp"], "2.1.0 slide 1: mixes pictures and videos"],
    ["a first frame on a picture", { "2.1.0": { slides: [{ notes: "Bold", media: { light: "x.webp", firstFrame: "f.avif" } }] } }, ["2.1.0/x.webp"], "2.1.0 slide 1: a first frame on a picture slide"],
    ["a poster that is no picture", { "2.1.0": { slides: [{ notes: "Bold", media: { light: "y.mp4", poster: "p.mp4" } }] } }, [], "2.1.0 slide 1: poster p.mp4 is not a picture"],
    ["media without a file", { "2.1.0": { slides: [{ notes: "Bold", media: { light: [] } }] } }, [], "2.1.0 slide 1: media without a file"],
    [
      "media on some slides only",
      { "2.1.0": { slides: [{ notes: "Bold", media: { light: "x.webp" } }, { notes: "Fast search" }] } },
      ["2.1.0/x.webp"],
      "2.1.0: some slides have media and some do not",
    ],
  ])("leaves the card out for %s", (_name, manifests, files, problem) => {
    const { updates, problems } = buildPlatformUpdates(sources(manifests, files));
    expect(updates).toEqual([]);
    expect(problems).toContain(problem);
  });

  it("a broken card leaves the others in place", () => {
    const { updates } = buildPlatformUpdates(
      sources({ "2.1.0": { slides: [{ notes: "Missing" }] }, "2.0.0": { slides: [{ title: "T", text: "x" }] } }),
    );
    expect(updates.map((update) => update.version)).toEqual(["2.0.0"]);
  });

  it("builds the three carried cards without a problem", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const updates = bundledUpdates();
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
    expect(updates.map((update) => [update.version, update.slides.length])).toEqual([
      ["1.28.0", 3],
      ["1.33.57", 2],
      ["1.34.0", 2],
    ]);
    expect(updates.every((update) => update.slides.every((slide) => slide.title && slide.text && slide.media))).toBe(true);
  });

  it("writes video addresses below the site's whats-new path", () => {
    expect(whatsNewVideoUrl("https://x.example/", "1.28.0", "a b.mp4", true)).toBe("https://x.example/whats-new/web/1.28.0/a%20b.mp4");
  });
});

const update = (version: string): WhatsNewUpdate => ({ version, slides: [{ title: version, text: "t", media: null }] });
const CARRIED = ["1.20.0", "1.28.0", "1.33.57", "1.34.0"].map(update);

describe("launchDecision", () => {
  it.each<[string, string | null, boolean, string, string[], string | null]>([
    ["a fresh install shows nothing and records the running version", null, false, "1.34.0", [], "1.34.0"],
    ["after 1.20.0 the three newest show and nothing older is recorded", "1.20.0", true, "1.34.0", ["1.28.0", "1.33.57", "1.34.0"], null],
    ["after 1.28.0 two show", "1.28.0", true, "1.34.0", ["1.33.57", "1.34.0"], null],
    ["an existing user without a last-seen version sees the three newest and records the fourth", null, true, "1.34.0", ["1.28.0", "1.33.57", "1.34.0"], "1.20.0"],
    ["cards newer than the running version wait", "1.20.0", true, "1.30.0", ["1.28.0"], null],
    ["nothing new, a newer app records itself", "1.34.0", true, "1.35.1", [], "1.35.1"],
    ["nothing new at the same version records nothing", "1.34.0", true, "1.34.0", [], null],
  ])("%s", (_name, lastSeen, hadWorkspaces, current, shown, record) => {
    const decision = launchDecision({ lastSeen, hadWorkspaces, current, updates: CARRIED });
    expect(decision.show.map((shownUpdate) => shownUpdate.version)).toEqual(shown);
    expect(decision.record).toBe(record);
  });

  it.each([
    [{ version: "1.28.0", index: 0, count: 1 }, "What’s new in 1.28"],
    [{ version: "1.33.57", index: 1, count: 3 }, "What’s new in 1.33.57 · 2 of 3 updates"],
    [{ version: "1.30.0", index: 0, count: 2 }, "What’s new in 1.30 · 1 of 2 updates"],
  ])("eyebrow %j", (input, text) => expect(whatsNewEyebrow(input)).toBe(text));
});

describe("the release-notes store", () => {
  let meta: Map<string, string>;
  beforeEach(() => {
    resetWhatsNewForTests();
    meta = new Map();
    setWhatsNewDeps({
      runningVersion: async () => "1.34.0",
      metaGet: async (key) => meta.get(key) ?? null,
      metaSet: async (key, value) => void meta.set(key, value),
      updates: () => CARRIED,
    });
  });
  afterEach(() => setWhatsNewDeps(null));

  it("shows the unseen cards once per user and records what was seen on close", async () => {
    meta.set(WHATS_NEW_SEEN_KEY, "1.20.0");
    await initOnLaunch({ hadWorkspaces: true, user: "u" });
    expect(useWhatsNew.getState().showing.map((shown) => shown.version)).toEqual(["1.28.0", "1.33.57", "1.34.0"]);
    expect(useWhatsNew.getState().latest?.version).toBe("1.34.0");
    markShown("1.28.0");
    close();
    await Promise.resolve();
    expect(meta.get(WHATS_NEW_SEEN_KEY)).toBe("1.34.0");
    expect(useWhatsNew.getState().showing).toEqual([]);

    meta.set(WHATS_NEW_SEEN_KEY, "1.20.0");
    await initOnLaunch({ hadWorkspaces: true, user: "u" });
    expect(useWhatsNew.getState().showing).toEqual([]);

    reopenLatest();
    expect(useWhatsNew.getState().showing.map((shown) => shown.version)).toEqual(["1.34.0"]);
  });

  it("the last-seen version only grows", async () => {
    await initOnLaunch({ hadWorkspaces: false });
    expect(useWhatsNew.getState().lastSeen).toBe("1.34.0");
    markShown("1.28.0");
    expect(useWhatsNew.getState().lastSeen).toBe("1.34.0");
    expect(meta.get(WHATS_NEW_SEEN_KEY)).toBe("1.34.0");
  });

  it("a failing meta read shows no cards and says why", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setWhatsNewDeps({ runningVersion: async () => "1.34.0", metaGet: async () => Promise.reject("locked"), updates: () => CARRIED });
    await initOnLaunch({ hadWorkspaces: true });
    expect(useWhatsNew.getState().showing).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[whats-new] couldn't decide this launch's cards:", "locked");
    warn.mockRestore();
  });
});
