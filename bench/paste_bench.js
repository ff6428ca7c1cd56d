// Pasting long Markdown into a page of the real program, from the paste event until the pasted
// page is drawn, for each kind (mixed, tables, task lists) and size, against a bare Tiptap editor
// in the same web view setting the HTML of the same content (the drawing any editor must do), so
// the ratio is the paste's own share. Each row also gives the longest gap between two frames
// while the paste was under way (how long the window stood still), and the same content set into
// a bare editor bound to Yjs as the page is (the share of the binding).
import { App } from "../e2e/driver.js";
import { pasteMarkdown } from "./lib/markdownDoc.js";
import { bareEditorScript } from "./lib/bareEditor.js";

const SIZES = (process.env.BENCH_PASTE_KB ?? "200,400").split(",").map(Number);
const KINDS = (process.env.BENCH_PASTE_KINDS ?? "mixed,tables,tasks").split(",");
const ROUNDS = Number(process.env.BENCH_PASTE_ROUNDS ?? 3);
const GOAL = 1.2;
const EDITOR = '[data-testid="editor-content"]';

// Times `kind` ("paste" into the program's page, or "set" into the bare editor) until the first
// frame after the content is in, counting frames and the longest gap between them meanwhile.
function timed(app, kind, text) {
  return app.asyncScript(
    `const [kind, text, done] = arguments;
     const ours = document.querySelector(".ProseMirror").editor;
     const editor = kind === "paste" ? ours : window.__bare.editor;
     const target = editor.view.dom;
     editor.commands.clearContent(true);
     editor.commands.focus();
     setTimeout(() => {
       let last = performance.now();
       let longest = 0;
       let frames = 0;
       let running = true;
       const frame = (now) => {
         longest = Math.max(longest, now - last);
         last = now;
         frames++;
         if (running) requestAnimationFrame(frame);
       };
       requestAnimationFrame(frame);
       const start = performance.now();
       const finish = () =>
         requestAnimationFrame(() =>
           setTimeout(() => {
             running = false;
             longest = Math.max(longest, performance.now() - last);
             done({ ms: performance.now() - start, blocks: editor.state.doc.childCount, longest, frames, html: kind === "paste" ? ours.getHTML() : null });
           }, 0),
         );
       if (kind === "paste") {
         const data = new DataTransfer();
         data.setData("text/plain", text);
         target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
         // A long paste lands once converted; the page's frame says so while it waits.
         const landed = () => (target.parentElement.hasAttribute("data-pasting") ? setTimeout(landed, 2) : finish());
         landed();
       } else {
         editor.commands.setContent(text, { emitUpdate: true });
         finish();
       }
     }, 300);`,
    kind,
    text,
  );
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await new App().start();
try {
  // A long paste on a loaded machine outlasts the driver's default half minute for a script.
  await app.request("POST", app.s("/timeouts"), { script: 600_000 });
  await app.firstPage("Paste");
  await app.click(EDITOR);
  await app.script(await bareEditorScript());
  // The first pastes load the converter and start the worker that converts long ones.
  await timed(app, "paste", "- one\n- two");
  await timed(app, "paste", pasteMarkdown("mixed", 30_000));
  for (const kind of KINDS) {
    for (const kb of SIZES) {
      const markdown = pasteMarkdown(kind, kb * 1000);
      const pasted = [];
      const set = [];
      const stills = [];
      const bound = [];
      let blocks = [0, 0];
      for (let round = 0; round < ROUNDS; round++) {
        const paste = await timed(app, "paste", markdown);
        await app.script(`document.getElementById("root").style.display = "none"; window.__bare = window.__bareEditor(false); return null;`);
        const put = await timed(app, "set", paste.html);
        await app.script(`window.__bare.remove(); window.__bare = window.__bareEditor(true); return null;`);
        bound.push((await timed(app, "set", paste.html)).ms);
        await app.script(`window.__bare.remove(); document.getElementById("root").style.display = ""; return null;`);
        pasted.push(paste.ms);
        set.push(put.ms);
        stills.push(paste.longest);
        blocks = [paste.blocks, put.blocks];
      }
      if (blocks[0] < blocks[1] * 0.9) throw new Error(`the ${kind} paste made ${blocks[0]} blocks, its HTML ${blocks[1]}`);
      const figure = median(pasted);
      const anchor = median(set);
      const ratio = figure / anchor;
      console.log(
        `row: paste of ${kb} KB of ${kind} Markdown (${blocks[0]} blocks, Xvfb), paste event to the pasted page drawn: figure ${figure.toFixed(0)} ms ` +
          `(window still for at most ${median(stills).toFixed(0)} ms; the bare editor bound to Yjs: ${median(bound).toFixed(0)} ms), ` +
          `anchor ${anchor.toFixed(0)} ms (a bare Tiptap editor setting the same content's HTML; median of ${ROUNDS}), ` +
          `ratio ${ratio.toFixed(2)}; goal ≤ ${GOAL}×: ${ratio <= GOAL ? "met" : "MISSED"}`,
      );
    }
  }
} finally {
  await app.stop();
}
