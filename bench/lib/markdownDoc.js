// A long Markdown document of about `bytes` characters: sections with a heading, paragraphs with
// marks and links, a list with a nested item, and every few sections a table, code and a
// numbered list.
export function longMarkdown(bytes) {
  const parts = [];
  let size = 0;
  for (let s = 1; size < bytes; s++) {
    const section = [`## Section ${s}: notes on the garden`];
    for (let p = 0; p < 3; p++) {
      section.push(`Paragraph ${s}.${p} with **bold words**, some *emphasis*, a [link](https://example.com/${s}/${p}) and \`inline code\`. `.repeat(3).trim());
    }
    section.push(["- first point of the list", "- second point with **weight**", "- third point", "  - nested point", "- last point"].join("\n"));
    if (s % 3 === 0) section.push(["| Name | Count | Note |", "| --- | ---: | --- |", ...Array.from({ length: 5 }, (_, r) => `| row ${r} | ${r * s} | a *short* note |`)].join("\n"));
    if (s % 4 === 0) section.push(["```js", ...Array.from({ length: 8 }, (_, l) => `const value${l} = compute(${l}, ${s}); // line ${l}`), "```"].join("\n"));
    if (s % 5 === 0) section.push(["1. one", "2. two", "3. three"].join("\n"));
    const text = section.join("\n\n");
    parts.push(text);
    size += text.length + 2;
  }
  return `${parts.join("\n\n")}\n`;
}

const PERSIAN = "این یادداشتی دربارهٔ باغ است که با `کد` و **واژه‌های پررنگ** نوشته شده و چند خط ادامه دارد.";

// One block of a long page, by its place: the kinds take turns so every stretch of the page has
// each, and no two lists meet (Markdown would read them as one).
function mixedBlock(index) {
  switch (index % 9) {
    case 0:
      return `## Heading ${index}: notes on the garden`;
    case 1:
      return `Paragraph ${index} with **bold words**, some *emphasis*, a [link](https://example.com/${index}) and \`inline code\` in it.`;
    case 2:
      return ["- first point", "- second point with **weight**", "  - nested point"].join("\n");
    case 3:
      return ["| Name | Count | Note |", "| --- | ---: | --- |", `| row a | ${index} | a *short* note |`, `| row b | ${index + 1} | \`code\` |`].join("\n");
    case 4:
      return [`- [ ] task ${index} to do`, `- [x] task ${index} done`, "- [ ] another task"].join("\n");
    case 5:
      return ["```js", `const value = compute(${index});`, "return value * 2;", "```"].join("\n");
    case 6:
      return PERSIAN;
    case 7:
      return ["1. one", "2. two", "3. three"].join("\n");
    default:
      return `> A quoted line ${index}, with a mention of *style*.`;
  }
}

/** A page of `count` top-level blocks of every kind: headings, lists, task lists, tables, code, right-to-left paragraphs. */
export function mixedPage(count) {
  return `${Array.from({ length: count }, (_, index) => mixedBlock(index)).join("\n\n")}\n`;
}

/** About `bytes` characters of one kind of Markdown to paste: "mixed", "tables" or "tasks". */
export function pasteMarkdown(kind, bytes) {
  if (kind === "mixed") return longMarkdown(bytes);
  const parts = [];
  let size = 0;
  for (let s = 1; size < bytes; s++) {
    const text =
      kind === "tables"
        ? ["| Name | Count | Note |", "| --- | ---: | --- |", ...Array.from({ length: 8 }, (_, r) => `| row ${r} of ${s} | ${r * s} | a *short* note with \`code\` |`)].join("\n")
        : Array.from({ length: 8 }, (_, t) => `${t % 4 === 3 ? "  " : ""}- [${t % 3 === 0 ? "x" : " "}] task ${s}.${t} with **weight** and a [link](https://example.com/${s}/${t})`).join("\n");
    parts.push(text);
    size += text.length + 2;
  }
  return `${parts.join("\n\n")}\n`;
}
