// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { SettingsModal, PANE_FAILED_HINT } from "./SettingsModal";
import { useWorkspaces } from "../../vault/workspaces";
import { resetUpdaterForTests, useUpdater } from "../../updates/updater";
import type { WorkspaceEntry } from "../../vault/settings";
import { setPluginTransport } from "../../shell/plugins";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
const initial = useWorkspaces.getState();

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetUpdaterForTests();
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  useWorkspaces.setState(initial, true);
  vi.restoreAllMocks();
});

async function open(props: Partial<React.ComponentProps<typeof SettingsModal>> = {}) {
  const onClose = props.onClose ?? vi.fn();
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<SettingsModal {...props} onClose={onClose} />));
  return onClose;
}

const header = () => document.querySelector("#settings-title")?.textContent;
const pane = () => document.querySelector(".nuvel-settings-scroll")!;
const byText = (text: string, selector = "button") => [...document.querySelectorAll<HTMLElement>(selector)].find((element) => element.textContent === text);
const press = (key: string, target: EventTarget = window) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));

describe("the dialog frame", () => {
  it("opens at a category; the storage pane is the one given; an unknown id shows the first category and no pane", async () => {
    await open({ initialCategory: "storage", storagePane: <p>storage pane</p> });
    expect(header()).toBe("Storage");
    expect(pane().textContent).toBe("storage pane");
    act(() => root!.unmount());
    await open({ initialCategory: "nope" });
    expect(header()).toBe("Account");
    expect(pane().textContent).toBe("");
    await act(async () => byText("About")!.click());
    expect(header()).toBe("About");
  });

  it("closes on Escape, on the scrim and on the close button", async () => {
    const onClose = await open();
    await press("Escape");
    await act(async () => (document.querySelector(".nuvel-settings-scrim") as HTMLElement).click());
    await act(async () => (document.querySelector("[aria-label=Close]") as HTMLElement).click());
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("a pane that fails to draw gives way to its fallback; other categories still work", async () => {
    function Broken(): never {
      throw new Error("boom");
    }
    await open({ initialCategory: "storage", storagePane: <Broken /> });
    expect(pane().textContent).toContain("Storage settings couldn't be displayed");
    expect(pane().textContent).toContain(PANE_FAILED_HINT);
    await act(async () => byText("Privacy & Security")!.click());
    expect(pane().textContent).toContain("Ask before opening external links");
  });
});

describe("appearance", () => {
  it("System mode with the colour red applies the red theme of the system's mode", async () => {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("dark"), addEventListener() {}, removeEventListener() {} }));
    useWorkspaces.setState({ theme: "light-red", prefs: { ...initial.prefs, themeMode: "light" } });
    await open({ initialCategory: "appearance" });
    await act(async () => byText("System")!.click());
    expect(useWorkspaces.getState().theme).toBe("dark-red");
    expect(useWorkspaces.getState().prefs.themeMode).toBe("system");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark-red");
    vi.unstubAllGlobals();
  });

  it("colour cards keep the mode; Gray offers the accents", async () => {
    useWorkspaces.setState({ theme: "light-red", prefs: { ...initial.prefs, themeMode: "light" } });
    await open({ initialCategory: "appearance" });
    const cards = [...document.querySelectorAll<HTMLElement>(".nuvel-colour-card")];
    expect(cards.map((card) => card.textContent)).toEqual(["Neutral", "Yellow", "Red", "Green", "Blue"]);
    expect(cards[2]!.getAttribute("aria-pressed")).toBe("true");
    expect(pane().textContent).not.toContain("Gray has no colour of its own");
    await act(async () => cards[0]!.click());
    expect(useWorkspaces.getState().theme).toBe("light-neutral");
    expect(pane().textContent).toContain("Gray has no colour of its own");
    await act(async () => (document.querySelector("[aria-label=Green]") as HTMLElement).click());
    expect(useWorkspaces.getState().prefs.neutralAccent).toBe("green");
  });

  it("density, highlights, icon weight and the breadcrumb write their preferences", async () => {
    await open({ initialCategory: "appearance" });
    await act(async () => byText("Compact", ".nuvel-option-label")!.closest("button")!.click());
    await act(async () => byText("Marker", ".nuvel-option-label")!.closest("button")!.click());
    await act(async () => byText("Regular", ".nuvel-option-label")!.closest("button")!.click());
    await act(async () => (document.querySelector("[aria-label='Show breadcrumb']") as HTMLElement).click());
    expect(useWorkspaces.getState().prefs).toMatchObject({
      sidebarDensity: "compact",
      highlightStyle: "marker",
      docIconWeight: "regular",
      showBreadcrumb: false,
    });
  });
});

describe("workspaces", () => {
  const ws = (id: string, name: string): WorkspaceEntry => ({ id, name, added_at: "", cloudId: null, owner: null });

  it("renames trimmed, never to the same name or to spaces, and Escape cancels and closes", async () => {
    useWorkspaces.setState({ workspaces: [ws("a", "Notes"), ws("b", "Work")], offlineMode: true, viewerId: null, activeId: "a" });
    const rename = vi.fn();
    const onClose = await open({ initialCategory: "workspaces", workspaceTools: { rename } });
    expect(pane().textContent).toContain("Current");
    expect(document.querySelector("[aria-label='Delete Notes']")).toBeNull();

    const edit = async (typed: string, key: string) => {
      await act(async () => (document.querySelector("button[aria-label='Rename Notes']") as HTMLElement).click());
      const input = document.querySelector("input[aria-label='Rename Notes']") as HTMLInputElement;
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, typed);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await press(key, input);
    };
    await edit("Notes", "Enter");
    await edit("   ", "Enter");
    expect(rename).not.toHaveBeenCalled();
    await edit("  Journal ", "Enter");
    expect(rename).toHaveBeenCalledExactlyOnceWith("a", "Journal");
    await edit("Other", "Escape");
    expect(rename).toHaveBeenCalledOnce();
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("shows the empty text and the launch switch", async () => {
    useWorkspaces.setState({ workspaces: [], offlineMode: true });
    await open({ initialCategory: "workspaces" });
    expect(pane().textContent).toContain("No workspaces to show here yet.");
    await act(async () => (document.querySelector("[aria-label='Open last workspace on launch']") as HTMLElement).click());
    expect(useWorkspaces.getState().prefs.openLastOnLaunch).toBe(false);
  });
});

describe("about", () => {
  it("says the app is current only after a check said so, checks on request and binds auto-download", async () => {
    const check = vi.fn(async () => {});
    useUpdater.setState({ checkForUpdate: check, lastCheckedAt: 1, checkError: "the update server answered HTTP 500" });
    await open({ initialCategory: "about" });
    expect(pane().textContent).toContain("Couldn’t check for updates. The update server answered with an error (HTTP 500).");
    expect(pane().textContent).not.toContain("latest version");
    await act(async () => useUpdater.setState({ checkError: null }));
    expect(pane().textContent).toContain("You’re on the latest version.");
    await act(async () => byText("Check for updates now")!.click());
    expect(check).toHaveBeenCalledOnce();
    await act(async () => useUpdater.setState({ checking: true }));
    expect(byText("Checking…")?.hasAttribute("disabled")).toBe(true);
    await act(async () => (document.querySelector("[aria-label='Auto-download optional updates']") as HTMLElement).click());
    expect(useWorkspaces.getState().prefs.autoDownloadUpdates).toBe(false);
  });

  it("links the product's site and its changelog at the configured web domain", async () => {
    const config = JSON.parse(readFileSync(resolve(process.cwd(), "../config/app.json"), "utf8")) as { identity: { web_domain: string } };
    const domain = config.identity.web_domain;
    const opened: string[] = [];
    setPluginTransport(async (url, init) => {
      if (url.endsWith("opener.open_url")) opened.push((JSON.parse(String(init.body)) as { url: string }).url);
      return new Response("null", { status: 200, headers: { "content-type": "application/json" } });
    });
    try {
      await open({ initialCategory: "about" });
      await act(async () => byText(domain)!.click());
      await act(async () => byText("View changelog")!.click());
      expect(opened).toEqual([`https://${domain}`, `https://${domain}/changelog`]);
    } finally {
      setPluginTransport(null);
    }
  });

  it("shows the update callout when one is offered, and the credits", async () => {
    useUpdater.setState({ status: "available", latestVersion: "1.35.0", totalBytes: 2_000_000 });
    await open({ initialCategory: "about" });
    expect(pane().textContent).toContain("Update available");
    expect(pane().textContent).toContain("Version 1.35.0 · 2.0 MB");
    await act(async () => byText("Acknowledgements")!.click());
    expect(pane().textContent).toContain("Nuvel is built on the work of others. Thank you.");
    expect([...pane().querySelectorAll(".nuvel-credit-name")].map((element) => element.textContent)).toEqual(["Twemoji", "Phosphor Icons"]);
    await act(async () => byText("About", "button.nuvel-credits-back")!.click());
    expect(pane().textContent).toContain("Version & Updates");
  });
});
