// Pasting a long Markdown document into a page of the real program, from the paste event to the
// first frame after it, against the same document's HTML set into the same editor (the drawing
// and binding work any way of putting that content in must do), so the ratio is the paste's own share.
import { App } from "../e2e/driver.js";
import MarkdownIt from "../web/node_modules/markdown-it/dist/markdown-it.cjs.js";
import { longMarkdown } from "./lib/markdownDoc.js";

const KB = Number(process.env.BENCH_PASTE_KB ?? 200);
const ROUNDS = Number(process.env.BENCH_PASTE_ROUNDS ?? 3);
const EDITOR = '[data-testid="editor-content"]';

// Empties the page, then times `kind` ("paste" or "set") of the text until the next frame is drawn.
function timed(app, kind, text) {
  return app.asyncScript(
    `const [kind, text, done] = arguments;
     const target = document.querySelector('${EDITOR}');
     const editor = document.querySelector(".ProseMirror").editor;
     editor.commands.clearContent(true);
     target.focus();
     setTimeout(() => {
       const start = performance.now();
       if (kind === "paste") {
         const data = new DataTransfer();
         data.setData("text/plain", text);
         target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
       } else editor.commands.setContent(text, { emitUpdate: true });
       requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - start, blocks: editor.state.doc.childCount }), 0));
     }, 300);`,
    kind,
    text,
  );
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await new App().start();
try {
  await app.firstPage("Paste");
  await app.click(EDITOR);
  const markdown = longMarkdown(KB * 1000);
  const html = new MarkdownIt().render(markdown);
  // The first paste loads the converter.
  await timed(app, "paste", "- one\n- two");
  const pasted = [];
  const set = [];
  let blocks = [0, 0];
  for (let round = 0; round < ROUNDS; round++) {
    const paste = await timed(app, "paste", markdown);
    const put = await timed(app, "set", html);
    pasted.push(paste.ms);
    set.push(put.ms);
    blocks = [paste.blocks, put.blocks];
  }
  if (blocks[0] < blocks[1] * 0.9) throw new Error(`the paste made ${blocks[0]} blocks, the HTML ${blocks[1]}`);
  const figure = median(pasted);
  const anchor = median(set);
  console.log(
    `row: paste of ${KB} KB of Markdown (${blocks[0]} blocks, Xvfb), paste event to the next frame: figure ${figure.toFixed(0)} ms, ` +
      `anchor ${anchor.toFixed(0)} ms (its HTML set into the editor), ratio ${(figure / anchor).toFixed(2)} (median of ${ROUNDS})`,
  );
} finally {
  await app.stop();
}
