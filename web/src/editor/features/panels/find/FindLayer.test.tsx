// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { act, createRef } from "react";
import { useVault } from "../../../../vault/vault";
import { byTestId, cleanUp, click, key, mountEditor, render } from "../testing/render";
import { FindLayer } from "./FindLayer";
import { SearchHighlight } from "./searchHighlight";

afterEach(() => {
  cleanUp();
  useVault.setState({ findOpen: false, findQuery: "" });
});

function setUp() {
  const editor = mountEditor("<p>one two one</p><p>one</p>", [SearchHighlight]);
  render(<FindLayer editor={editor} scroller={createRef<HTMLDivElement>()} />);
  return editor;
}

const button = (label: string) => document.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement;

describe("FindLayer", () => {
  it("opens on Ctrl+F with the field focused, counts and steps with wrapping", () => {
    const editor = setUp();
    expect(byTestId("find-bar")).toBeNull();
    key(window, { key: "f", ctrlKey: true });
    expect(document.activeElement).toBe(byTestId("find-input"));
    expect(byTestId("find-count")!.textContent).toBe("0/0");
    expect(button("Next match").disabled).toBe(true);

    act(() => useVault.getState().setFindQuery("one"));
    expect(byTestId("find-count")!.textContent).toBe("1/3");
    click(button("Next match"));
    click(button("Next match"));
    expect(byTestId("find-count")!.textContent).toBe("3/3");
    click(button("Next match"));
    expect(byTestId("find-count")!.textContent).toBe("1/3");
    key(byTestId("find-input")!, { key: "Enter", shiftKey: true });
    expect(byTestId("find-count")!.textContent).toBe("3/3");
    expect(editor.view.dom.querySelectorAll(".search-match")).toHaveLength(3);
  });

  it("follows edits of the page and clears everything on Escape", () => {
    const editor = setUp();
    act(() => useVault.getState().openFind("one"));
    act(() => void editor.commands.insertContentAt(editor.state.doc.content.size, "<p>one</p>"));
    expect(byTestId("find-count")!.textContent).toBe("1/4");
    key(byTestId("find-input")!, { key: "Escape" });
    expect(useVault.getState()).toMatchObject({ findOpen: false, findQuery: "" });
    expect(byTestId("find-bar")).toBeNull();
    expect(editor.view.dom.querySelectorAll(".search-match")).toHaveLength(0);
  });
});
