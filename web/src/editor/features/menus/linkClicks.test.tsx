// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Editor } from "@tiptap/core";
import { buildEditorExtensions } from "../../schema";
import { pageLink } from "../../links";
import { resetVaultForTests, useVault } from "../../../vault/vault";
import { openUrl } from "../../../shell/plugins";
import { openNuvelLink, useAskFirst } from "../blocks/mentions/open";
import { linkClickAction, useLinkClicks } from "./linkClicks";

vi.mock("../../../shell/plugins", () => ({ openUrl: vi.fn(() => Promise.resolve(null)) }));
vi.mock("../blocks/mentions/open", async (original) => ({ ...(await original<object>()), openNuvelLink: vi.fn(() => Promise.resolve()) }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ID = "01HZX3Y4Z5A6B7C8D9E0F1G2H3";
let editor: Editor | undefined;
let root: Root | undefined;

function Clicks({ pageId }: { pageId: string }) {
  return <>{useLinkClicks(editor!, pageId)}</>;
}

function mount(html: string, pageId = "p1") {
  const place = document.body.appendChild(document.createElement("div"));
  editor = new Editor({ element: place, extensions: buildEditorExtensions(), content: html });
  root = createRoot(document.body.appendChild(document.createElement("div")));
  act(() => root!.render(<Clicks pageId={pageId} />));
}

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
function clickLink(index = 0): MouseEvent {
  const link = editor!.view.dom.querySelectorAll("a")[index]!;
  const event = new MouseEvent("click", { bubbles: true, cancelable: true });
  act(() => void link.dispatchEvent(event));
  return event;
}
const keyDown = (key: string) => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
const flush = () => act(() => Promise.resolve());

beforeEach(() => {
  resetVaultForTests();
  vi.mocked(openUrl).mockClear();
  vi.mocked(openNuvelLink).mockClear();
});
afterEach(() => {
  if (root) act(() => root!.unmount());
  editor?.destroy();
  root = undefined;
  editor = undefined;
  document.body.innerHTML = "";
});

describe("linkClickAction", () => {
  it.each([
    ["a program page address with a block", `nuvel://doc/${ID}#b1`, { kind: "page", link: { docId: ID, blockId: "b1" } }],
    ["a web page address with a slug", `https://app.nuvel.io/doc/Plans-${ID}`, { kind: "page", link: { docId: ID, blockId: null } }],
    ["a malformed page address", "nuvel://doc/not-an-id", { kind: "none" }],
    ["a slug without its dash", `https://app.nuvel.io/doc/Plansx${ID}`, { kind: "web", href: `https://app.nuvel.io/doc/Plansx${ID}` }],
    ["a web address", " https://example.com/a?b ", { kind: "web", href: "https://example.com/a?b" }],
    ["no address", null, { kind: "none" }],
  ])("%s", (_name, href, expected) => expect(linkClickAction(href)).toEqual(expected));
});

describe("link clicks in the page", () => {
  it("asks before leaving; Cancel opens nothing, Open link with the box ticked opens and stops asking", async () => {
    mount('<p><a href="https://example.com">site</a></p>');
    expect(clickLink().defaultPrevented).toBe(true);
    const dialog = byTestId("leave-dialog")!;
    expect(dialog.textContent).toContain("You’re leaving Nuvel");
    expect(dialog.textContent).toContain("This link opens in your default browser:");
    expect(byTestId("leave-address")!.textContent).toBe("https://example.com");

    act(() => byTestId("leave-cancel")!.click());
    expect(byTestId("leave-dialog")).toBeNull();
    expect(openUrl).not.toHaveBeenCalled();

    clickLink();
    act(() => byTestId("leave-remember")!.click());
    act(() => byTestId("leave-open")!.click());
    await flush();
    expect(byTestId("leave-dialog")).toBeNull();
    expect(openUrl).toHaveBeenCalledWith("https://example.com");
    expect(useVault.getState().confirmExternalLinks).toBe(false);

    clickLink();
    await flush();
    expect(byTestId("leave-dialog")).toBeNull();
    expect(openUrl).toHaveBeenCalledTimes(2);
  });

  it("Enter confirms without touching the preference; Escape cancels", async () => {
    mount('<p><a href="https://example.com">site</a></p>');
    clickLink();
    keyDown("Escape");
    expect(byTestId("leave-dialog")).toBeNull();
    clickLink();
    keyDown("Enter");
    await flush();
    expect(openUrl).toHaveBeenCalledOnce();
    expect(useVault.getState().confirmExternalLinks).toBe(true);
  });

  it("opens page addresses inside the program and never sends a malformed one anywhere", () => {
    mount(`<p><a href="nuvel://doc/${ID}#b2">page</a> and <a href="nuvel://doc/xyz">broken</a> and <a href="${pageLink(ID)}">web</a></p>`);
    clickLink(0);
    expect(openNuvelLink).toHaveBeenCalledWith(ID, "b2", expect.any(Function));
    clickLink(1);
    clickLink(2);
    expect(openNuvelLink).toHaveBeenCalledTimes(2);
    expect(vi.mocked(openNuvelLink).mock.calls[1]!.slice(0, 2)).toEqual([ID, null]);
    expect(byTestId("leave-dialog")).toBeNull();
    expect(openUrl).not.toHaveBeenCalled();
  });

  it("shows a browser failure as the vault's error", async () => {
    useVault.getState().setConfirmExternalLinks(false);
    vi.mocked(openUrl).mockRejectedValueOnce(new Error("no program opens this address"));
    mount('<p><a href="mailto:a@example.com">mail</a></p>');
    clickLink();
    await flush();
    expect(useVault.getState().error).toContain("no program opens this address");
  });

  it("closes the other-workspace card when the page changes", () => {
    mount("<p>text</p>");
    const card = { anchor: { left: 0, top: 0, bottom: 0 }, title: "T", workspaceId: "w", workspaceName: "W", pageId: ID, blockId: null };
    act(() => useAskFirst.setState({ card }));
    act(() => void editor!.commands.insertContent("x"));
    expect(useAskFirst.getState().card).toBeNull();
    act(() => useAskFirst.setState({ card }));
    act(() => root!.render(<Clicks pageId="p2" />));
    expect(useAskFirst.getState().card).toBeNull();
  });
});
