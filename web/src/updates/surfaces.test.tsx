// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { idleLine, indicatorView, updateView, type IndicatorInput, type UpdateInput } from "./words";
import { OPTIONAL_QUIET_MS, resetUpdaterForTests, setUpdaterDeps, useUpdater } from "./updater";
import { useAuthState } from "../vault/authStore";
import { MandatoryUpdateModal } from "./MandatoryUpdateModal";
import { keepInside, UpdateIndicator } from "./UpdateIndicator";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const base: UpdateInput = {
  status: "available",
  version: "1.35.0",
  downloadedBytes: 0,
  totalBytes: 48_250_000,
  required: false,
  downloadError: null,
  autoDownload: false,
  installing: false,
};

describe("updateView", () => {
  it.each<[string, Partial<UpdateInput>, "menu" | "about", string, string, string | null]>([
    ["available with a size", {}, "about", "Update available", "Version 1.35.0 · 48.3 MB", "Download"],
    ["available without a size", { totalBytes: null }, "menu", "Update available", "Version 1.35.0", "Download"],
    ["failed", { downloadError: "the update server could not be reached: timeout" }, "menu", "Download failed", "Couldn’t download the update. Check your connection and try again.", "Try again"],
    ["refused for its signature", { downloadError: "the update signature does not match the package" }, "about", "Update couldn’t be verified", "The downloaded update didn’t pass its signature check, so it wasn’t installed. This version keeps working.", null],
    ["not saved", { downloadError: "couldn't save the update package: No space left on device" }, "about", "Download failed", "Couldn’t save the downloaded update on this computer (No space left on device).", "Try again"],
    ["downloading", { status: "downloading", downloadedBytes: 1_000_000 }, "menu", "Downloading update", "Version 1.35.0", null],
    ["ready in the about pane", { status: "ready" }, "about", "Version 1.35.0 is ready to install", "Nuvel restarts to finish. Your work is saved first.", "Install and restart"],
    ["ready in the menu, downloaded in the background", { status: "ready", autoDownload: true }, "menu", "Version 1.35.0 is ready", "Downloaded in the background. Nuvel restarts to finish; your work is saved first.", "Install and restart"],
    ["required and ready", { status: "ready", required: true, installing: true }, "menu", "Update required", "The version of Nuvel you’re running can no longer be used. Version 1.35.0 is ready to install.", "Installing…"],
    ["required and downloading", { status: "downloading", required: true }, "about", "Update required", "The version of Nuvel you’re running can no longer be used.", null],
    ["installed by the system", { managed: "Updates come through your package manager." }, "menu", "Update available", "Version 1.35.0. Updates come through your package manager.", null],
  ])("%s", (_name, fields, layout, title, line, action) => {
    const view = updateView(layout, { ...base, ...fields });
    expect([view.title, view.line, view.actionLabel]).toEqual([title, line, action]);
  });

  it("shows the progress while downloading", () => {
    const view = updateView("menu", { ...base, status: "downloading", downloadedBytes: 12_062_500 });
    expect(view.progressText).toBe("12.1 of 48.3 MB");
    expect(view.progress).toBeCloseTo(0.25);
  });
});

describe("idleLine", () => {
  it.each<[string, string | null, number | null, string]>([
    ["after a check that found nothing newer", null, 1, "You’re on the latest version (v1.4.0)."],
    ["before any check has answered", null, null, "Nuvel hasn’t checked for updates yet."],
    ["the feed failing", "the update server answered HTTP 500", 1, "Couldn’t check for updates. The update server answered with an error (HTTP 500). Try again later."],
    ["no network", "the update server could not be reached: Could not resolve host", 1, "Couldn’t check for updates. Check your connection and try again."],
    ["a build without a feed", "updates are not set up: this build has no update feed", 1, "This build of Nuvel doesn’t check for updates: it has no update feed."],
    ["an offer signed for another version", "the update signature is not for version 1.5.0 on linux-x86_64", 1, "A newer version was found, but its signature doesn’t match this version of Nuvel, so it isn’t offered."],
    ["anything else", "the update manifest is not valid: no version", 1, "Couldn’t check for updates. The update manifest is not valid: no version."],
  ])("%s", (_name, checkError, lastCheckedAt, line) => {
    expect(idleLine({ checkError, lastCheckedAt, version: "1.4.0" })).toBe(line);
  });
});

describe("keepInside", () => {
  it.each([
    ["room to the right", 100, 300, 1280, 0],
    ["at the right edge of a wide window", 1240, 300, 1280, -268],
    ["at the right edge of an 800 px window", 760, 300, 800, -268],
    ["a window narrower than the menu", 40, 300, 250, -32],
  ])("%s", (_name, left, width, windowWidth, shift) => {
    expect(keepInside(left, width, windowWidth)).toBe(shift);
    if (windowWidth > width + 16) expect(left + shift + width).toBeLessThanOrEqual(windowWidth - 8);
  });
});

describe("indicatorView", () => {
  const now = Date.UTC(2026, 2, 10);
  const input: IndicatorInput = {
    status: "available",
    version: "1.35.0",
    required: false,
    installing: false,
    downloadedBytes: 0,
    totalBytes: null,
    downloadError: null,
    badgeDismissed: false,
    optionalFoundAt: now,
    signedIn: false,
    now,
    surface: "app",
  };

  it.each<[string, Partial<IndicatorInput>, Record<string, unknown>]>([
    ["nothing while idle", { status: "idle" }, { kind: "none" }],
    ["required and ready opens the dialog", { status: "ready", required: true }, { kind: "button", label: "Update required", tip: "Mandatory update", click: "modal" }],
    ["…or the menu before a workspace", { status: "ready", required: true, surface: "beforeWorkspace" }, { click: "menu" }],
    ["ready on day 6 is still an icon with the dot", { status: "ready", optionalFoundAt: now - OPTIONAL_QUIET_MS + 1 }, { kind: "icon", dot: true, tip: "Version 1.35.0 is ready to install." }],
    ["ready on day 7 turns into the install button", { status: "ready", optionalFoundAt: now - OPTIONAL_QUIET_MS, installing: true }, { kind: "button", label: "Installing…", tip: "Install version 1.35.0", click: "install" }],
    ["required while downloading shows the percentage", { status: "downloading", required: true, totalBytes: 200, downloadedBytes: 50, signedIn: true }, { label: "Update required · 25%", tip: "Syncing is paused until Nuvel updates. Your edits are saved on this computer and will sync after the update.", click: "menu" }],
    ["required without a size", { status: "downloading", required: true }, { label: "Update required", tip: "Nuvel needs an update. Your edits are saved on this computer." }],
    ["available shows the dot until dismissed", {}, { kind: "icon", icon: "update", dot: true, tip: "Update 1.35.0 available" }],
    ["a dismissed badge has no dot", { badgeDismissed: true }, { dot: false }],
    ["a failed download", { downloadError: "x" }, { icon: "error", dot: false, tip: "Download failed" }],
    ["downloading draws the ring", { status: "downloading", totalBytes: 4_000_000, downloadedBytes: 1_000_000 }, { icon: "ring", fraction: 0.25, tip: "1.0 / 4.0 MB", dot: false }],
  ])("%s", (_name, fields, expected) => expect(indicatorView({ ...input, ...fields })).toMatchObject(expected));
});

describe("the surfaces on screen", () => {
  let root: Root | null = null;
  const render = async (element: React.ReactElement) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(element));
  };
  const button = (text: string) => [...document.querySelectorAll("button")].find((element) => element.textContent?.includes(text));

  beforeEach(() => {
    resetUpdaterForTests();
    useAuthState.setState({ status: "signedOut", user: null, session: null });
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = "";
    setUpdaterDeps(null);
  });

  it("the required dialog shows only when opened, required, ready and the session known; signed out it can be dismissed", async () => {
    useUpdater.setState({ status: "ready", latestVersion: "1.35.0", manifestMandatory: true, mandatoryModalOpen: true });
    useAuthState.setState({ status: "loading" });
    await render(<MandatoryUpdateModal />);
    expect(document.body.textContent).toBe("");
    await act(async () => useAuthState.setState({ status: "signedOut" }));
    expect(document.body.textContent).toContain("You can keep working locally for now");
    expect(document.activeElement?.textContent).toBe("Install and restart");
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(useUpdater.getState()).toMatchObject({ mandatoryModalOpen: false, mandatoryAck: true });
    expect(document.body.textContent).toBe("");
  });

  it("signed in, the required dialog cannot be dismissed and offers to log out", async () => {
    useUpdater.setState({ status: "ready", latestVersion: "1.35.0", manifestMandatory: true, mandatoryModalOpen: true });
    useAuthState.setState({ status: "signedIn", user: { id: "u", email: "a@b.c", name: null } });
    await render(<MandatoryUpdateModal />);
    expect(button("Log out")).toBeDefined();
    expect(button("Cancel")).toBeUndefined();
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(useUpdater.getState().mandatoryModalOpen).toBe(true);
  });

  it("the indicator's menu downloads and the menu closes when the update goes away", async () => {
    const started = vi.fn(async () => {});
    useUpdater.setState({ status: "available", latestVersion: "1.35.0", badgeDismissed: false, startDownload: started });
    await render(<UpdateIndicator />);
    expect(document.querySelector("[data-testid=update-dot]")).not.toBeNull();
    await act(async () => button("")!.click());
    expect(useUpdater.getState().badgeDismissed).toBe(true);
    expect(document.querySelector("[data-testid=update-dot]")).toBeNull();
    await act(async () => button("Download")!.click());
    expect(started).toHaveBeenCalledOnce();
    expect(button("Update settings…")).toBeDefined();
    await act(async () => useUpdater.setState({ status: "idle" }));
    expect(document.body.textContent).toBe("");
  });
});
