// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { HelpMenu } from "./sidebarBottom";
import { loadLaterParts } from "../kit";
import { resetVaultForTests, useVault } from "../vault/vault";
import { endWorld, signIn, USER } from "../cloud/testSetup";
import { endFeedbackWorld, makeFeedbackWorld, type FeedbackWorld } from "../cloud/feedbackTestKit";
import { FEEDBACK_MAX_CHARS, flushFeedbackOutbox, ON_ITS_WAY_TOAST, SAVE_FAILED_TOAST, SAVED_OFFLINE_TOAST } from "../cloud/feedback";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let world: FeedbackWorld;
let root: Root;
let host: HTMLElement;

const find = <T extends HTMLElement = HTMLElement>(testId: string) => document.querySelector<T>(`[data-testid="${testId}"]`);
const click = (element: HTMLElement | null) => act(() => element!.click());
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const text = () => find<HTMLTextAreaElement>("feedback-text")!;
const send = () => find<HTMLButtonElement>("feedback-send")!;
const checkbox = () => find("feedback-form")!.querySelector<HTMLInputElement>('input[type="checkbox"]');

function openForm() {
  click(find("sidebar-help"));
  click(find("help-menu-feedback"));
}

function type(value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(text(), value);
    text().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function render() {
  host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  await act(async () => root.render(<HelpMenu />));
}

beforeAll(() => loadLaterParts());
beforeEach(async () => {
  resetVaultForTests();
  world = makeFeedbackWorld();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  await render();
});

afterEach(async () => {
  act(() => root.unmount());
  host.remove();
  await flushFeedbackOutbox();
  endFeedbackWorld();
  endWorld(world);
  vi.restoreAllMocks();
});

describe("the help menu's feedback form", () => {
  it("is the menu's last entry and opens with the focus in an empty text area", () => {
    click(find("sidebar-help"));
    const rows = [...document.querySelectorAll('[role="menuitem"]')];
    expect(rows.at(-1)?.textContent).toBe("Send feedback…");
    click(find("help-menu-feedback"));
    expect(find("sidebar-help")!.getAttribute("aria-expanded")).toBe("false");
    expect(find("feedback-form")!.textContent).toContain("Send feedback");
    expect(document.activeElement).toBe(text());
    expect(text().maxLength).toBe(FEEDBACK_MAX_CHARS);
    expect(text().getAttribute("aria-label")).toBe("Your message");
    expect(send().disabled).toBe(true);
    type(" \n\t ");
    expect(send().disabled).toBe(true);
    type("x".repeat(FEEDBACK_MAX_CHARS));
    expect(send().disabled).toBe(false);
  });

  it("keeps the text and e-mail choice through Cancel, Escape, the backdrop and the close button", () => {
    const ways: [string, () => void][] = [
      ["Cancel", () => click([...find("feedback-form")!.querySelectorAll("button")].find((b) => b.textContent === "Cancel")!)],
      ["Escape", () => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })))],
      ["backdrop", () => click(find("feedback-form")!.parentElement)],
      ["close", () => click(find("feedback-form")!.querySelector<HTMLElement>('[aria-label="Close"]'))],
    ];
    openForm();
    type("Half a thought");
    act(() => checkbox()!.click());
    for (const [way, close] of ways) {
      close();
      expect(find("feedback-form"), way).toBeNull();
      openForm();
      expect(text().value, way).toBe("Half a thought");
      expect(checkbox()!.checked, way).toBe(false);
    }
  });

  it("sends the text as typed, closes, clears the text and thanks the user", async () => {
    openForm();
    expect(find("feedback-form")!.textContent).toContain("Include my email (me@example.com) so I can reply");
    expect(checkbox()!.checked).toBe(true);
    type("  Great app\n");
    click(send());
    await settle();
    expect(world.rows).toMatchObject([{ message: "  Great app\n", includeEmail: true }]);
    expect(find("feedback-form")).toBeNull();
    expect(useVault.getState().toast).toMatchObject(ON_ITS_WAY_TOAST);
    openForm();
    expect(text().value).toBe("");
  });

  it("unticked, or signed out, the message carries no e-mail; signed out shows no choice", async () => {
    openForm();
    act(() => checkbox()!.click());
    type("one");
    click(send());
    await settle();
    act(() => signIn(false));
    openForm();
    expect(checkbox()).toBeNull();
    type("two");
    click(send());
    await settle();
    expect(world.rows.map((row) => [row.message, row.includeEmail, row.account])).toEqual([
      ["one", false, USER],
      ["two", false, null],
    ]);
  });

  it("offline it says the message was saved for later", async () => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    openForm();
    type("from the train");
    click(send());
    await settle();
    expect(useVault.getState().toast).toMatchObject(SAVED_OFFLINE_TOAST);
  });

  it("a failed store keeps the form open with its text, logs and says so", async () => {
    world.failing.set("feedback_outbox_add", "database or disk is full");
    openForm();
    type("keep me");
    click(send());
    await settle();
    expect(find("feedback-form")).not.toBeNull();
    expect(text().value).toBe("keep me");
    expect(useVault.getState().toast).toMatchObject(SAVE_FAILED_TOAST);
    expect(console.warn).toHaveBeenCalledWith("[feedback] couldn't save:", "database or disk is full");
  });

  it("a second Send while the first is under way does nothing", async () => {
    let release!: () => void;
    const add = world.backend.calls.length;
    world.backend.handle("feedback_outbox_add", () => new Promise((resolve) => (release = () => resolve(null))));
    openForm();
    type("once");
    click(send());
    click(send());
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    release();
    await settle();
    expect(world.backend.calls.slice(add).filter((call) => call.command === "feedback_outbox_add")).toHaveLength(1);
  });
});
