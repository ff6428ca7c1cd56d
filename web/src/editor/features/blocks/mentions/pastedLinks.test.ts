// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { makeEditor } from "../../../testEditor";
import { collectCandidates, isWholePageAddress, replaceFound } from "./pastedLinks";

const ID = "01J0000000000000000000000A";
const OTHER = "01J0000000000000000000000B";

describe("pasted page addresses", () => {
  it.each([
    ["a program address", `see nuvel://doc/${ID} now`, [ID]],
    ["a block link stays text", `nuvel://doc/${ID}#abc123`, []],
    ["an address running into more letters", `nuvel://doc/${ID}x`, []],
    ["a web page address", `https://app.nuvel.io/doc/plans-${ID} and nuvel://doc/${OTHER}`, [ID, OTHER]],
    ["a web address with a query", `https://app.nuvel.io/doc/${ID}?x=1`, []],
  ])("finds %s", (_name, text, ids) => {
    const editor = makeEditor(`<p>${text}</p><pre><code>nuvel://doc/${ID}</code></pre>`);
    expect(collectCandidates(editor.state, 0, editor.state.doc.content.size).map((candidate) => candidate.docId)).toEqual(ids);
  });

  it("takes a link whose text is its own whole-page address", () => {
    const web = (id: string) => `https://app.nuvel.io/doc/${id}`;
    const editor = makeEditor(`<p><a href="${web(OTHER)}">${web(OTHER)}</a> <a href="${web(ID)}">named</a></p>`);
    expect(collectCandidates(editor.state, 0, editor.state.doc.content.size).map((candidate) => candidate.docId)).toEqual([OTHER]);
    expect([`nuvel://doc/${ID}`, `nuvel://doc/${ID}#b`, "nuvel://other", `https://app.nuvel.io/doc/${ID}`].map(isWholePageAddress)).toEqual([true, false, false, true]);
  });

  it("replaces found pages by titled pills and keeps the rest as text", () => {
    const editor = makeEditor(`<p>a nuvel://doc/${ID} b nuvel://doc/${OTHER}</p>`);
    const candidates = collectCandidates(editor.state, 0, editor.state.doc.content.size);
    const where = new Map([
      [ID, { kind: "other" as const, workspaceId: "W2", workspaceName: "Work", title: "Far", icon: null, iconSymbol: null }],
      [OTHER, { kind: "pending" as const }],
    ]);
    editor.view.dispatch(replaceFound(editor.state, candidates, where, () => null)!);
    expect(editor.getJSON().content![0]!.content).toEqual([
      { type: "text", text: "a " },
      { type: "mention", attrs: { docId: ID, label: "Far" } },
      { type: "text", text: ` b nuvel://doc/${OTHER}` },
    ]);
    expect(replaceFound(editor.state, candidates, new Map(), () => null)).toBeNull();
  });
});
