// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useAuthState } from "../vault/authStore";
import { AccountButtonUsage, RING_C, ringDash } from "./AccountButtonUsage";
import { resetPlanUsage, usePlanUsage, type PlanUsage } from "./planUsage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const USER = { id: "u", email: "me@example.com", name: null };
const usage = (docs: number, pictureBytes = 10_000_000): PlanUsage => ({
  workspaces: 1,
  docs,
  docsInTrash: 0,
  pictureBytes,
  maxWorkspaces: 5,
  maxDocs: 100,
  maxPictureBytes: 500_000_000,
  docsByWorkspace: [],
});

let root: Root;
let box: HTMLElement;
const button = () => box.querySelector("[data-testid='sidebar-account']")!;
const arc = () => box.querySelector(".nuvel-plan-ring-arc");

beforeEach(() => {
  box = document.createElement("div");
  document.body.append(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  resetPlanUsage();
  useAuthState.setState({ status: "signedOut", user: null, session: null });
});

function show(signedIn: boolean, figures: PlanUsage | null) {
  act(() => {
    useAuthState.setState(signedIn ? { status: "signedIn", user: USER, session: null } : { status: "signedOut", user: null, session: null });
    usePlanUsage.setState({ uid: signedIn ? USER.id : null, usage: figures, rev: usePlanUsage.getState().rev + 1 });
  });
  act(() => root.render(<AccountButtonUsage pointed={false} />));
}

describe("the account button's usage ring", () => {
  it("draws the ring with the figures read out once the account nears a limit", () => {
    show(true, usage(75));
    expect(box.querySelector(".nuvel-plan-ring")!.getAttribute("data-band")).toBe("amber");
    expect(arc()!.getAttribute("stroke-dasharray")).toBe(ringDash("amber", 0.75));
    expect(button().getAttribute("aria-label")).toBe("Account: 75 of 100 docs, 10 of 500 MB of pictures");
  });

  it.each([
    ["signed out", false, usage(99), "Sign in"],
    ["figures unknown", true, null, "Account"],
    ["well within the plan", true, usage(20), "Account"],
  ])("shows no ring when %s", (_case, signedIn, figures, label) => {
    show(signedIn, figures);
    expect(arc()).toBeNull();
    expect(button().getAttribute("aria-label")).toBe(label);
    expect(button().textContent).toBe(label);
  });

  it("closes the circle when full and never overdraws a fraction above one", () => {
    expect(ringDash("full", 1)).toBe(`${(RING_C + 1).toFixed(2)} ${(RING_C + 1).toFixed(2)}`);
    expect(ringDash("red", 1.4)).toBe(`${RING_C.toFixed(2)} ${(RING_C + 1).toFixed(2)}`);
    show(true, usage(100));
    expect(button().getAttribute("aria-label")).toBe("Account: docs full, 100 of 100; 10 of 500 MB of pictures");
  });
});
