// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { WhatsNewCard, WHATS_NEW_MOVE_MS } from "./WhatsNewCard";
import { LOAD_LIMIT_MS, WhatsNewMedia } from "./WhatsNewMedia";
import type { SlideMedia, WhatsNewUpdate } from "./cards";
import { MotionGlobalConfig } from "motion/react";

// The test DOM has no real animation engine; the card's timing is its own timer.
MotionGlobalConfig.skipAnimations = true;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-theme");
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function render(element: React.ReactElement) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
}

const buttons = () => [...document.querySelectorAll("button")];
const button = (text: string) => buttons().find((element) => element.textContent === text);
const click = (text: string) => act(async () => button(text)!.click());
const wait = (ms: number) => act(() => new Promise<void>((resolve) => setTimeout(resolve, ms)));
const update = (version: string, slides = 1): WhatsNewUpdate => ({
  version,
  slides: Array.from({ length: slides }, (_, index) => ({ title: `${version} title ${index + 1}`, text: "text", media: null })),
});
const visibleTitle = () => document.querySelector(".nuvel-whats-new-text[data-current] h2")?.textContent;

describe("WhatsNewCard", () => {
  it("one update with one slide: no dots, no Back, no Close all, and Got it closes", async () => {
    const onClose = vi.fn();
    const onShown = vi.fn();
    await render(<WhatsNewCard updates={[update("1.28.0")]} onShown={onShown} onClose={onClose} />);
    expect(document.body.textContent).toContain("What’s new in 1.28");
    expect(document.querySelectorAll(".nuvel-whats-new-dot")).toHaveLength(0);
    expect(button("Back")).toBeUndefined();
    expect(buttons().some((element) => element.textContent?.startsWith("Close all"))).toBe(false);
    expect(document.activeElement?.textContent).toBe("Got it");
    expect(onShown).toHaveBeenCalledWith("1.28.0");
    await click("Got it");
    await click("Got it");
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("walks the slides and updates of a stack of three, without skipping on a double click", async () => {
    const onShown = vi.fn();
    const onClose = vi.fn();
    await render(<WhatsNewCard updates={[update("1.28.0", 2), update("1.33.57"), update("1.34.0")]} onShown={onShown} onClose={onClose} />);
    expect(button("Close all 3 updates")).toBeDefined();
    expect(document.querySelectorAll(".nuvel-whats-new-behind")).toHaveLength(2);
    expect(document.querySelector("[aria-current=step]")?.getAttribute("aria-label")).toBe("Slide 1");
    expect(document.body.textContent).toContain("What’s new in 1.28 · 1 of 3 updates");

    await click("Next");
    expect(visibleTitle()).toBe("1.28.0 title 2");
    expect(button("Back")).toBeDefined();
    await click("Next update");
    await click("Next update");
    await wait(WHATS_NEW_MOVE_MS + 50);
    expect(onShown.mock.calls.map(([version]) => version)).toEqual(["1.28.0", "1.33.57"]);
    expect(visibleTitle()).toBe("1.33.57 title 1");
    expect(button("Close all 2 updates")).toBeDefined();

    await click("Next update");
    await wait(WHATS_NEW_MOVE_MS + 50);
    expect(document.body.textContent).toContain("3 of 3 updates");
    expect(document.querySelectorAll(".nuvel-whats-new-behind")).toHaveLength(0);
    expect(buttons().some((element) => element.textContent?.startsWith("Close all"))).toBe(false);
    await click("Got it");
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("Escape and the scrim close all; the close button moves on to the next update", async () => {
    const onClose = vi.fn();
    const onShown = vi.fn();
    await render(<WhatsNewCard updates={[update("1.33.57"), update("1.34.0")]} onShown={onShown} onClose={onClose} />);
    await act(async () => button("")!.click()); // the close button (an icon)
    await wait(WHATS_NEW_MOVE_MS + 50);
    expect(onShown).toHaveBeenLastCalledWith("1.34.0");
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe("theme", () => {
  it("swaps the light and dark pictures when the theme changes while the card is open", async () => {
    document.documentElement.setAttribute("data-theme", "light-blue");
    const media: SlideMedia = {
      kind: "image",
      light: [{ url: "/l.webp", type: "image/webp" }],
      dark: [{ url: "/d.webp", type: "image/webp" }],
      poster: null,
    };
    await render(<WhatsNewCard updates={[{ version: "1.34.0", slides: [{ title: "t", text: "x", media }] }]} onShown={() => {}} onClose={() => {}} />);
    expect(document.querySelector("img")?.getAttribute("src")).toBe("/l.webp");
    await act(async () => document.documentElement.setAttribute("data-theme", "dark-blue"));
    await act(async () => {});
    expect(document.querySelector("img")?.getAttribute("src")).toBe("/d.webp");
  });
});

describe("WhatsNewMedia", () => {
  const video: SlideMedia = {
    kind: "video",
    light: [
      { url: "https://site/a.webm", type: "video/webm" },
      { url: "https://site/a.mp4", type: "video/mp4" },
    ],
    dark: [{ url: "https://site/d.mp4", type: "video/mp4" }],
    poster: { light: "/p-light.png", dark: "/p-dark.png" },
    firstFrame: null,
  };

  it("moves to the next source when one fails, then to the poster", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "canPlayType").mockReturnValue("maybe");
    await render(<WhatsNewMedia media={video} dark={false} reduce={false} />);
    const source = () => document.querySelector("source")?.getAttribute("src");
    expect(source()).toBe("https://site/a.webm");
    await act(async () => document.querySelector("video")!.dispatchEvent(new Event("error")));
    expect(source()).toBe("https://site/a.mp4");
    await act(async () => document.querySelector("video")!.dispatchEvent(new Event("error")));
    expect(document.querySelector("video")).toBeNull();
    expect(document.querySelector("img")?.getAttribute("src")).toBe("/p-light.png");
  });

  it("a source without data within 4 s gives way; unplayable types are never tried", async () => {
    vi.useFakeTimers();
    vi.spyOn(HTMLMediaElement.prototype, "canPlayType").mockImplementation((type) => (type === "video/mp4" ? "probably" : ""));
    await render(<WhatsNewMedia media={video} dark={false} reduce={false} />);
    expect(document.querySelector("source")?.getAttribute("src")).toBe("https://site/a.mp4");
    await act(async () => vi.advanceTimersByTime(LOAD_LIMIT_MS));
    expect(document.querySelector("img")?.getAttribute("src")).toBe("/p-light.png");
  });

  it("with reduced motion a video slide shows its poster, in the theme's version", async () => {
    await render(<WhatsNewMedia media={video} dark reduce />);
    expect(document.querySelector("video")).toBeNull();
    expect(document.querySelector("img")?.getAttribute("src")).toBe("/p-dark.png");
  });
});
