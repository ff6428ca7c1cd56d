// @vitest-environment happy-dom
// Properties of the two ways outside Markdown enters a page: importing a file and pasting text.
// Runs are seeded so a failure repeats; change the seed to explore further.
import { describe, expect, it, vi } from "vitest";
import fc from "fast-check";
import type { JSONContent } from "@tiptap/core";
import { jsonToYDocState, markdownToJson, stateToHtml, yDocStateToJson } from "./docState";
import { markdownPasteHtml } from "./pasteConvert";
import { htmlToMarkdown } from "./toMarkdown";

const runs = { seed: 20261216, numRuns: 40 };

vi.setConfig({ testTimeout: 120_000 });

const textOf = (node: JSONContent): string => (node.text ?? "") + " " + (node.content ?? []).map(textOf).join(" ");

/** Markdown body → page state → Markdown body, as an import followed by an export. */
function throughPage(md: string): { md: string; json: JSONContent } {
  const { json, ext } = markdownToJson(md);
  const state = jsonToYDocState(json, ext);
  return { md: htmlToMarkdown(stateToHtml(state)).md, json: yDocStateToJson(state) };
}

// Text built from Markdown's own punctuation, so the parsers meet half-open constructs.
const markdownish = fc
  .array(fc.constantFrom("#", "*", "_", "`", "~", "-", "+", ">", "|", "[", "]", "(", ")", "!", "<", "/", "\\", ":", "=", "1.", "```", "---", " ", "  ", "\n", "\n\n", "\t", "a", "word", "é", "😀", "&amp;", "<b>", "{#x}", "^id", "- [ ]"), { maxLength: 60 })
  .map((parts) => parts.join(""));
const anyText = fc.oneof(markdownish, fc.string({ unit: "grapheme", maxLength: 80 }));

const word = fc.stringMatching(/^[a-z]{2,8}$/);
const inline = fc.tuple(word, fc.constantFrom("", "**", "*", "`", "~~")).map(([w, mark]) => `${mark}${w}${mark}`);
const line = fc.array(inline, { minLength: 1, maxLength: 6 }).map((ws) => ws.join(" "));
const block = fc.oneof(
  line,
  line.map((l) => `## ${l}`),
  fc.array(line, { minLength: 1, maxLength: 3 }).map((ls) => ls.map((l) => `- ${l}`).join("\n")),
  fc.array(line, { minLength: 1, maxLength: 3 }).map((ls) => ls.map((l, i) => `${i + 1}. ${l}`).join("\n")),
  line.map((l) => `> ${l}`),
  fc.array(word, { minLength: 1, maxLength: 4 }).map((ws) => "```\n" + ws.join("\n") + "\n```"),
);
const page = fc.array(block, { minLength: 1, maxLength: 6 }).map((bs) => bs.join("\n\n"));

describe("importing Markdown", () => {
  it("never throws, and always gives a page the store can hold", () => {
    fc.assert(
      fc.property(anyText, (md) => {
        const { json, ext } = markdownToJson(md);
        expect(json.type).toBe("doc");
        expect(jsonToYDocState(json, ext).length).toBeGreaterThan(0);
      }),
      runs,
    );
  });

  it("keeps every word of a page", () => {
    fc.assert(
      fc.property(page, (md) => {
        const text = textOf(throughPage(md).json);
        for (const w of md.match(/[a-z]{2,8}/g) ?? []) expect(text).toContain(w);
      }),
      runs,
    );
  });

  it("settles after one export: exporting what an export imported gives the same Markdown", () => {
    fc.assert(
      fc.property(page, (md) => {
        const once = throughPage(md).md;
        expect(throughPage(once).md).toBe(once);
      }),
      runs,
    );
  });
});

describe("pasting Markdown", () => {
  const unsafe = (html: string) => {
    const box = document.createElement("div");
    box.innerHTML = html;
    for (const element of box.querySelectorAll("*")) {
      if (["SCRIPT", "IFRAME", "OBJECT", "EMBED", "STYLE"].includes(element.tagName)) return element.outerHTML;
      for (const { name, value } of element.attributes) {
        if (name.toLowerCase().startsWith("on")) return element.outerHTML;
        if (["href", "src"].includes(name) && /^\s*javascript:/i.test(value)) return element.outerHTML;
      }
    }
    return null;
  };
  const hostile = fc
    .array(fc.constantFrom('<img src=x onerror="alert(1)">', "<script>alert(1)</script>", "[a](javascript:alert(1))", "![p](javascript:x)", '<a href="javascript:x" onclick="y">l</a>', "<iframe src=x></iframe>", "<svg onload=x>"), { minLength: 1, maxLength: 3 })
    .chain((bad) => fc.tuple(fc.constant(bad), markdownish))
    .map(([bad, md]) => [md, ...bad].join("\n\n"));

  it("never throws and never lets markup run, in either mode", () => {
    fc.assert(
      fc.property(fc.oneof(anyText, hostile), fc.constantFrom("blocks" as const, "inline" as const), (text, mode) => {
        expect(unsafe(markdownPasteHtml(text, mode))).toBeNull();
      }),
      runs,
    );
  });

  it("keeps every word of what was pasted", () => {
    fc.assert(
      fc.property(page, fc.constantFrom("blocks" as const, "inline" as const), (md, mode) => {
        const box = document.createElement("div");
        box.innerHTML = markdownPasteHtml(md, mode);
        for (const w of md.match(/[a-z]{2,8}/g) ?? []) expect(box.textContent).toContain(w);
      }),
      runs,
    );
  });
});
