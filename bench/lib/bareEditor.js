// A bare Tiptap editor bound to a Yjs document, bundled once into one script the benchmarks put
// into the program's own web view: the anchor that shows what any editor on the same engine and
// the same content costs, so a row's ratio is our own editor's share.
import { rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "../../web");

const ENTRY = `
import { Editor, Extension } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import { TableKit } from "@tiptap/extension-table";
import TaskList from "@tiptap/extension-task-list";
import TaskItem from "@tiptap/extension-task-item";
import { ySyncPlugin, yUndoPlugin } from "@tiptap/y-tiptap";
import * as Y from "yjs";

// Mounts over the whole window (the program's own page is hidden meanwhile) and answers the editor.
window.__bareEditor = (withYjs) => {
  const host = document.createElement("div");
  host.id = "bare-editor";
  host.style.cssText = "position:fixed;inset:0;overflow:auto;background:#fff;z-index:2147483000;padding:24px 80px;font:16px sans-serif";
  document.body.append(host);
  const extensions = [StarterKit.configure({ undoRedo: withYjs ? false : undefined }), TableKit, TaskList, TaskItem.configure({ nested: true })];
  if (withYjs) {
    const fragment = new Y.Doc().getXmlFragment("default");
    extensions.push(Extension.create({ name: "bareYjs", addProseMirrorPlugins: () => [ySyncPlugin(fragment), yUndoPlugin()] }));
  }
  const editor = new Editor({ element: host, extensions });
  return {
    editor,
    remove() {
      editor.destroy();
      host.remove();
    },
  };
};
`;

let bundled;

/** The bare editor as one script; running it defines `window.__bareEditor(withYjs)`. */
export async function bareEditorScript() {
  if (bundled) return bundled;
  const { build } = await import(join(web, "node_modules/rolldown/dist/index.mjs"));
  // The entry sits in the web folder so its packages resolve from there.
  const entry = join(web, `.bare-editor-${process.pid}.js`);
  writeFileSync(entry, ENTRY);
  try {
    const result = await build({ input: entry, write: false, output: { format: "iife", minify: true }, logLevel: "silent" });
    bundled = result.output[0].code;
  } finally {
    rmSync(entry, { force: true });
  }
  return bundled;
}
