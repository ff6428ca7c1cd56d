// @vitest-environment happy-dom
import { afterEach, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { SaveTroubleBanner } from "./SaveTroubleBanner";
import { saveFailing, saveLanded, useSaveTrouble } from "../../vault/saveTrouble";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  useSaveTrouble.setState({ failing: new Map() });
  document.body.innerHTML = "";
});

it("says the disk is full in the app's words while anything is unsaved, and goes once everything is saved", async () => {
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  const banner = () => host.querySelector('[data-testid="save-trouble"]')?.textContent ?? null;
  await act(async () => root.render(<SaveTroubleBanner />));
  expect(banner()).toBeNull();

  act(() => saveFailing("update-log:a", new Error("[disk-full] saving a document: database or disk is full")));
  act(() => saveFailing("title:a", "[disk-full] saving a document's details: database or disk is full"));
  expect(banner()).toBe("Nuvel couldn't save your last changes Your computer's disk is full. Free up some space, then try again.");
  expect(banner()).not.toMatch(/database or disk/);

  act(() => saveLanded("update-log:a"));
  expect(banner()).not.toBeNull();
  act(() => saveLanded("title:a"));
  expect(banner()).toBeNull();

  act(() => saveFailing("k", "[locked] saving a document: file is not a database"));
  expect(banner()).toMatch(/Try again in a moment\.$/);
  act(() => root.unmount());
});
