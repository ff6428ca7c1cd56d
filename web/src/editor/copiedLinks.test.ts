// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { DOMParser as PMDOMParser } from "@tiptap/pm/model";
import { makeEditor } from "./testEditor";
import { WEB_APP_ORIGIN } from "./links";

const ID = "01HZY3K8Q4V6W7X8Y9Z0A1B2C3";
let editor: Editor;
afterEach(() => editor?.destroy());

function copied(ed: Editor) {
  // The plain text follows the selection, as in a real copy.
  ed.commands.selectAll();
  return ed.view.serializeForClipboard(ed.state.selection.content());
}

describe("copied content", () => {
  it("carries web addresses for page links and pills, and leaves other links alone", () => {
    editor = makeEditor(
      `<p><a href="nuvel://doc/${ID}#abc123">block</a> <a href="https://example.org/x">web</a> ` +
        `<a href="nuvel://doc/${ID}" data-mention="true">Plans</a> <a href="nuvel://doc/not-an-id">odd</a></p>`,
    );
    const { dom, text } = copied(editor);
    const hrefs = Array.from(dom.querySelectorAll("a")).map((a) => a.getAttribute("href"));
    expect(hrefs).toEqual([`${WEB_APP_ORIGIN}/doc/${ID}#abc123`, "https://example.org/x", `${WEB_APP_ORIGIN}/doc/${ID}`, "nuvel://doc/not-an-id"]);
    expect(text).toContain("web Plans odd");
  });

  it("turns a copied pill back into a pill when pasted into a page", () => {
    editor = makeEditor(`<p>see <a href="nuvel://doc/${ID}" data-mention="true">Plans</a></p>`);
    const { dom } = copied(editor);
    const slice = PMDOMParser.fromSchema(editor.schema).parseSlice(dom);
    const names: string[] = [];
    slice.content.descendants((node) => void names.push(node.type.name));
    expect(names).toContain("mention");
  });
});
