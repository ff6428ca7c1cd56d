// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { getSchema, type JSONContent } from "@tiptap/core";
import { prosemirrorJSONToYDoc } from "@tiptap/y-tiptap";
import * as Y from "yjs";
import { headlessExtensions, YJS_FIELD } from "../../../schema";
import { createFakeBackend, type FakeBackend } from "../../../../shell/fakeBackend";
import { useVault } from "../../../../vault/vault";
import type { Author } from "../../../../vault/authors";
import { byTestId, cleanUp, key, render } from "../testing/render";
import { countDocText, docStatsFromYDoc, installPictureCount } from "./docStats";
import { EM_DASH, InformationPanel, RECOMPUTE_DELAY } from "./InformationPanel";
import { infoAuthorRows, infoPeople } from "./people";

const p = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", content });
const t = (text: string): JSONContent => ({ type: "text", text });
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });
const image = (dataRel: string): JSONContent => ({ type: "image", attrs: { dataRel } });
const ydocOf = (json: JSONContent) => prosemirrorJSONToYDoc(getSchema(headlessExtensions()), json, YJS_FIELD);

describe("countDocText", () => {
  it.each<[string, JSONContent, { words: number; chars: number }]>([
    ["words and graphemes of one line", doc(p(t("Hello, wide world!"))), { words: 3, chars: 18 }],
    ["nothing joins across blocks", doc(p(t("ab")), p(t("cd"))), { words: 2, chars: 4 }],
    ["a hard break reads as a space", doc(p(t("ab"), { type: "hardBreak" }, t("cd"))), { words: 2, chars: 5 }],
    ["text split by marks is one block", doc(p(t("sp"), { type: "text", text: "lit", marks: [{ type: "bold" }] })), { words: 1, chars: 5 }],
    ["an emoji family is one character", doc(p(t("\u{1F468}\u200D\u{1F469}\u200D\u{1F467}"))), { words: 0, chars: 1 }],
    ["nested blocks", doc({ type: "blockquote", content: [p(t("سلام دنیا"))] }), { words: 2, chars: 9 }],
  ])("%s", (_name, json, expected) => {
    expect(countDocText(json)).toEqual(expected);
  });

  it("counts the live document's pictures with the installed count", () => {
    const ydoc = ydocOf(doc(p(t("two words")), image("attachments/P1/a.png"), image("attachments/P1/b.png")));
    installPictureCount((json) => (json.content ?? []).filter((node) => node.type === "image").length);
    try {
      expect(docStatsFromYDoc(ydoc)).toEqual({ words: 2, chars: 9, images: 2 });
    } finally {
      installPictureCount(null);
    }
  });
});

const author = (key: string, name: string, isYou = false): Author => ({ key, name, initial: name[0]!, isYou });

describe("infoPeople", () => {
  it.each<[string, Author, Author, string, { name: string; line: string }[]]>([
    ["one row for the user who did both", author("you", "Sara", true), author("you", "Sara", true), "Yesterday", [{ name: "Sara (you)", line: "Created Mar 3, 2024 · edited yesterday" }]],
    ["no suffix on the plain “You”", author("you", "You", true), author("you", "You", true), "just now", [{ name: "You", line: "Created Mar 3, 2024 · edited just now" }]],
    [
      "two rows for two people",
      author("u1", "Ana"),
      author("you", "Sara", true),
      "Yesterday",
      [
        { name: "Ana", line: "Created it · Mar 3, 2024" },
        { name: "Sara", line: "Edited it last · Yesterday" },
      ],
    ],
  ])("%s", (_name, creator, editor, updated, expected) => {
    expect(infoPeople(infoAuthorRows(creator, editor), "Mar 3, 2024", updated).map(({ name, line }) => ({ name, line }))).toEqual(expected);
  });
});

describe("InformationPanel", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = createFakeBackend().install().handle("doc_info", () => ({ createdAt: null, updatedAt: Date.now() }));
  });
  afterEach(() => {
    cleanUp();
    backend.uninstall();
    vi.useRealTimers();
  });

  it("shows the people, the unknown creation date and the counts, and recounts after typing stops", async () => {
    vi.useFakeTimers();
    const ydoc = ydocOf(doc(p(t("one two"))));
    render(<InformationPanel docId="P1" liveYdoc={ydoc} onClose={() => {}} />);
    await act(async () => void (await vi.runOnlyPendingTimersAsync()));
    const panel = byTestId("info-panel")!;
    expect(panel.textContent).toContain("You");
    expect(panel.textContent).toContain(`Created ${EM_DASH} · edited just now`);
    const words = () => panel.querySelector(".nuvel-info-stat dd")!.textContent;
    expect(words()).toBe("2");

    const text = (ydoc.getXmlFragment(YJS_FIELD).get(0) as Y.XmlElement).get(0) as Y.XmlText;
    act(() => text.insert(7, " three"));
    act(() => vi.advanceTimersByTime(RECOMPUTE_DELAY - 50));
    act(() => text.insert(13, " four"));
    act(() => vi.advanceTimersByTime(RECOMPUTE_DELAY - 50));
    expect(words()).toBe("2");
    act(() => vi.advanceTimersByTime(50));
    expect(words()).toBe("4");
  });

  it("closes on Escape and hands over to the history", async () => {
    const onClose = vi.fn();
    render(<InformationPanel docId="P1" liveYdoc={ydocOf(doc(p(t("x"))))} onClose={onClose} />);
    await act(async () => {});
    key(document.activeElement ?? document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => (document.querySelector(".nuvel-pi-see-history") as HTMLElement).click());
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(useVault.getState().historyOpen).toBe(true);
    act(() => useVault.getState().closeHistory());
  });
});
