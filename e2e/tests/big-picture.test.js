// A big picture pasted into a page is narrowed in the back end while the window goes on answering:
// between the paste and the picture's arrival, a key typed is handled and a frame is drawn. Judged
// by the order of those events, not by how long anything took. The page never decodes it at full size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { deflateSync } from "node:zlib";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, "latin1");
  body.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

// An 8000 x 8000 RGB PNG: bands of colour across the first row, every later row the same through
// the "up" filter, so the file is small while the decoder still has 64 megapixels to work through.
function bigPng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const stride = 1 + width * 3;
  const raw = Buffer.alloc(stride * height);
  for (let x = 0; x < width; x++) raw.set([(x * 7) & 255, (x * 3) & 255, 200], 1 + x * 3);
  for (let y = 1; y < height; y++) raw[y * stride] = 2;
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

test("the window answers keys and draws frames while a big picture is narrowed", async () => {
  const png = bigPng(8000, 8000);
  const app = await new App().start();
  try {
    await app.firstPage("Photos");
    await app.click(EDITOR);
    // The page notes each event in the order it happens: the paste, every key it handles, each
    // frame drawn after a key, and the picture once it is shown.
    await app.script(
      `const editor = document.querySelector(arguments[0]);
       const order = (window.__bigPictureOrder = []);
       // Every picture the page itself decodes, by width: it never decodes the full-size one.
       const decoded = (window.__bigPictureDecoded = []);
       const decode = window.createImageBitmap.bind(window);
       window.createImageBitmap = async (...args) => {
         const bitmap = await decode(...args);
         decoded.push(bitmap.width);
         return bitmap;
       };
       editor.addEventListener("keydown", () => {
         order.push("key");
         requestAnimationFrame(() => order.push("frame"));
       });
       new MutationObserver(() => {
         const img = editor.querySelector("img");
         if (img && !order.includes("picture")) {
           const shown = () => !order.includes("picture") && order.push("picture");
           if (img.complete && img.naturalWidth > 0) shown();
           else img.addEventListener("load", shown, { once: true });
         }
       }).observe(editor, { childList: true, subtree: true });
       return null;`,
      EDITOR,
    );
    await app.script(
      `const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
       const data = new DataTransfer();
       data.items.add(new File([bytes], "big.png", { type: "image/png" }));
       const editor = document.querySelector(arguments[0]);
       editor.focus();
       window.__bigPictureOrder.push("paste");
       editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
       return null;`,
      EDITOR,
      png.toString("base64"),
    );
    // Typed while the picture is on its way.
    await app.request("POST", app.s("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "x" }, { type: "keyUp", value: "x" }] }],
    });
    const order = await app.waitFor(async () => {
      const seen = await app.script(`return window.__bigPictureOrder`);
      return seen.includes("picture") && seen.includes("frame") ? seen : null;
    }, 60000);
    const at = (name) => order.indexOf(name);
    assert.ok(at("paste") < at("key"), `order: ${order}`);
    assert.ok(at("key") < at("frame") && at("frame") < at("picture"), `a key handled and a frame drawn before the picture came: ${order}`);
    assert.match(await app.script(`return document.querySelector('[data-testid="editor-content"]').innerText`), /x/);
    assert.deepEqual((await app.script(`return window.__bigPictureDecoded`)).filter((width) => width > 2000), []);
    // Narrowed to the policy's width, not shown at full size.
    assert.equal(await app.script(`return document.querySelector('[data-testid="editor-content"] img').naturalWidth`), 2000);
  } finally {
    await app.stop();
    app.remove();
  }
});
