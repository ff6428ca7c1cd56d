// The worker that converts long Markdown pastes runs in the real web view: its script, as the
// program ships it, loads without a document and answers with the page's HTML, or with the
// editor's JSON where the page asks for it (the editor's schema loads in the worker too). A worker that fails
// to load would leave every long paste to be converted on the page's thread, unseen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"]';

function taskLists(bytes) {
  const lines = [];
  for (let index = 0, size = 0; size < bytes; index++) {
    const line = `${index % 4 === 3 ? "  " : ""}- [${index % 3 === 0 ? "x" : " "}] task ${index} with **weight**`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n");
}

test("the paste worker loads in the web view and converts a long paste", async () => {
  const app = await new App().start();
  try {
    await app.firstPage("Worker");
    await app.click(EDITOR);
    // A long paste starts the worker; the address of its script is noted as it starts.
    const answer = await app.asyncScript(
      `const [text, done] = arguments;
       const started = [];
       const Base = window.Worker;
       window.Worker = class extends Base {
         constructor(url, options) {
           super(url, options);
           started.push(String(url));
         }
       };
       const view = document.querySelector(".ProseMirror").editor.view;
       const data = new DataTransfer();
       data.setData("text/plain", text);
       view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
       const find = () => started.find((url) => /pasteWorker/.test(url));
       const ask = (url) => {
         window.Worker = Base;
         const worker = new Base(url, { type: "module" });
         worker.onerror = (event) => done({ url, error: event.message || "failed to load" });
         const answers = {};
         worker.onmessage = (event) => {
           answers[event.data.id] = event.data;
           if (!answers[7] || !answers[8]) return;
           worker.terminate();
           done({ url, html: answers[7].html, json: answers[8].json });
         };
         worker.postMessage({ id: 7, text: "- [x] done\\n- [ ] to do **now**", json: false });
         worker.postMessage({ id: 8, text: "- [x] done\\n- [ ] to do **now**", json: true });
       };
       const wait = (tries) => { const url = find(); if (url) ask(url); else if (tries > 0) setTimeout(() => wait(tries - 1), 50); else done({ error: "no worker script was loaded" }); };
       wait(200);`,
      taskLists(40_000),
    );
    assert.equal(answer.error, undefined, `the worker ${answer.url ?? ""}: ${answer.error}`);
    assert.match(answer.html, /data-checked="true"[^]*<strong>now<\/strong>/);
    assert.equal(answer.json?.[0]?.type, "taskList");
    assert.deepEqual(answer.json[0].content.map((item) => item.attrs.checked), [true, false]);
    // The long paste itself landed as task lists.
    await app.waitFor(() => app.script(`return document.querySelectorAll('${EDITOR} li[data-checked]').length > 500`), 60000);
  } finally {
    await app.stop();
  }
});
