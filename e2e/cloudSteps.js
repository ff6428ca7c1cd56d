// Steps shared by the end-to-end tests of the cloud: buttons, fields and menus found by their words,
// keys, and pictures made and pasted here (so the tests carry no picture file).
import { after, before } from "node:test";
import { Display, Link, Standin, cloudApp } from "./cloud.js";

export const LONG = 45000;

/**
 * A stand-in started before a file's tests and stopped after them; `computer` starts a program on
 * a display of its own, reaching the stand-in through a link that can be cut.
 */
export function cloudStandin({ sharing = false } = {}) {
  const links = [];
  const displays = [];
  const world = {
    standin: null,
    async computer(options = {}) {
      const link = await new Link(world.standin.port).start();
      const display = await new Display().start();
      links.push(link);
      displays.push(display);
      const app = await cloudApp(world.standin, link, display, options).start();
      app.link = link;
      app.display = display;
      return app;
    },
  };
  before(async () => {
    world.standin = await new Standin().start();
    // Pages shared between accounts are behind a feature the operator switches on.
    if (sharing) world.standin.sql("update public.flags set enabled = true where key = 'shared-sync'");
  });
  after(async () => {
    for (const link of links) await link.stop();
    for (const display of displays) display.stop();
    await world.standin?.stop();
  });
  return world;
}
export const EDITOR = '[data-testid="editor-content"]';

/** Clicks the first enabled button whose text is `label`. */
export const clickButton = (app, label, buttons = "button") =>
  app.waitFor(
    () =>
      app.script(
        `const b = [...document.querySelectorAll(arguments[1])].find((b) => b.innerText.trim() === arguments[0] && !b.disabled && !b.closest("[inert]"));
         if (b) b.click();
         return !!b;`,
        label,
        buttons,
      ),
    LONG,
  );

/** Types into a field once it takes input, replacing what it held. */
export async function fill(app, css, text) {
  await app.waitFor(() => app.script(`const i = document.querySelector(arguments[0]); if (!i || i.closest("[inert]")) return false; i.focus(); i.select?.(); return true;`, css), LONG);
  await app.type(css, text);
}

/** Puts text into a field as typing would end up (the field's own input event), without key events. */
export const setText = (app, css, text) =>
  app.script(
    `const i = document.querySelector(arguments[0]); i.focus();
     const proto = i instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(i, arguments[1]);
     i.dispatchEvent(new Event("input", { bubbles: true })); return null;`,
    css,
    text,
  );

/** Picks an item of an open menu by its text, with a real press (menus act on pointer events). */
export async function menuItem(app, text) {
  await app.waitFor(
    () =>
      app.script(
        `const item = [...document.querySelectorAll('[role^="menuitem"]')].find((i) => i.innerText.trim() === arguments[0]);
         item?.setAttribute("data-e2e-pick", "");
         return !!item;`,
        text,
      ),
    LONG,
  );
  await app.press("[data-e2e-pick]");
}

export const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;

export const escape = (app) =>
  app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });

export { png } from "./png.js";

export const pastePicture = (app, bytes, name = "square.png") =>
  app.script(
    `const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
     const data = new DataTransfer();
     data.items.add(new File([bytes], arguments[2], { type: "image/png" }));
     const editor = document.querySelector(arguments[0]);
     editor.focus();
     editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
     return null;`,
    EDITOR,
    bytes.toString("base64"),
    name,
  );

