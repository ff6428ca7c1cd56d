// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

const stored = vi.hoisted(() => new Map<string, string>());
vi.mock("../commands/store", () => ({
  getMeta: async (key: string) => stored.get(key) ?? null,
  setMeta: async (key: string, value: string) => void stored.set(key, value),
}));

import { EmojiPicker } from "./EmojiPicker";
import { rememberTone } from "./emojiData";

let root: Root | null = null;
async function draw(element: React.ReactElement): Promise<HTMLElement> {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
  return host;
}
const click = (element: Element) => act(async () => (element as HTMLElement).click());

afterEach(async () => {
  await act(async () => root?.unmount());
  document.body.innerHTML = "";
  stored.clear();
  rememberTone(0);
});

// Drawing the whole catalogue takes a while in a simulated DOM on a busy machine.
describe("EmojiPicker", { timeout: 30_000 }, () => {
  it("stores the dark waving hand after choosing the Dark tone", async () => {
    const onSelect = vi.fn();
    const host = await draw(<EmojiPicker onSelect={onSelect} />);
    await click(host.querySelector("[aria-label^='Skin tone']")!);
    await click(host.querySelector("[role='menu'] [aria-label='Dark']")!);
    const input = host.querySelector("input")!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, "waving hand");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(host.querySelector("[data-testid='emoji-option'][aria-label='Waving Hand']")!);
    expect(onSelect).toHaveBeenCalledWith("👋🏿");
    expect(JSON.parse(stored.get("emoji-recent")!)).toEqual(["👋🏿"]);
  });

  it("offers no Icons tab without the icons option, and the icon grid with it", async () => {
    const host = await draw(<EmojiPicker onSelect={() => {}} />);
    const iconsTab = [...host.querySelectorAll("[role='tab']")].find((tab) => tab.textContent === "Icons") as HTMLButtonElement;
    expect(iconsTab.disabled).toBe(true);
    await act(async () => root?.unmount());
    root = null;

    const withIcons = await draw(<EmojiPicker onSelect={() => {}} icons={{ initialTab: "icons", selected: null, onSelect: () => {}, onOpenSettings: () => {} }} />);
    expect(withIcons.querySelector("[aria-label='Search icons']")).not.toBeNull();
    expect(withIcons.querySelector("[role='radiogroup'][aria-label='Icon colour']")).not.toBeNull();
  });
});
