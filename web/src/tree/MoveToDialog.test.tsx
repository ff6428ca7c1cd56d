// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { buildTree, resetVaultForTests, useVault } from "../vault/vault";
import { listWindow, LIST_OVERSCAN, UNMEASURED_ROWS } from "../search/dialogKit";
import { MoveToModal } from "./MoveToDialog";
import { installCloudPort } from "../vault/cloudPort";
import { docNode } from "./testNodes";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WS = "01HZZZZZZZZZZZZZZZZZZZZZZW";
let backend: FakeBackend;
let root: Root | null = null;
let host: HTMLElement | null = null;
const targets = () => [...document.querySelectorAll<HTMLElement>('[data-testid="move-target"]')];

beforeEach(() => {
  resetVaultForTests();
  backend = createFakeBackend().install();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  backend.uninstall();
  vi.restoreAllMocks();
});

describe("the move list's window", () => {
  it.each([
    ["before a row is measured: the first rows", 1000, null, 0, 300, null, { first: 0, last: UNMEASURED_ROWS - 1 }],
    ["at the top", 1000, 52, 0, 520, null, { first: 0, last: 10 + LIST_OVERSCAN - 1 }],
    ["scrolled down", 1000, 52, 520, 520, null, { first: 10 - LIST_OVERSCAN, last: 20 + LIST_OVERSCAN - 1 }],
    ["at the end", 12, 52, 0, 520, null, { first: 0, last: 11 }],
    ["with the selection below the view", 1000, 52, 0, 520, 900, { first: 0, last: 900 }],
    ["with the selection above the view", 1000, 52, 52000 - 520, 520, 3, { first: 3, last: 999 }],
  ])("%s", (_where, count, height, top, view, selected, { first, last }) => {
    const rows = listWindow(count, height, top, view, selected);
    expect([rows[0], rows[rows.length - 1]]).toEqual([first, last]);
    expect(rows.length).toBeLessThan(50);
  });

  it("draws a few of a whole store's targets, and the keyboard reaches the last one", async () => {
    const documents = [docNode("moved", null), ...Array.from({ length: 5000 }, (_, n) => docNode(`p${n}`, null, { order: n + 1 }))];
    useVault.setState({ status: "ready", activeWorkspaceId: WS, documents, tree: buildTree(documents) });
    host = document.body.appendChild(document.createElement("div"));
    root = createRoot(host);
    const moveDoc = vi.fn(async () => true);
    useVault.setState({ moveDoc } as never);
    await act(async () => root!.render(<MoveToModal docId="moved" onClose={() => {}} onMoved={() => {}} />));
    expect(targets().length).toBeLessThanOrEqual(UNMEASURED_ROWS);
    expect(targets()[0]!.getAttribute("aria-setsize")).toBe("5001");

    const field = document.querySelector("input")!;
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true })));
    const selected = document.querySelector<HTMLElement>('[aria-selected="true"]')!;
    expect(selected.textContent).toContain("p4999");
    expect(selected.getAttribute("aria-posinset")).toBe("5001");
    expect(targets().length).toBeLessThanOrEqual(UNMEASURED_ROWS + 1);
  });
});

describe("the targets of a page shared with the user", () => {
  afterEach(() => installCloudPort(null));

  it("are the pages they may edit, without the top level or view-only pages", async () => {
    const documents = [docNode("root", null), docNode("moved", "root"), docNode("editable", "root", { order: 2 }), docNode("viewOnly", "root", { order: 3 })];
    const roles: Record<string, "edit" | "view"> = { root: "edit", moved: "edit", editable: "edit", viewOnly: "view" };
    installCloudPort({ sharedAccess: (page) => roles[page] ?? null, mayWrite: (page) => roles[page] === "edit" });
    useVault.setState({ status: "ready", activeWorkspaceId: WS, documents, tree: buildTree(documents) });
    host = document.body.appendChild(document.createElement("div"));
    root = createRoot(host);
    await act(async () => root!.render(<MoveToModal docId="moved" onClose={() => {}} onMoved={() => {}} />));
    expect(targets().map((row) => row.getAttribute("aria-disabled") === "true")).toEqual([true, false]);
    // Where it is now, then the one page it may go under.
    expect(targets()[1]!.textContent).toContain("editable");
  });
});

