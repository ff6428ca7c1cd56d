// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MotionGlobalConfig } from "motion/react";
import { useAuthState } from "../vault/authStore";
import { resetWhatsNewForTests, setWhatsNewDeps, useWhatsNew } from "../releaseNotes/store";
import { useVault } from "../vault/vault";
import { useWorkspaceLoader } from "../vault/loader";
import { useWorkspaces } from "../vault/workspaces";
import { resetUpdaterForTests, useUpdater } from "../updates/updater";
import { UpdatesHost } from "./UpdatesHost";
import { useStartSettled } from "./startSettled";

MotionGlobalConfig.skipAnimations = true;
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const card = { version: "1.34.0", slides: [{ title: "Faster search", text: "Results as you type.", media: null }] };
const mandatoryText = () => document.querySelector("[role=alertdialog]")?.textContent ?? "";

describe("UpdatesHost", () => {
  let root: Root | null = null;
  const render = async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<UpdatesHost />));
  };

  beforeEach(() => {
    resetUpdaterForTests();
    resetWhatsNewForTests();
    setWhatsNewDeps({ metaSet: vi.fn(async () => {}) });
    useAuthState.setState({ status: "signedOut", user: null, session: null });
    useWorkspaces.setState({ status: "ready" });
    useVault.setState({ status: "ready" });
    useWorkspaceLoader.setState({ loader: null });
    useUpdater.setState({ status: "ready", latestVersion: "1.35.0", manifestMandatory: true, mandatoryModalOpen: true });
    useWhatsNew.setState({ showing: [card] });
    useStartSettled.setState({ settled: true });
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = "";
    setWhatsNewDeps(null);
  });

  it("draws the release notes and, above them, the required update's dialog over the workspace", async () => {
    await render();
    // The cards load on first use; the dialog stays above them once they arrive.
    for (let wait = 0; wait < 200 && !document.body.textContent?.includes("What’s new"); wait++) {
      await act(() => new Promise((resolve) => setTimeout(resolve, 25)));
    }
    expect(document.body.textContent).toContain("What’s new in 1.34");
    expect(mandatoryText()).toContain("Update required");
    const dialogs = [...document.querySelectorAll("[role=dialog], [role=alertdialog]")];
    expect(dialogs.at(-1)?.getAttribute("role")).toBe("alertdialog");
  });

  it.each<[string, () => void]>([
    ["the sign-in lock screen", () => useWorkspaces.setState({ status: "locked" })],
    ["the welcome screen", () => useWorkspaces.setState({ status: "welcome" })],
    ["a store status screen", () => useWorkspaces.setState({ status: "dbDiskFull" })],
    ["start-up", () => useWorkspaces.setState({ status: "boot" })],
    ["a workspace still loading", () => useWorkspaceLoader.setState({ loader: { reason: "workspace", startedAt: 0, shown: true, workspaceId: "w", treeIn: false, offline: false, attempt: 1 } })],
  ])("draws nothing on %s", async (_name, arrange) => {
    arrange();
    await render();
    expect(document.body.textContent).toBe("");
  });

  it("appears once the workspace opens", async () => {
    useWorkspaces.setState({ status: "boot" });
    await render();
    expect(document.body.textContent).toBe("");
    await act(async () => useWorkspaces.setState({ status: "ready" }));
    expect(mandatoryText()).toContain("Update required");
  });
});
