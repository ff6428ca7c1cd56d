// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { Editor, type JSONContent } from "@tiptap/core";
import { setPictureSurroundings } from "../pictures/attrs";
import { diffVersions } from "./diff";
import { versionPreviewExtensions, versionSchema } from "./VersionContentView";

const HASH_A = "a".repeat(64);
const HASH_B = "b".repeat(64);
const picture = (name: string, hash: string): JSONContent => ({ type: "image", attrs: { src: `attachments/P1/${name}`, dataRel: `attachments/P1/${name}`, hash, w: 400, h: 200 } });
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });
const para = (text: string): JSONContent => ({ type: "paragraph", content: [{ type: "text", text }] });

afterEach(() => setPictureSurroundings(null));

function preview(version: JSONContent, current: JSONContent): Editor {
  const editor = new Editor({ element: document.createElement("div"), editable: false, extensions: versionPreviewExtensions(), content: version });
  const schema = versionSchema();
  const currentDoc = schema.nodeFromJSON(current);
  editor.commands.setVersionDiff({ diff: diffVersions(schema.nodeFromJSON(version), currentDoc), currentDoc });
  return editor;
}

describe("version preview", () => {
  it("says so when the version's saved data cannot be read", async () => {
    const { createElement } = await import("react");
    const { renderToStaticMarkup } = await import("react-dom/server");
    const { VersionContentView } = await import("./VersionContentView");
    const html = renderToStaticMarkup(createElement(VersionContentView, { baselinePayload: new Uint8Array([1, 2, 3]), deltaPayload: null, title: "T" }));
    const shown = document.createElement("div");
    shown.innerHTML = html;
    expect(shown.textContent).toBe("This version couldn't be displayed \u2014 its saved data couldn't be read.");
  });
});

describe("version preview pictures", () => {
  it("draws the version's pictures and the added ones from the workspace folder, with read-only captions", () => {
    setPictureSurroundings({ workspaceDir: () => "/data/ws" });
    const editor = preview(doc(para("Before"), picture("old.png", HASH_A)), doc(para("Before"), picture("new.png", HASH_B)));
    const shown = editor.view.dom.querySelector<HTMLImageElement>("figure.nuvel-figure img");
    expect(shown?.getAttribute("src")).toBe("natt://localhost/" + encodeURIComponent("/data/ws/attachments/P1/old.png"));
    expect(editor.view.dom.querySelector("figcaption")?.getAttribute("contenteditable")).toBe("false");
    const added = editor.view.dom.querySelector<HTMLImageElement>(".vdiff-add-figure img");
    expect(added?.getAttribute("src")).toBe("natt://localhost/" + encodeURIComponent("/data/ws/attachments/P1/new.png"));
    editor.destroy();
  });
});
