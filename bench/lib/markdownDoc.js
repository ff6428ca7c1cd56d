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
