// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { SignInForm } from "../account/SignInForm";
import { createAccount, sendCode, signInOrConfirm, useAuthWait } from "../account/signInFlow";
import { RouteLayers } from "./RouteLayers";

vi.mock("../account/signInFlow", async (original) => ({
  ...(await original<object>()),
  createAccount: vi.fn(),
  signInOrConfirm: vi.fn(),
  sendCode: vi.fn(),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The root as the app draws it: the loader covers the screen while any sign-in request is out.
function Root() {
  const waiting = useAuthWait((state) => state.count > 0);
  return (
    <RouteLayers route="locked" covered={waiting}>
      <SignInForm />
    </RouteLayers>
  );
}

let root: Root | null = null;
let host: HTMLElement | null = null;

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((ok) => (resolve = ok));
  return { promise, resolve };
}

const q = <T extends Element = HTMLElement>(css: string) => host!.querySelector<T>(css);
const button = (text: string) => [...host!.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text);
const press = (text: string) => act(() => button(text)!.click());
function fill(css: string, value: string) {
  const input = q<HTMLInputElement>(css)!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const submit = () => act(async () => q<HTMLFormElement>("form")!.requestSubmit());

beforeEach(async () => {
  vi.mocked(createAccount).mockReset();
  vi.mocked(signInOrConfirm).mockReset();
  vi.mocked(sendCode).mockReset();
  host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  await act(async () => root!.render(<Root />));
});

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

describe("the loading layer over a sign-in form", () => {
  it("covers the form while an account is created, then shows the code step", async () => {
    const answer = deferred<Awaited<ReturnType<typeof createAccount>>>();
    vi.mocked(createAccount).mockReturnValue(answer.promise);
    await press("Create account");
    fill('input[placeholder="Your name"]', "Ada");
    fill('input[type="email"]', "ada@example.com");
    fill('input[type="password"]', "long enough password");
    await submit();

    expect(q(".nuvel-loader-layer")).not.toBeNull();
    const route = q(".nuvel-route")!;
    expect(route.hasAttribute("inert")).toBe(true);
    expect(q<HTMLInputElement>('input[type="email"]')!.value).toBe("ada@example.com");
    expect(createAccount).toHaveBeenCalledWith("ada@example.com", "long enough password", "Ada");

    await act(async () => answer.resolve({ ok: true, next: "code" }));
    expect(q(".nuvel-loader-layer")).toBeNull();
    expect(q(".nuvel-route")!.hasAttribute("inert")).toBe(false);
    expect(q('input[autocomplete="one-time-code"]')).not.toBeNull();
    expect(host!.textContent).toContain("ada@example.com");
  });

  it("keeps the typed e-mail and shows the refusal of a wrong password", async () => {
    vi.mocked(signInOrConfirm).mockResolvedValue({ ok: false, kind: "unknown", message: "Invalid login credentials" });
    fill('input[type="email"]', "ada@example.com");
    fill('input[type="password"]', "wrong");
    await submit();
    await act(async () => {});
    expect(q('[role="alert"]')?.textContent).toBe("Invalid login credentials");
    expect(q<HTMLInputElement>('input[type="email"]')!.value).toBe("ada@example.com");
  });

  it("keeps the forgot-password step across its request", async () => {
    const answer = deferred<Awaited<ReturnType<typeof sendCode>>>();
    vi.mocked(sendCode).mockReturnValue(answer.promise);
    await press("Forgot password?");
    fill('input[type="email"]', "ada@example.com");
    await submit();
    expect(q(".nuvel-loader-layer")).not.toBeNull();
    await act(async () => answer.resolve({ ok: true }));
    expect(sendCode).toHaveBeenCalledWith("recovery", "ada@example.com", false);
    expect(q('input[autocomplete="one-time-code"]')).not.toBeNull();
  });
});
