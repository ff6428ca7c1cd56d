// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { applyTheme, getStoredTheme, getThemeMode, holdNeutralAccent, resolveThemeId, THEMES } from "./theme";

let backend: FakeBackend;
beforeEach(() => {
  localStorage.clear();
  backend = createFakeBackend().install().handle("set_traffic_light_shadow", () => null);
});
afterEach(() => backend.uninstall());

const root = () => document.documentElement;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("themes", () => {
  it("lists ten themes, dark first", () => {
    expect(THEMES.map((t) => t.id)).toEqual([
      "dark-neutral", "dark-yellow", "dark-red", "dark-green", "dark-blue",
      "light-neutral", "light-yellow", "light-red", "light-green", "light-blue",
    ]);
  });

  it.each([
    [null, "dark-yellow"],
    ["light-red", "light-red"],
    ["purple", "dark-yellow"],
  ])("the stored copy %s reads as %s", (stored, id) => {
    if (stored) localStorage.setItem("nuvel.theme", stored);
    expect(getStoredTheme()).toBe(id);
  });

  it("applies a light theme: attribute, class, accents, copy and the title-bar shadow on", async () => {
    root().classList.add("dark");
    applyTheme("light-blue");
    await flush();
    expect(root().getAttribute("data-theme")).toBe("light-blue");
    expect(root().classList.contains("dark")).toBe(false);
    expect(root().style.getPropertyValue("--accent-strong")).toBe("oklch(0.62 0.16 255)");
    expect(root().style.getPropertyValue("--accent-fill")).toBe("oklch(0.54 0.16 255)");
    expect(localStorage.getItem("nuvel.theme")).toBe("light-blue");
    expect(backend.calls.at(-1)).toMatchObject({ command: "set_traffic_light_shadow", args: { on: true } });
  });

  it("applies an unknown id as the first theme and turns the shadow off", async () => {
    applyTheme("nope");
    await flush();
    expect(root().getAttribute("data-theme")).toBe("dark-neutral");
    expect(root().classList.contains("dark")).toBe(true);
    expect(backend.calls.at(-1)!.args).toEqual({ on: false });
  });

  it("gives neutral themes the held accent and tinted ones their own hue", () => {
    holdNeutralAccent("green");
    applyTheme("dark-neutral");
    expect(root().style.getPropertyValue("--accent-strong")).toBe("oklch(0.62 0.16 150)");
    applyTheme("light-blue");
    expect(root().style.getPropertyValue("--accent-strong")).toBe("oklch(0.62 0.16 255)");
    holdNeutralAccent("blue");
  });

  it("ignores a failing title-bar call", async () => {
    backend.uninstall();
    expect(() => applyTheme("dark-red")).not.toThrow();
    await flush();
  });

  it("resolves a mode and a colour", () => {
    expect(resolveThemeId("light", "red")).toBe("light-red");
    expect(resolveThemeId("dark", "red")).toBe("dark-red");
    localStorage.setItem("nuvel.theme", "light-green");
    expect(getThemeMode()).toBe("light");
  });
});
