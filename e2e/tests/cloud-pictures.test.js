// A page that reaches a computer only through the cloud: its pictures come down with it, and a guest
// with edit access rearranges the shared pages by dragging, within what is shared with them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { EDITOR, LONG, clickButton, cloudStandin, escape, fill, menuItem, pastePicture, png, row, setText } from "../cloudSteps.js";

const SHARED = '[data-testid="shared-with-me"]';
const bodyText = (app) => app.script("return document.body.innerText");
const shows = (app, text) => app.waitFor(async () => (await bodyText(app)).includes(text), LONG);
const titleFocused = (app) => app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`), LONG);

// A new account with its first workspace and first page.
async function newAccount(app, { name, email, password }, workspace, firstPage) {
  await shows(app, "Already have an account?");
  await clickButton(app, "Sign in", ".nuvel-welcome-signin button");
  await clickButton(app, "Create account", '[role="tablist"] button');
  await fill(app, 'input[placeholder="Your name"]', name);
  await fill(app, 'input[type="email"]', email);
  await fill(app, 'input[type="password"]', password);
  await clickButton(app, "Create account", 'form.nuvel-signin button[type="submit"]');
  await app.waitFor(() => app.find('input[autocomplete="one-time-code"]'), LONG);
  await app.type('input[autocomplete="one-time-code"]', await cloud.standin.code(email));
  await shows(app, "Name your workspace");
  await fill(app, 'input[placeholder="Workspace name"]', workspace);
  await clickButton(app, "Continue");
  await titleFocused(app);
  await app.type('[data-testid="page-title"]', firstPage);
  await app.waitFor(() => app.find(row(firstPage)), LONG);
}

const keys = (app, ...values) =>
  app.request("POST", app.s("/actions"), {
    actions: [{ type: "key", id: "kb", actions: [...values.map((value) => ({ type: "keyDown", value })), ...values.reverse().map((value) => ({ type: "keyUp", value }))] }],
  });

// The row's menu by key: a right click would leave WebDriver's pointer holding a button, and the
// next press would reach the page as a move instead of a press.
async function subPage(app, title, inside) {
  await app.script(`document.querySelector(arguments[0]).focus(); return null;`, row(inside));
  await keys(app, "\uE008", "\uE03A");
  await app.waitFor(() => app.script(`const item = document.querySelector('[data-testid="row-menu-add-inside"]'); item?.focus(); return document.activeElement === item && !!item;`), LONG);
  await keys(app, "\uE007");
  await titleFocused(app);
  await setText(app, '[data-testid="page-title"]', title);
  await app.waitFor(() => app.find(row(title)), LONG);
}

const pictures = (app) =>
  app.script(`return [...document.querySelectorAll(arguments[0] + " img")].map((i) => i.complete && i.naturalWidth > 0);`, EDITOR);

// Rows of "Shared with me", opened all the way down, as "depth:title".
async function sharedRows(app) {
  await app.script(`document.querySelectorAll(arguments[0] + ' [data-testid="tree-row-caret"]:not([data-expanded])').forEach((c) => c.click()); return null;`, SHARED);
  return app.script(`return [...document.querySelectorAll(arguments[0] + ' [data-testid="tree-row"]')].map((r) => (Number(r.getAttribute("aria-level")) - 1) + ":" + r.dataset.title);`, SHARED);
}

async function treeRows(app) {
  await app.script(`document.querySelectorAll('[data-testid="tree-row-caret"]:not([data-expanded])').forEach((c) => c.click()); return null;`);
  return app.script(`return [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => (Number(r.getAttribute("aria-level")) - 1) + ":" + r.dataset.title);`);
}

// The stand-in for this file, with sharing switched on as an operator would.
const cloud = cloudStandin({ sharing: true });

test("a page fetched from the cloud shows its pictures; a guest drags their own page only within what is shared", { timeout: 900000 }, async () => {
  const ada = { name: "Ada", email: "ada.pictures@example.com", password: "ada's long password" };
  const ben = { name: "Ben", email: "ben.pictures@example.com", password: "ben's long password" };
  const a = await cloud.computer();
  let b = null;
  try {
    await newAccount(a, ada, "Studio", "Album");
    const colours = [[200, 60, 40], [40, 160, 80], [50, 70, 200]];
    for (const [index, rgb] of colours.entries()) {
      await pastePicture(a, png(80 + index * 8, 48, rgb), `picture-${index}.png`);
      await a.waitFor(async () => (await pictures(a)).length === index + 1, LONG);
    }
    await subPage(a, "Shelf", "Album");
    await subPage(a, "Box", "Album");

    // Ada lets Ben edit the album.
    await a.click(row("Album"));
    await a.waitFor(() => a.find(".nuvel-share-cluster button"), LONG);
    await a.press(".nuvel-share-cluster button:last-of-type");
    await a.waitFor(() => a.find('.nuvel-share-invite input[type="email"]'), LONG);
    await setText(a, '.nuvel-share-invite input[type="email"]', ben.email);
    const access = '.nuvel-share-invite [aria-label^="Access"]';
    if ((await a.script(`return document.querySelector(arguments[0]).innerText.trim()`, access)) !== "Edit") {
      await a.press(access);
      await menuItem(a, "Edit");
    }
    await clickButton(a, "Invite", ".nuvel-share-invite button");
    await a.waitFor(async () => (await bodyText(a)).includes(ben.email), LONG);
    await escape(a);

    b = await cloud.computer();
    await newAccount(b, ben, "Desk", "Notes");
    await b.waitFor(async () => JSON.stringify(await sharedRows(b)) === JSON.stringify(["0:Album"]), LONG);

    // Opening the album fetches it from the cloud, and its pictures follow.
    await b.click(`${SHARED} ${row("Album")}`);
    await b.waitFor(async () => {
      const shown = await pictures(b);
      return shown.length === 3 && shown.every(Boolean);
    }, LONG);

    // A page Ben makes inside the album is his to move: dragged onto Shelf it goes inside it, there and on Ada's side.
    await subPage(b, "Ben list", "Album");
    await b.waitFor(async () => (await sharedRows(b)).includes("1:Ben list"), LONG);
    await b.drag(`${SHARED} ${row("Ben list")}`, `${SHARED} ${row("Shelf")}`);
    await b.waitFor(async () => (await sharedRows(b)).join(" ") === "0:Album 1:Shelf 2:Ben list 1:Box", LONG);
    await a.waitFor(async () => (await treeRows(a)).join(" ") === "0:Album 1:Shelf 2:Ben list 1:Box", LONG);
    await b.screenshot("cloud-shared-drag");

    // Ada's pages are not his to move: a drag of Shelf onto Box leaves everything where it was.
    await b.drag(`${SHARED} ${row("Shelf")}`, `${SHARED} ${row("Box")}`);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal((await sharedRows(b)).join(" "), "0:Album 1:Shelf 2:Ben list 1:Box");
  } catch (error) {
    await a.screenshot("cloud-pictures-failed-a").catch(() => null);
    await b?.screenshot("cloud-pictures-failed-b").catch(() => null);
    throw error;
  } finally {
    await a.stop();
    await b?.stop();
  }
});
