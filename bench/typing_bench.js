// Typing in the middle of a long page of the real program: from each key's event to the frame
// drawn after it (p95), against a bare Tiptap editor bound to a Yjs document holding the same
// content in the same web view, typed into the same way.
import { App } from "../e2e/driver.js";
import { mixedPage } from "./lib/markdownDoc.js";
import { bareEditorScript } from "./lib/bareEditor.js";

const BLOCKS = Number(process.env.BENCH_TYPING_BLOCKS ?? 3000);
const KEYS = Number(process.env.BENCH_TYPING_KEYS ?? 40);
// Wide enough apart that a key does not wait behind the one before it.
const GAP_MS = 250;
const RATIO_GOAL = 1.3;
const IDLE_GOAL_MS = 50;
const EDITOR = '[data-testid="editor-content"]';

// Times every key the window gets: from the event's own time stamp to the first task after the
// next frame, so the input's handling, the page's updates and the frame's drawing all count.
const LISTEN = `
  window.__keyTimes = [];
  window.__keyListener ??= (event) => {
    if (event.key.length !== 1) return;
    const start = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - start), 0));
  };
  window.addEventListener("keydown", window.__keyListener, true);
  return null;`;

// Puts the caret at the end of the top-level paragraph nearest the middle of `editor`'s page and
// brings it into view.
const CARET_IN_MIDDLE = `
  const editor = arguments[0] === "bare" ? window.__bare.editor : document.querySelector(".ProseMirror").editor;
  const doc = editor.state.doc;
  let target = null;
  let index = 0;
  doc.forEach((node, offset) => {
    if (index++ >= doc.childCount / 2 && target === null && node.type.name === "paragraph" && node.textContent.length > 10) target = offset + node.nodeSize - 1;
  });
  editor.chain().focus().setTextSelection(target).scrollIntoView().run();
  return doc.childCount;`;

async function typeKeys(app) {
  await app.script(LISTEN);
  const actions = [];
  for (let i = 0; i < KEYS; i++) {
    const key = i % 6 === 5 ? " " : "abcdefghij"[i % 10];
    actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "pause", duration: GAP_MS });
  }
  await app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "keyboard", actions }] });
  await app.request("DELETE", app.s("/actions")).catch(() => null);
  await new Promise((r) => setTimeout(r, 500));
  const times = await app.script(`window.removeEventListener("keydown", window.__keyListener, true); return window.__keyTimes;`);
  if (times.length < KEYS * 0.9) throw new Error(`only ${times.length} of ${KEYS} keys reached the page`);
  return times;
}

const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await new App().start();
try {
  await app.firstPage("Long page");
  await app.click(EDITOR);
  // The page is filled the way a user fills one: its Markdown pasted.
  await app.asyncScript(
    `const [text, done] = arguments;
     const target = document.querySelector('${EDITOR}');
     const data = new DataTransfer();
     data.setData("text/plain", text);
     target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
     done(null);`,
    mixedPage(BLOCKS),
  );
  const blocks = await app.waitFor(
    () => app.script(`const doc = document.querySelector(".ProseMirror")?.editor?.state.doc; return doc && doc.childCount > ${BLOCKS * 0.9} ? doc.childCount : 0;`),
    300000,
  );
  await new Promise((r) => setTimeout(r, 2000));
  await app.script(CARET_IN_MIDDLE, "app");
  await app.settled(20000).catch(() => null);
  const ours = await typeKeys(app);

  // The same content in the bare editor, over the program's hidden page.
  await app.script(await bareEditorScript());
  await app.script(
    `document.getElementById("root").style.display = "none";
     window.__bare = window.__bareEditor(true);
     window.__bare.editor.commands.setContent(document.querySelector(".ProseMirror").editor.getHTML());
     return null;`,
  );
  const bareBlocks = await app.script(CARET_IN_MIDDLE, "bare");
  await new Promise((r) => setTimeout(r, 1000));
  const bare = await typeKeys(app);
  await app.script(`window.__bare.remove(); document.getElementById("root").style.display = ""; return null;`);

  const figure = p95(ours);
  const anchor = p95(bare);
  console.log(
    `row: typing on a page of ${blocks} mixed blocks (Xvfb), key to the frame after it, p95 of ${ours.length}: figure ${figure.toFixed(1)} ms ` +
      `(median ${median(ours).toFixed(1)}), anchor ${anchor.toFixed(1)} ms (a bare Tiptap + Yjs editor holding the same ${bareBlocks} blocks ` +
      `in the same web view, median ${median(bare).toFixed(1)}), ratio ${(figure / anchor).toFixed(2)} (goal <= ${RATIO_GOAL}, <= ${IDLE_GOAL_MS} ms idle)`,
  );
} finally {
  await app.stop();
}
