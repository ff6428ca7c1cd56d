import { describe, expect, it } from "vitest";
import {
  frontmatterCallout,
  FRONTMATTER_NOTICE,
  parseFrontmatter,
  parseMarkdownFile,
  preserveSvgPictures,
  preserveUnsupportedBlocks,
  svgFileOf,
  takeLeadingH1,
  titleFromFilename,
} from "./format";

describe("front matter", () => {
  it.each([
    ["nuvel marker", "---\nnuvel: 1\ntitle: Plans\n---\nBody", { nuvel: 1, title: "Plans" }, "Body"],
    ["CRLF lines", "---\r\nnuvel: 1\r\n---\r\nBody", { nuvel: 1 }, "Body"],
    ["not YAML", "---\n: : [\n---\nBody", {}, "---\n: : [\n---\nBody"],
    ["empty mapping", "---\n---\nBody", {}, "---\n---\nBody"],
    ["a list, not a mapping", "---\n- a\n---\nBody", {}, "---\n- a\n---\nBody"],
    ["no closing line", "---\nnuvel: 1\nBody", {}, "---\nnuvel: 1\nBody"],
  ])("%s", (_name, text, data, body) => {
    const front = parseFrontmatter(text);
    expect(front.data).toEqual(data);
    expect(front.body).toBe(body);
    expect(front.raw === null).toBe(Object.keys(data).length === 0);
  });
});

describe("titles", () => {
  it.each([
    ["Notes.markdown", "Notes"],
    ["dir/sub\\Trip  plan.MD", "Trip plan"],
    [".md", "Untitled"],
    ["notes.txt", "notes"],
    ["archive.tar", "archive.tar"],
  ])("from the file name %s", (name, title) => expect(titleFromFilename(name)).toBe(title));

  it.each([
    ["ATX", "\n\n# Hello #\n\n\nText", "Hello", "Text"],
    ["setext", "Hello\n=====\n\nText", "Hello", "Text"],
    ["id marker cut", "# Hello {#abcd12}\nText", "Hello", "Text"],
    ["no marker without white space before it", "# Hello{#abcd12}\nText", "Hello{#abcd12}", "Text"],
    ["second level is no title", "## Hello\nText", null, "## Hello\nText"],
    ["fence first", "```\n# x\n```", null, "```\n# x\n```"],
    ["empty heading", "#  \nText", null, "#  \nText"],
  ])("leading heading: %s", (_name, body, title, rest) => {
    expect(takeLeadingH1(body)).toEqual({ title, body: rest });
  });
});

describe("reading a file", () => {
  it("reads title, icon and table settings only from a marker front matter", () => {
    const text = "---\nnuvel: 1\ntitle: Plans\nicon: 🚀\nblocks:\n  tab123:\n    stickyHeader: true\n---\n# Heading stays\n";
    expect(parseMarkdownFile({ name: "x.md", text })).toEqual({
      title: "Plans",
      icon: "🚀",
      iconSymbol: null,
      blocks: { tab123: { stickyHeader: true } },
      body: "# Heading stays\n",
      isNuvel: true,
    });
  });

  it.each([
    ["nuvelmd marker", "---\nnuvelmd: 1\ntitle: T\n---\nx", "T", true],
    ["empty title falls to the heading", "---\nnuvel: 1\ntitle: ''\n---\n# From heading\nx", "From heading", true],
    ["empty title falls to the file name", "---\nnuvel: 1\ntitle: ' '\n---\nx", "Notes", true],
    ["null marker is foreign", "---\nnuvel: null\ntitle: T\n---\nx", "Notes", false],
  ])("%s", (_name, text, title, isNuvel) => {
    const parsed = parseMarkdownFile({ name: "Notes.markdown", text });
    expect(parsed.title).toBe(title);
    expect(parsed.isNuvel).toBe(isNuvel);
  });

  it.each([
    ["byte-order mark before a heading", "\uFEFF# Trip\n\nBody", "Trip", "Body"],
    ["byte-order mark before foreign text", "\uFEFFBody", "Notes", "Body"],
  ])("%s", (_name, text, title, body) => {
    expect(parseMarkdownFile({ name: "Notes.md", text })).toMatchObject({ title, body });
  });

  it("takes a symbol icon only when it names a known icon and colour", () => {
    const read = (symbol: string) => parseMarkdownFile({ name: "a.md", text: `---\nnuvel: 1\nicon_symbol: "${symbol}"\n---\nx` }).iconSymbol;
    expect(read("nonsense:red")).toBeNull();
    expect(read("star:nocolour")).toBeNull();
  });

  it("keeps a foreign front matter in a neutral callout", () => {
    const parsed = parseMarkdownFile({ name: "a.md", text: "---\ntags:\n  - a\n  - b\n---\nBody" });
    expect(parsed.isNuvel).toBe(false);
    expect(parsed.body).toBe(
      ["> [!NEUTRAL]", `> ${FRONTMATTER_NOTICE}`, ">", "> ```yaml", "> tags:", ">   - a", ">   - b", "> ```", "", "Body"].join("\n"),
    );
  });

  it("fences a front matter holding five backticks with six", () => {
    expect(frontmatterCallout("x: '`````'\n")).toContain("> ``````yaml");
  });
});

const pre = (kind: string, text: string, file?: string) =>
  `<pre data-preserved="${kind}"${file ? ` data-preserved-file="${file}"` : ""}><code>${text}</code></pre>`;

describe("preserved blocks", () => {
  it.each([
    ["footnote with continuation", "a\n[^1]: note\n    more\nb", `a\n\n${pre("footnote", "[^1]: note\n    more")}\n\nb`],
    ["one-line math", "$$x^2$$", `\n${pre("math", "$$x^2$$")}\n`],
    ["math block", "$$\na < b\n$$", `\n${pre("math", "$$\na &lt; b\n$$")}\n`],
    ["unclosed math", "$$\nx", "$$\nx"],
    ["details", "<details>\n<summary>S</summary>\n</details>", `\n${pre("html", "&lt;details&gt;\n&lt;summary&gt;S&lt;/summary&gt;\n&lt;/details&gt;")}\n`],
    ["unclosed details", "<details>\nx", "<details>\nx"],
    ["fenced lines untouched", "```\n[^1]: x\n$$y$$\n```", "```\n[^1]: x\n$$y$$\n```"],
  ])("%s", (_name, input, output) => expect(preserveUnsupportedBlocks(input)).toBe(output));

  it("reads a file of many unclosed openers in one pass", { timeout: 5_000 }, () => {
    const lines = ["$$ a", "<details>", "<svg>"].flatMap((line) => Array<string>(20_000).fill(line));
    const text = lines.join("\n");
    expect(preserveSvgPictures(preserveUnsupportedBlocks(text))).toBe(text);
  });

  it.each([
    ["svg file reference", "See ![logo](images/Logo%20Dark.SVG?v=2) here", `See  here\n\n${pre("svg", "![logo](images/Logo%20Dark.SVG?v=2)", "Logo Dark.SVG")}\n`],
    ["png stays", "![a](a.png)", "![a](a.png)"],
    [
      "linked badges keep their links",
      "[![ci](https://e.com/ci.svg)](https://e.com/ci) [![v](v.svg)](https://e.com/v)",
      `\n${pre("svg", "[![ci](https://e.com/ci.svg)](https://e.com/ci)", "ci.svg")}\n\n\n${pre("svg", "[![v](v.svg)](https://e.com/v)", "v.svg")}\n`,
    ],
    ["svg element block", "<svg width='1'>\n<rect/>\n</svg>\ntext", `\n${pre("svg", "")}\n\ntext`],
    ["inline svg", "a <svg><path/></svg>", `a\n\n${pre("svg", "")}\n`],
    ["inside a fence", "~~~\n![x](a.svg)\n~~~", "~~~\n![x](a.svg)\n~~~"],
  ])("svg: %s", (_name, input, output) => expect(preserveSvgPictures(input)).toBe(output));

  it.each([
    ["<a b.svg> 'title'", "a b.svg"],
    ["x.svgz \"t\"", "x.svgz"],
    ["pic.svg.png", null],
    ["dir/a\\_b.svg#frag", "a_b.svg"],
  ])("svgFileOf(%s)", (target, file) => expect(svgFileOf(target)).toBe(file));
});
