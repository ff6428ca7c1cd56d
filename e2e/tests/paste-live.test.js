// A long paste does not stop the window: while it is under way the page takes a key and draws
// frames, told by the order of what the page saw, not by how long anything took.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"]';

// About 400 KB of task lists, each item with marks and a link, some nested.
function taskLists(bytes) {
  const lines = [];
  let size = 0;
  for (let index = 0; size < bytes; index++) {
    const line = `${index % 4 === 3 ? "  " : ""}- [${index % 3 === 0 ? "x" : " "}] task ${index} with **weight** and a [link](https://example.com/${index})`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n");
}

test("the window takes a key and draws frames while a long paste is under way", async () => {
  const app = await new App().start();
  try {
    await app.firstPage("Long paste");
    await app.click(EDITOR);
    // What the page sees, in order: the paste handed over, each key, each frame after a key, and
    // the moment the pasted lists are in the page.
    await app.script(
      `const [text] = arguments;
       const editor = document.querySelector(".ProseMirror").editor;
       const seen = (window.__seen = []);
       window.addEventListener("keydown", (event) => {
         if (event.key !== "z") return;
         seen.push("key");
         requestAnimationFrame(() => seen.push("frame"));
       }, true);
       const landed = () => {
         let found = false;
         editor.state.doc.forEach((node) => (found ||= node.type.name === "taskList"));
         return found;
       };
       const watch = () => (landed() ? seen.push("landed") : setTimeout(watch, 20));
       const data = new DataTransfer();
       data.setData("text/plain", text);
       editor.view.dom.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
       seen.push("pasted");
       watch();
       return null;`,
      taskLists(400_000),
    );
    await app.request("POST", app.s("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "z" }, { type: "keyUp", value: "z" }] }],
    });
    await app.request("DELETE", app.s("/actions")).catch(() => null);
    const seen = await app.waitFor(() => app.script(`return window.__seen.includes("landed") && window.__seen.includes("frame") ? window.__seen : null;`), 120000);
    assert.deepEqual(seen.slice(0, 4), ["pasted", "key", "frame", "landed"], `the page saw ${seen.join(", ")}`);

    // The key went in as typed, and the whole paste landed as task lists.
    const page = await app.script(
      `const doc = document.querySelector(".ProseMirror").editor.state.doc;
       let items = 0;
       doc.descendants((node) => { if (node.type.name === "taskItem") items++; });
       return { typed: doc.textContent.includes("z"), items };`,
    );
    assert.ok(page.typed, "the typed key is in the page");
    assert.ok(page.items > 4000, `the task lists landed whole: ${page.items} items`);
  } finally {
    await app.stop();
  }
});
