// @vitest-environment happy-dom
import { afterEach, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { DocIcon } from "./DocIcon";

let root: Root | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  document.body.innerHTML = "";
});

it("draws a symbol's glyph once the glyphs arrive, and an emoji from the artwork named by its key", async () => {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <>
        <DocIcon icon={null} iconSymbol="rocket-launch:blue" />
        <DocIcon icon={"\u{1F600}"} iconSymbol={null} />
      </>,
    ),
  );
  await vi.waitFor(() => expect(host.querySelector('svg[data-doc-icon="rocket-launch"]')).not.toBeNull());
  expect(host.querySelector("img")?.getAttribute("src")).toBe("/emoji/1f600.svg");
});
