// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useSettingsModal } from "../kit/settingsOpener";
import { resetVaultForTests, useVault } from "../vault/vault";
import { askWorkspaceChoice, resetBindingForTests, type Candidate } from "./binding";
import { CloudHost } from "./CloudHost";
import { resetPlanDialogs, showPlanDialog } from "./planGuards";
import { parsePlanUsage, resetPlanUsage, usePlanUsage, type PlanUsage } from "./planUsage";
import { holdsForFirstRead } from "./PlanViews";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const usage = (fields: Record<string, unknown> = {}): PlanUsage =>
  parsePlanUsage({ workspaces: 1, docs: 100, docs_in_trash: 4, picture_bytes: 0, max_workspaces: 2, max_docs: 100, max_picture_bytes: 200_000_000, ...fields })!;
const known = (u: PlanUsage | null) => usePlanUsage.setState((state) => ({ uid: "u1", usage: u, readAt: 1, rev: state.rev + 1 }));

let root: Root;
let box: HTMLElement;
const text = () => box.textContent ?? "";
const press = (label: string) =>
  act(() => [...box.querySelectorAll("button")].find((button) => button.textContent?.trim() === label)!.dispatchEvent(new MouseEvent("click", { bubbles: true })));

beforeEach(() => {
  box = document.createElement("div");
  document.body.append(box);
  root = createRoot(box);
  act(() => root.render(<CloudHost />));
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  resetPlanDialogs();
  resetPlanUsage();
  resetBindingForTests();
  resetVaultForTests();
  useSettingsModal.getState().closeSettings();
});

describe("plan dialogs", () => {
  it("wait for the first figures, then tell the refusal and open the Trash", () => {
    act(() => showPlanDialog({ kind: "docRefusal" }));
    expect(text()).toBe("");
    act(() => known(usage()));
    expect(text()).toContain("No room for a new doc");
    expect(text()).toContain("Your account can keep 100 docs in Nuvel Cloud, and the 4 in Trash count too.");
    press("Open Trash");
    expect(useVault.getState().trashOpen).toBe(true);
    expect(text()).toBe("");
  });

  it("send the workspace limit to the workspace settings", () => {
    act(() => known(usage()));
    act(() => showPlanDialog({ kind: "workspaceLimit" }));
    expect(text()).toContain("Your account has 2 workspaces");
    press("Workspace settings");
    expect(useSettingsModal.getState().category).toBe("workspaces");
  });
});

describe("the workspace choice", () => {
  const candidate = (id: string, lastEdit: number): Candidate => ({ id, name: id.toUpperCase(), docs: 10, pictureBytes: 0, lastEdit, active: false });

  it("starts from the pre-checked ones, says why another would not fit, and answers with the checked ids", async () => {
    const request = { usage: usage({ docs: 0, docs_in_trash: 0 }), cloudNames: ["Home"], candidates: [candidate("a", 2), candidate("b", 1)], preChecked: ["a"] };
    let answer: Promise<string[]> = Promise.resolve([]);
    act(() => {
      answer = askWorkspaceChoice(request);
    });
    expect(text()).toContain("Choose which workspaces sync");
    expect(text()).toContain("Home is already in Nuvel Cloud.");
    expect(text()).toContain("2 of 2 workspaces · 10 of 100 docs");
    expect(text()).toContain("No workspace left: your account would have 3 of 2.");
    const boxes = [...box.querySelectorAll<HTMLInputElement>("input[type=checkbox]")];
    expect(boxes.map((one) => [one.checked, one.disabled])).toEqual([
      [true, true],
      [true, false],
      [false, true],
    ]);
    press("Continue");
    expect(await answer).toEqual(["a"]);
    expect(text()).toBe("");
  });
});

describe("the usage section", () => {
  it("holds only for a signed-in account with nothing read yet", () => {
    expect(holdsForFirstRead("u1", false, "none")).toBe(true);
    expect(holdsForFirstRead("u1", true, "none")).toBe(false);
    expect(holdsForFirstRead("u1", false, "transient")).toBe(false);
    expect(holdsForFirstRead(null, false, "none")).toBe(false);
  });
});
