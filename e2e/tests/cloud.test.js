// Two computers on one cloud: the stand-in on loopback, a program on each side with its own data
// folder and key store, each reaching the stand-in through a link that can be cut.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { basename, join } from "node:path";
import { Display, Link, Standin, cloudApp } from "../cloud.js";
import { outDir } from "../driver.js";
import { EDITOR, LONG, clickButton, escape as pressEscape, fill, pastePicture, setText } from "../cloudSteps.js";
import { png } from "../png.js";
import { WINDOW_SIZES, lookInBothThemes } from "../visual.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const row = (title) => `[data-testid="tree-row"][data-title="${title}"]`;
const bodyText = (app) => app.script("return document.body.innerText");
const titles = (app) => app.script(`return [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.dataset.title);`);
const editorText = (app) => app.script(`return document.querySelector(arguments[0])?.innerText ?? null;`, EDITOR);
const pageTitle = (app) => app.script(`return document.querySelector('[data-testid="page-title"]')?.value ?? null`);

const SUBMIT = 'form.nuvel-signin button[type="submit"]';
const shows = (app, text, ms = LONG) => app.waitFor(async () => (await bodyText(app)).includes(text), ms);

// What the visual check found on the screens shot so far in the running test.
let seen = [];

// The screen in the dark and the light form of the current theme at both window sizes, read by the visual check.
async function shootBoth(app, name) {
  await sleep(400); // screens fade in
  for (const problem of await lookInBothThemes(app, name, { sizes: WINDOW_SIZES })) seen.push(`${name}-${problem}`);
}

// Under the debug switch the stand-in logs every channel join, and each program its output: what a
// channel heard can be counted there.
const debugLog = (name) => (process.env.NUVEL_DEBUG && existsSync(join(outDir, name)) ? readFileSync(join(outDir, name), "utf8") : null);
const workspaceJoins = () => debugLog("standin.log")?.match(/\] join realtime:ws:/g)?.length ?? 0;

let standin;
const links = [];
const displays = [];
before(async () => {
  standin = await new Standin().start();
  // Pages shared between accounts are behind a feature the operator switches on.
  standin.sql("update public.flags set enabled = true where key = 'shared-sync'");
});
after(async () => {
  for (const link of links) await link.stop();
  for (const display of displays) display.stop();
  await standin?.stop();
});

async function computer(options = {}) {
  const link = await new Link(standin.port).start();
  const display = await new Display().start();
  links.push(link);
  displays.push(display);
  const app = await cloudApp(standin, link, display, options).start();
  app.link = link;
  app.display = display;
  return app;
}

// From the first screen: "Sign in", then the account's form.
async function openSignIn(app) {
  await shows(app, "Already have an account?");
  await clickButton(app, "Sign in", ".nuvel-welcome-signin button");
  await app.waitFor(() => app.find('input[type="email"]'), LONG);
}

async function signUp(app, { name, email, password }, shots = false) {
  if (shots) await shootBoth(app, "cloud-first-screen");
  await openSignIn(app);
  if (shots) await shootBoth(app, "cloud-sign-in");
  await clickButton(app, "Create account", '[role="tablist"] button');
  await fill(app, 'input[placeholder="Your name"]', name);
  await fill(app, 'input[type="email"]', email);
  await fill(app, 'input[type="password"]', password);
  if (shots) await shootBoth(app, "cloud-create-account");
  await clickButton(app, "Create account", SUBMIT);
  await app.waitFor(() => app.find('input[autocomplete="one-time-code"]'), LONG);
  if (shots) await shootBoth(app, "cloud-code-step");
  await app.type('input[autocomplete="one-time-code"]', await standin.code(email));
}

async function signIn(app, { email, password }, { wrongFirst = false } = {}) {
  await openSignIn(app);
  await fill(app, 'input[type="email"]', email);
  if (wrongFirst) {
    // A wrong password is refused in place: the e-mail stays typed and the refusal shows.
    await fill(app, 'input[type="password"]', `${password} but wrong`);
    await clickButton(app, "Sign in", SUBMIT);
    await app.waitFor(() => app.script(`return !!document.querySelector('form.nuvel-signin [role="alert"]')?.innerText`), LONG);
    assert.equal(await app.script(`return document.querySelector('form.nuvel-signin [role="alert"]').innerText.trim()`), "That password isn’t right.");
    assert.equal(await app.script(`return document.querySelector('input[type="email"]').value`), email);
    await shootBoth(app, "cloud-sign-in-refused");
  }
  await fill(app, 'input[type="password"]', password);
  await clickButton(app, "Sign in", SUBMIT);
}

async function expandAll(app) {
  await app.script(`document.querySelectorAll('[data-testid="tree-row-caret"]:not([data-expanded])').forEach((c) => c.click()); return null;`);
}

// Waits until the tree (opened all the way down) holds exactly `wanted` as a set, each once.
async function treeIs(app, wanted, ms = LONG) {
  const want = JSON.stringify([...wanted].sort());
  await app.waitFor(async () => {
    await expandAll(app);
    return JSON.stringify((await titles(app)).sort()) === want;
  }, ms);
}

const depthOf = (app, title) => app.script(`const r = document.querySelector(arguments[0]); return r ? Number(r.getAttribute("aria-level")) - 1 : null;`, row(title));

// The screen under the loading layer stays in place but takes no input until the layer goes.
const uncovered = (app, css) =>
  app.waitFor(() => app.script(`const e = document.querySelector(arguments[0]); return !!e && !e.closest("[inert]") && !document.querySelector(".nuvel-loader-layer");`, css), LONG);

async function open(app, title) {
  await uncovered(app, row(title));
  await app.click(row(title));
  await app.waitFor(async () => (await pageTitle(app)) === title, LONG);
  await app.waitFor(() => app.find(EDITOR), LONG);
}

async function newPage(app, title, { inside = null } = {}) {
  if (inside) {
    await rowMenu(app, inside, "add-inside");
  } else {
    await app.click('[data-testid="new-page-button"]');
  }
  await app.waitFor(() => app.script(`return document.activeElement?.dataset?.testid === "page-title"`), LONG);
  await setText(app, '[data-testid="page-title"]', title);
  await app.waitFor(() => app.find(row(title)), LONG);
}

// Picks `item` from a row's menu. The menu opens as a right click opens it, sent to the row as an
// event: a right click of the driver needs no hover state but leaves Shift unusable for typing.
async function rowMenu(app, title, item, scope = "") {
  const css = `${scope} ${row(title)}`.trim();
  await uncovered(app, css);
  await app.script(
    `const r = document.querySelector(arguments[0]); r.scrollIntoView({ block: "center" });
     const box = r.getBoundingClientRect();
     r.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }));
     return null;`,
    css,
  );
  await app.click(`[data-testid="row-menu-${item}"]`);
}

async function rename(app, title, next) {
  await rowMenu(app, title, "rename");
  const input = '[data-testid="tree-rename-input"]';
  await app.waitFor(() => app.find(input));
  await setText(app, input, next);
  await app.type(input, "\uE007");
  await app.waitFor(() => app.find(row(next)), LONG);
}

async function moveInto(app, title, target) {
  await rowMenu(app, title, "move");
  await app.waitFor(() =>
    app.script(
      `const t = [...document.querySelectorAll('[data-testid="move-target"]')].find((t) => t.innerText.split("\\n")[0].trim() === arguments[0]);
       if (t) t.click();
       return !!t;`,
      target,
    ),
  LONG);
  await app.waitFor(async () => {
    await expandAll(app);
    return (await depthOf(app, title)) === 1;
  }, LONG);
}

async function trash(app, title) {
  await rowMenu(app, title, "trash");
  await app.waitFor(async () => {
    await app.script(`document.querySelector('[data-testid="delete-confirm"]')?.click(); return null;`);
    return !(await app.find(row(title)).catch(() => null));
  }, LONG);
}

async function restore(app, title) {
  await app.click('[data-testid="sidebar-trash"]');
  await app.waitFor(() => app.find('[data-testid="trash-row"]'), LONG);
  await app.waitFor(() =>
    app.script(
      `const r = [...document.querySelectorAll('[data-testid="trash-row"]')].find((r) => r.innerText.includes(arguments[0]));
       const b = r && [...r.querySelectorAll("button")].find((b) => b.innerText.trim() === "Restore");
       if (b) b.click();
       return !!b;`,
      title,
    ),
  LONG);
  await app.waitFor(() => app.find(row(title)), LONG);
  await app.script(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return null;`);
  await pressEscape(app);
}

// Types at the end of the open page.
async function typeAtEnd(app, text) {
  await app.script(
    `const e = document.querySelector(arguments[0]); e.focus();
     const range = document.createRange(); range.selectNodeContents(e); range.collapse(false);
     const sel = getSelection(); sel.removeAllRanges(); sel.addRange(range); return null;`,
    EDITOR,
  );
  await app.type(EDITOR, text);
}

// A click through the page, for controls inside dialogs that scale in.
const tap = (app, css) => app.waitFor(() => app.script(`const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e;`, css), LONG);

// The signed-in account's screens: its pane with the plan's usage (counting the account's
// `pages`), and the password panel.
async function accountScreens(app, pages) {
  await app.click('[data-testid="sidebar-account"]');
  await app.waitFor(() => app.find('[data-testid="settings-dialog"]'), LONG);
  await shows(app, "Signed in to Nuvel Cloud");
  const docsLine = () => app.script(`const m = [...document.querySelectorAll(".nuvel-usage-meter")].find((m) => m.firstElementChild?.firstElementChild?.textContent === "Docs"); return m?.firstElementChild?.lastElementChild?.textContent ?? null;`);
  await app.waitFor(async () => /^\d+ of \d+$/.test((await docsLine()) ?? ""), LONG).catch(() => null);
  assert.match((await docsLine()) ?? "", new RegExp(`^${pages} of \\d+$`), "the pane's page count");
  await shootBoth(app, "cloud-account");
  await tap(app, '[data-testid="settings-category-privacy"]');
  await clickButton(app, "Change password");
  await app.waitFor(() => app.find(".nuvel-password-panel"), LONG);
  await shootBoth(app, "cloud-password");
  await pressEscape(app);
  await pressEscape(app);
  await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="settings-dialog"]')`), LONG);
}

const hasAll = (text, words) => text !== null && words.every((w) => text.includes(w));

// From a signed-out form: "Forgot password?", the e-mailed code, a new password. Signs in here.
async function resetPassword(app, email, password) {
  await clickButton(app, "Forgot password?", "form.nuvel-signin button");
  await fill(app, 'input[type="email"]', email);
  await clickButton(app, "Send code");
  await app.waitFor(() => app.find('input[autocomplete="one-time-code"]'), LONG);
  await app.type('input[autocomplete="one-time-code"]', await standin.code(email));
  await app.waitFor(() => app.find('input[autocomplete="new-password"]'), LONG);
  await fill(app, 'input[autocomplete="new-password"]', password);
  await clickButton(app, "Set password");
}

// The signed-in account's "Sign out"; `owed` answers the question about changes not yet in the cloud.
async function signOutHere(app, { owed = false } = {}) {
  await app.click('[data-testid="sidebar-account"]');
  await app.waitFor(() => app.find('[data-testid="settings-dialog"]'), LONG);
  await clickButton(app, "Sign out", '[data-testid="settings-dialog"] button');
  if (owed) {
    await shows(app, "Some changes haven't synced yet.");
    await clickButton(app, "Sign out", '[role="alertdialog"] button');
  }
  await app.waitFor(() => app.find('input[type="password"]'), LONG);
}

const syncShown = (app) => app.script(`return document.querySelector("[data-sync-status]")?.dataset.syncStatus ?? null`);

const topLevel = (app) => app.script(`return [...document.querySelectorAll('[data-testid="tree-row"][aria-level="1"]')].map((r) => r.dataset.title);`);
// The row's icon as drawn (its picture alone, without the button's state around it).
const iconOf = (app, title) => app.script(`return document.querySelector(arguments[0])?.innerHTML ?? null`, `${row(title)} .tree-icon .nuvel-doc-icon`);

// Picks the first emoji of the icon picker on the page `title`; answers the row's icon as drawn.
async function pickIcon(app, title) {
  await open(app, title);
  const before = await iconOf(app, title);
  await app.click('[data-testid="page-icon-button"]');
  await app.waitFor(() => app.find('[data-testid="icon-picker"]'), LONG);
  await app.click('[data-testid="icon-picker-tab-emoji"]');
  await app.waitFor(() => app.find('[data-testid="emoji-option"]'), LONG);
  await app.click('[data-testid="emoji-option"]');
  await app.waitFor(async () => (await iconOf(app, title)) !== before, LONG);
  if (await app.script(`return !!document.querySelector('[data-testid="icon-picker"]')`)) await pressEscape(app);
  return iconOf(app, title);
}

const trashTitles = (app) => app.script(`return [...document.querySelectorAll('[data-testid="trash-row"] .trash-title')].map((t) => t.textContent);`);

// Opens the Trash, waits until `check` holds for its titles, then closes it.
async function trashShows(app, check) {
  await app.click('[data-testid="sidebar-trash"]');
  await app.waitFor(() => app.find('[data-testid="trash-dialog"]'), LONG);
  await app.waitFor(async () => check(await trashTitles(app)), 90000);
  await pressEscape(app);
  await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="trash-dialog"]')`), LONG);
}

async function deleteForGood(app, title) {
  await app.click('[data-testid="sidebar-trash"]');
  await app.waitFor(() =>
    app.script(
      `const r = [...document.querySelectorAll('[data-testid="trash-row"]')].find((r) => r.querySelector(".trash-title")?.textContent === arguments[0]);
       r?.querySelector('[aria-label="Delete permanently"]')?.click();
       return !!r;`,
      title,
    ),
  LONG);
  await app.waitFor(async () => !(await trashTitles(app)).includes(title), LONG);
  await pressEscape(app);
}

const searchInput = 'input[placeholder="Search all documents\u2026"]';

// The search dialog's rows for `words`, each as "title: snippet".
async function searchRows(app, words, wanted) {
  const ctrlK = [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "k" }, { type: "keyUp", value: "k" }, { type: "keyUp", value: "\uE009" }];
  await app.request("POST", app.s("/actions"), { actions: [{ type: "key", id: "kb", actions: ctrlK }] });
  await app.request("DELETE", app.s("/actions"));
  await app.waitFor(() => app.find(searchInput), LONG);
  await app.type(searchInput, words);
  try {
    return await app.waitFor(async () => {
      const rows = await app.script(`return [...document.querySelectorAll(".search-result")].map((r) => (r.querySelector(".search-result-title")?.innerText ?? "") + ": " + (r.querySelector(".search-result-snippet")?.innerText ?? ""));`);
      return rows.some(wanted) ? rows : null;
    }, 90000);
  } finally {
    await pressEscape(app);
  }
}

test("two computers on one account: sign-up, sign-in, pages, pictures, renames, moves, Trash, typing together, offline, restart", { timeout: 900000 }, async () => {
  const ada = { name: "Ada", email: "ada@example.com", password: "correct horse battery" };
  let a = await computer({ keep: true });
  let b = null;
  seen = [];
  try {
    // A new user makes an account in the window, with the code the e-mail brings.
    await signUp(a, ada, true);
    await shows(a, "Name your workspace");
    await fill(a, 'input[placeholder="Workspace name"]', "Home");
    await clickButton(a, "Continue");
    await a.waitFor(() => a.script(`return document.activeElement?.dataset?.testid === "page-title"`), LONG);
    await a.type('[data-testid="page-title"]', "Plans");
    await a.waitFor(() => a.find(row("Plans")), LONG);
    await typeAtEnd(a, "Written on A.");
    await accountScreens(a, 1);

    // The second computer signs in from its first screen and finds the page.
    b = await computer({ keep: true });
    await signIn(b, ada, { wrongFirst: true });
    await treeIs(b, ["Plans"]);
    await open(b, "Plans");
    await b.waitFor(async () => hasAll(await editorText(b), ["Written on A."]), LONG);
    await shootBoth(b, "cloud-signed-in-second");

    // Pages and a sub-page made on B; a picture pasted on A.
    await newPage(b, "Errands");
    await newPage(b, "Errand one", { inside: "Errands" });
    await typeAtEnd(b, "Milk and bread.");
    await treeIs(a, ["Plans", "Errands", "Errand one"]);
    await open(a, "Plans");
    await pastePicture(a, png(96, 64, [200, 60, 40]));
    await a.waitFor(() => a.script(`return !!document.querySelector(arguments[0] + " img")`, EDITOR), LONG);
    await open(b, "Plans");
    await b.waitFor(() => b.script(`const i = document.querySelector(arguments[0] + " img"); return !!i && i.complete && i.naturalWidth > 0`, EDITOR), LONG);
    await open(a, "Errand one");
    await a.waitFor(async () => hasAll(await editorText(a), ["Milk and bread."]), LONG);

    // Renames, a move, Trash and Restore, each way.
    await rename(a, "Plans", "Plans for May");
    await treeIs(b, ["Plans for May", "Errands", "Errand one"]);
    await rename(b, "Errands", "Chores");
    await treeIs(a, ["Plans for May", "Chores", "Errand one"]);
    await moveInto(a, "Plans for May", "Chores");
    await b.waitFor(async () => {
      await expandAll(b);
      return (await depthOf(b, "Plans for May")) === 1;
    }, LONG);
    await trash(b, "Errand one");
    await treeIs(a, ["Plans for May", "Chores"]);
    await restore(a, "Errand one");
    await treeIs(b, ["Plans for May", "Chores", "Errand one"]);
    await trash(a, "Errand one");
    await treeIs(b, ["Plans for May", "Chores"]);
    await restore(b, "Errand one");
    await treeIs(a, ["Plans for May", "Chores", "Errand one"]);

    // A page made on A and never opened on B: B's search finds its words once the service has read
    // them from the page's log. B puts the page first, A gives it an icon; each sees the other's change.
    await newPage(a, "Garden");
    await typeAtEnd(a, "Tulip bulbs under the pear tree.");
    await newPage(a, "Old news");
    await treeIs(b, ["Plans for May", "Chores", "Errand one", "Garden", "Old news"]);
    const found = await searchRows(b, "tulip", (r) => r.startsWith("Garden: ") && /tulip/i.test(r));
    assert.ok(found.some((r) => r.includes("pear tree")), `the snippet of the page never opened here: ${JSON.stringify(found)}`);
    await b.drag(row("Garden"), row("Chores"), { dy: -12 });
    await b.waitFor(async () => (await topLevel(b))[0] === "Garden", LONG);
    await a.waitFor(async () => JSON.stringify(await topLevel(a)) === JSON.stringify(["Garden", "Chores", "Old news"]), LONG);
    const icon = await pickIcon(a, "Garden");
    assert.ok(icon, "the picked icon shows on A");
    await b.waitFor(async () => (await iconOf(b, "Garden")) === icon, LONG).catch(async (error) => {
      throw new Error(`B's icon ${JSON.stringify(await iconOf(b, "Garden"))}, A's ${JSON.stringify(icon)}: ${error.message}`);
    });
    // Both go to the Trash on A. B deletes one for good; the other stays past the plan's days in the
    // Trash and the service's upkeep removes it. Both leave both Trashes, and the cloud keeps neither.
    await trash(a, "Garden");
    await trash(a, "Old news");
    await trashShows(b, (t) => t.includes("Garden") && t.includes("Old news"));
    await deleteForGood(b, "Garden");
    standin.sql("update public.documents set deleted_at = now() - interval '400 days' where title = 'Old news'");
    for (const app of [a, b]) await trashShows(app, (t) => !t.includes("Garden") && !t.includes("Old news"));
    assert.match(standin.sql("select count(*) from public.documents where title in ('Garden', 'Old news') and purged_at is null"), /\b0\b/);
    assert.match(standin.sql("select count(*) from public.document_updates u join public.documents d on d.id = u.document_id where d.title in ('Garden', 'Old news')"), /\b0\b/);
    await treeIs(a, ["Plans for May", "Chores", "Errand one"]);

    // Both type in one page at once: every word stays, and both end with the same text.
    await open(a, "Errand one");
    await open(b, "Errand one");
    const wordsA = ["apples", "pears", "plums"].map((w) => ` ${w}-a`);
    const wordsB = ["carrots", "leeks", "onions"].map((w) => ` ${w}-b`);
    await Promise.all([
      (async () => { for (const w of wordsA) await typeAtEnd(a, w); })(),
      (async () => { for (const w of wordsB) await typeAtEnd(b, w); })(),
    ]);
    const together = [...wordsA, ...wordsB].map((w) => w.trim());
    await a.waitFor(async () => hasAll(await editorText(a), together) && (await editorText(a)) === (await editorText(b)), LONG);

    // A goes offline while both write; once back, both have everything.
    const joinsBeforeCut = workspaceJoins();
    a.link.cut();
    await typeAtEnd(a, " offline-from-a");
    await typeAtEnd(b, " online-from-b");
    await newPage(a, "Written offline");
    await sleep(3000);
    await shootBoth(a, "cloud-offline");
    await tap(a, "[data-sync-status]");
    await a.waitFor(() => a.find(".nuvel-sync-panel"), LONG);
    await shootBoth(a, "cloud-sync-offline");
    await pressEscape(a);
    a.link.restore();
    await treeIs(b, ["Plans for May", "Chores", "Errand one", "Written offline"], 90000);
    await open(a, "Errand one");
    await open(b, "Errand one");
    const all = [...together, "offline-from-a", "online-from-b"];
    await a.waitFor(async () => hasAll(await editorText(a), all) && (await editorText(a)) === (await editorText(b)), 90000);
    const before = await editorText(a);
    await sleep(2500); // the editors commit their last edits
    // Back online, A joins its workspace's channel once, and hears each page-log notice once.
    if (process.env.NUVEL_DEBUG) {
      assert.equal(workspaceJoins() - joinsBeforeCut, 1, "joins of the workspace's channel after coming back");
      const heard = debugLog(`${basename(a.home)}.log`)?.match(/\[live\] upd \S+ \S+/g) ?? [];
      assert.deepEqual(heard.filter((line, index) => heard.indexOf(line) !== index), [], "notices heard twice");
    }

    // Both restart: nothing lost, nothing twice.
    const homes = [a.home, b.home];
    await a.stop();
    await b.stop();
    a = await cloudApp(standin, links[0], displays[0], { home: homes[0] }).start();
    b = await cloudApp(standin, links[1], displays[1], { home: homes[1] }).start();
    [a.link, b.link] = links;
    for (const app of [a, b]) {
      await treeIs(app, ["Plans for May", "Chores", "Errand one", "Written offline"]);
      await open(app, "Errand one");
      await app.waitFor(async () => (await editorText(app)) === before, LONG);
      await open(app, "Plans for May");
      await app.waitFor(() => app.script(`const i = document.querySelector(arguments[0] + " img"); return !!i && i.complete && i.naturalWidth > 0`, EDITOR), LONG);
    }

    // Renamed offline on both, A first and B 1.5 s later: B's rename is the later edit and wins
    // whichever computer comes back first.
    let folder = "Chores";
    for (const [round, back] of [["B back first", [b, a]], ["A back first", [a, b]]]) {
      a.link.cut();
      b.link.cut();
      await rename(a, folder, `${folder} (A)`);
      await sleep(1500);
      await rename(b, folder, `${folder} (B)`);
      back[0].link.restore();
      await sleep(4000); // its rename reaches the cloud before the other comes back
      back[1].link.restore();
      folder = `${folder} (B)`;
      for (const app of [a, b]) {
        await treeIs(app, ["Plans for May", folder, "Errand one", "Written offline"], 90000).catch((error) => {
          throw new Error(`${round}: ${error.message}`);
        });
      }
      await sleep(3000); // nothing turns back afterwards
      for (const app of [a, b]) assert.ok((await titles(app)).includes(folder), `${round}: the later rename holds`);
    }

    // The link comes back after edits on both sides: the time until both match is measured.
    await open(a, "Errand one");
    await open(b, "Errand one");
    a.link.cut();
    await typeAtEnd(a, " cut-a");
    await typeAtEnd(b, " cut-b");
    await newPage(a, "Made while cut");
    await sleep(2000);
    const backAt = Date.now();
    a.link.restore();
    await treeIs(b, ["Plans for May", folder, "Errand one", "Written offline", "Made while cut"], 90000);
    await open(a, "Errand one");
    await open(b, "Errand one");
    await a.waitFor(async () => hasAll(await editorText(a), ["cut-a", "cut-b"]) && (await editorText(a)) === (await editorText(b)), 90000);
    const reconnectMs = Date.now() - backAt;
    console.log(`reconnect: both computers matched ${(reconnectMs / 1000).toFixed(1)} s after the link came back`);
    assert.ok(reconnectMs < 10000, `the two matched ${reconnectMs} ms after the link came back`);

    // The account fills up: the status says so and nothing more reaches B. Once the plan has room
    // again the held changes go on their own.
    standin.sql(`insert into public.plans select (jsonb_populate_record(p, '{"name": "tight"}')).* from public.plans p where p.name = 'free';
                 update public.plans set quota_bytes = (select document_bytes + version_bytes + object_bytes + 300 from public.accounts a
                   join auth.users u on u.id = a.user_id where u.email = '${ada.email}') where name = 'tight';
                 update public.accounts set plan = 'tight' where user_id = (select id from auth.users where email = '${ada.email}');`);
    await open(a, "Errand one");
    const filler = " past-the-quota " + "x".repeat(60);
    for (let n = 0; n < 40 && (await syncShown(a)) !== "full"; n += 1) {
      await typeAtEnd(a, filler);
      await sleep(700);
    }
    await a.waitFor(async () => (await syncShown(a)) === "full", LONG);
    standin.sql("update public.plans set quota_bytes = null where name = 'tight'");
    await b.waitFor(async () => (await editorText(b)) === (await editorText(a)), 90000);
    await a.waitFor(async () => (await syncShown(a)) !== "full", LONG);

    // A signs out while cut off with a change not yet sent: asked first, the change waits.
    a.link.cut();
    await typeAtEnd(a, " owed-at-sign-out");
    await sleep(1500);
    await signOutHere(a, { owed: true });
    a.link.restore();
    // A forgotten password set again on A signs B out, and B says why.
    const newPassword = "a brand new horse";
    await resetPassword(a, ada.email, newPassword);
    await treeIs(a, ["Plans for May", folder, "Errand one", "Written offline", "Made while cut"]);
    await shows(b, "You were signed out here because your session ended on another computer", 90000);
    await b.waitFor(() => b.find('input[type="password"]'), LONG);
    await fill(b, 'input[type="email"]', ada.email);
    await fill(b, 'input[type="password"]', newPassword);
    await clickButton(b, "Sign in", SUBMIT);
    await treeIs(b, ["Plans for May", folder, "Errand one", "Written offline", "Made while cut"]);
    await open(b, "Errand one");
    await b.waitFor(async () => hasAll(await editorText(b), ["owed-at-sign-out"]), 90000);

    // B changes the password in its settings (the current one, then the new one): A is signed out
    // and gets back in with the new one only.
    const newest = "the newest horse yet";
    await b.click('[data-testid="sidebar-account"]');
    await b.waitFor(() => b.find('[data-testid="settings-dialog"]'), LONG);
    await tap(b, '[data-testid="settings-category-privacy"]');
    await clickButton(b, "Change password");
    await fill(b, '.nuvel-password-panel input[autocomplete="current-password"]', newPassword);
    await fill(b, '.nuvel-password-panel input[autocomplete="new-password"]', newest);
    await clickButton(b, "Change password", ".nuvel-password-panel button");
    await shows(b, "Password updated.");
    await pressEscape(b);
    await shows(a, "You were signed out here because your session ended on another computer", 90000);
    await fill(a, 'input[type="email"]', ada.email);
    await fill(a, 'input[type="password"]', newPassword);
    await clickButton(a, "Sign in", SUBMIT);
    await shows(a, "That password isn’t right.");
    await fill(a, 'input[type="password"]', newest);
    await clickButton(a, "Sign in", SUBMIT);
    await treeIs(a, ["Plans for May", folder, "Errand one", "Written offline", "Made while cut"]);
    assert.deepEqual(seen, [], "what a person would notice on the screens shot");
  } catch (error) {
    await a?.screenshot("cloud-failed-a").catch(() => null);
    await b?.screenshot("cloud-failed-b").catch(() => null);
    throw error;
  } finally {
    await a?.stop();
    await b?.stop();
    a?.remove();
    b?.remove();
  }
});

// Picks an item of an open menu by its text, with a real press (menus open and act on pointer events).
async function menuItem(app, text) {
  await app.waitFor(() =>
    app.script(
      `const items = [...document.querySelectorAll('[role^="menuitem"]')];
       const item = items.find((i) => i.innerText.trim() === arguments[0]);
       if (!item) return false;
       item.setAttribute("data-e2e-pick", "");
       return true;`,
      text,
    ),
  LONG);
  await app.press("[data-e2e-pick]");
}

async function setGuestRole(app, page, email, role) {
  await open(app, page);
  const share = '.nuvel-share-cluster button';
  await app.waitFor(() => app.find(share), LONG);
  await app.press(share);
  const trigger = `[aria-label="Access for ${email}"], [aria-label^="Access for "]`;
  await app.waitFor(() => app.find(trigger), LONG);
  await app.press(trigger);
  await menuItem(app, role);
  await app.waitFor(() => app.script(`return document.querySelector(arguments[0])?.innerText.includes(arguments[1])`, trigger, role), LONG);
  await pressEscape(app);
}

// Notes every frame in which the open page lacks `text` (no editor, or an editor without it).
const watchText = (app, text) =>
  app.script(
    `const gaps = (window.__textGaps = []);
     const look = () => {
       const e = document.querySelector(arguments[0]);
       if (!e || !e.innerText.includes(arguments[1])) gaps.push(e ? "editor without the text" : "no editor");
       window.__textWatch = requestAnimationFrame(look);
     };
     look();
     return null;`,
    EDITOR,
    text,
  );
const textGaps = (app) => app.script(`cancelAnimationFrame(window.__textWatch); return [...new Set(window.__textGaps)];`);

// Signs in as the program would, from outside it, and answers the access token.
async function signInByApi({ email, password }) {
  const answer = await fetch(`${standin.url}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: standin.key, "content-type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  return (await answer.json()).access_token;
}

async function api(token, method, path, body) {
  const answer = await fetch(`${standin.url}${path}`, {
    method,
    headers: { apikey: standin.key, authorization: `Bearer ${token}`, "content-type": "application/json", prefer: "return=representation" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${answer.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// Invites `email` to the open page from its share panel, then closes the panel.
async function invite(app, email, role = "View only") {
  await app.press(".nuvel-share-cluster button:last-of-type");
  await fill(app, '.nuvel-share-invite input[type="email"]', email);
  await app.press('.nuvel-share-invite [aria-label^="Access"]');
  await menuItem(app, role);
  await clickButton(app, "Invite", ".nuvel-share-invite button");
  await app.waitFor(async () => (await bodyText(app)).includes(email), LONG);
  if (await app.script(`return !!document.querySelector(".nuvel-share-panel")`)) await pressEscape(app);
  await app.waitFor(() => app.script(`return !document.querySelector(".nuvel-share-panel")`), LONG);
}

// The open page's share panel as read afresh.
async function sharePanelText(app) {
  await app.press(".nuvel-share-cluster button:last-of-type");
  await app.waitFor(() => app.script(`return !!document.querySelector(".nuvel-share-panel")`), LONG);
  await sleep(1000); // the panel reads its people
  const text = await app.script(`return document.querySelector(".nuvel-share-panel").innerText`);
  await pressEscape(app);
  await app.waitFor(() => app.script(`return !document.querySelector(".nuvel-share-panel")`), LONG);
  return text;
}

const sharedRows = (app) =>
  app.script(`return [...document.querySelectorAll('[data-testid="shared-with-me"] [data-testid="tree-row"]')].map((r) => r.dataset.title);`);

test("a second account sees nothing of the first, and a shared page goes view-only, then editable, then copied and left", { timeout: 900000 }, async () => {
  const cleo = { name: "Cleo", email: "cleo@example.com", password: "cleo's long password" };
  const ben = { name: "Ben", email: "ben@example.com", password: "ben's long password" };
  const c = await computer();
  let d = null;
  seen = [];
  try {
    await signUp(c, cleo);
    await shows(c, "Name your workspace");
    await fill(c, 'input[placeholder="Workspace name"]', "Kitchen");
    await clickButton(c, "Continue");
    await c.waitFor(() => c.script(`return document.activeElement?.dataset?.testid === "page-title"`), LONG);
    await c.type('[data-testid="page-title"]', "Recipes");
    await c.waitFor(() => c.find(row("Recipes")), LONG);
    await typeAtEnd(c, "Soup: leeks and potatoes.");
    await newPage(c, "Diary");
    await typeAtEnd(c, "Only for Cleo.");

    // Cleo invites Ben to read Recipes before he has an account.
    await open(c, "Recipes");
    await c.press(".nuvel-share-cluster button:last-of-type");
    await fill(c, '.nuvel-share-invite input[type="email"]', ben.email);
    await c.press('.nuvel-share-invite [aria-label^="Access"]');
    await menuItem(c, "View only");
    await clickButton(c, "Invite", ".nuvel-share-invite button");
    await c.waitFor(async () => (await bodyText(c)).includes(ben.email), LONG);
    await shootBoth(c, "cloud-share-panel");
    // A person's access menu opens over the panel.
    await c.press(`[aria-label="Access for ${ben.email}"]`);
    await c.waitFor(() => c.script(`return !!document.querySelector(".nuvel-share-menu")`), LONG);
    await shootBoth(c, "cloud-share-access-menu");
    await pressEscape(c);
    await c.waitFor(() => c.script(`return !document.querySelector(".nuvel-share-menu")`), LONG);
    if (await c.script(`return !!document.querySelector(".nuvel-share-panel")`)) await pressEscape(c);

    d = await computer();
    await signUp(d, ben);
    await shows(d, "Name your workspace");
    await fill(d, 'input[placeholder="Workspace name"]', "Garage");
    await clickButton(d, "Continue");
    await d.waitFor(() => d.script(`return document.activeElement?.dataset?.testid === "page-title"`), LONG);
    await d.type('[data-testid="page-title"]', "Tools");
    await d.waitFor(() => d.find(row("Tools")), LONG);

    // Ben's own pages are his alone; Cleo's page reaches him only as shared, and reads only.
    await d.waitFor(async () => JSON.stringify(await sharedRows(d)) === JSON.stringify(["Recipes"]), LONG);
    // Ben's tree: his page and the one shared with him, nothing else.
    await treeIs(d, ["Recipes", "Tools"]);
    // Through the service's own interface, Ben's token reads and writes nothing of Cleo's but the shared page.
    const token = await signInByApi(ben);
    const readable = async () => (await api(token, "GET", "/rest/v1/documents?select=title")).map((r) => r.title).sort();
    await d.waitFor(async () => JSON.stringify(await readable()) === JSON.stringify(["Recipes", "Tools"]), LONG).catch(() => null);
    assert.deepEqual(await readable(), ["Recipes", "Tools"]);
    const diaryId = standin.sql("select id from public.documents where title = 'Diary'").match(/[0-9a-f]{8}-[0-9a-f-]{27}/)[0];
    await api(token, "PATCH", `/rest/v1/documents?id=eq.${diaryId}`, { title: "Taken by Ben" }).catch(() => null);
    assert.match(standin.sql(`select title from public.documents where id = '${diaryId}'`), /Diary/);
    const log = await api(token, "POST", "/rest/v1/rpc/cloud_log_pull", { p_document: diaryId, p_after: 0 }).catch((error) => error.message);
    assert.ok(!JSON.stringify(log).includes("update"), `Ben read Cleo's page log: ${JSON.stringify(log)}`);
    await d.click(`[data-testid="shared-with-me"] ${row("Recipes")}`);
    await d.waitFor(async () => hasAll(await editorText(d), ["Soup: leeks and potatoes."]), LONG);
    assert.equal(await d.script(`return document.querySelector(arguments[0])?.getAttribute("contenteditable")`, EDITOR), "false");
    // Once shown, the page's text stays on screen: no frame drops it while the page settles.
    await watchText(d, "Soup: leeks and potatoes.");
    await sleep(4000);
    assert.deepEqual(await textGaps(d), [], "frames in which the shared page's text was missing");
    await shootBoth(d, "cloud-shared-view-only");

    // With edit access Ben's words reach Cleo.
    await setGuestRole(c, "Recipes", ben.name, "Edit");
    await d.waitFor(() => d.script(`return document.querySelector(arguments[0])?.getAttribute("contenteditable") === "true"`, EDITOR), LONG);
    await typeAtEnd(d, " Ben adds salt.");
    await open(c, "Recipes");
    await c.waitFor(async () => hasAll(await editorText(c), ["Ben adds salt."]), LONG);

    // A page Ben makes inside the share moves only under pages he may edit: "Move to" offers
    // neither his workspace's top level nor anything outside the share.
    await newPage(d, "Ben's note", { inside: "Recipes" });
    await rowMenu(d, "Ben's note", "move");
    await d.waitFor(() => d.find('[data-testid="move-target"]'), LONG);
    const targetTitles = await d.script(`return [...document.querySelectorAll('[data-testid="move-target"]')].map((t) => t.innerText.split("\\n")[0].trim());`);
    assert.deepEqual(targetTitles, ["Recipes"], "the move targets of a page in a share");
    await pressEscape(d);
    await d.waitFor(() => d.script(`return !document.querySelector('[data-testid="move-target"]')`), LONG);

    // Ben copies the page into his own space, then leaves the share: the copy stays his.
    await rowMenu(d, "Recipes", "duplicateToMine", '[data-testid="shared-with-me"]');
    await d.waitFor(async () => (await titles(d)).filter((t) => t.includes("Recipes")).length >= 2, LONG);
    await d.click(`[data-testid="shared-with-me"] ${row("Recipes")}`);
    await d.waitFor(async () => hasAll(await editorText(d), ["Ben adds salt."]), LONG);
    await d.press('[data-testid="page-menu-button"]');
    await menuItem(d, "Leave page");
    await clickButton(d, "Leave");
    await d.waitFor(async () => (await sharedRows(d)).length === 0, LONG);
    await d.waitFor(async () => (await titles(d)).some((t) => t.includes("Recipes")), LONG);
    await shootBoth(d, "cloud-after-leave");
    // Cleo's side: Ben is gone from the page's people, and the page is still hers with his words.
    await open(c, "Recipes");
    await c.press(".nuvel-share-cluster button:last-of-type");
    await c.waitFor(() => c.script(`return !!document.querySelector(".nuvel-share-panel")`), LONG);
    await c.waitFor(async () => !(await bodyText(c)).includes(ben.email), LONG);
    await pressEscape(c);
    assert.ok(hasAll(await editorText(c), ["Soup: leeks and potatoes.", "Ben adds salt."]));

    // Cleo shares another page while Ben is signed in: it reaches him as it is, without a restart.
    // An invitation to someone with no account runs out on the service, and Cleo's panel says so.
    await newPage(c, "Menus");
    await typeAtEnd(c, "Friday: fish.");
    await invite(c, ben.email);
    await invite(c, "zed@example.com");
    await d.waitFor(async () => JSON.stringify(await sharedRows(d)) === JSON.stringify(["Menus"]), LONG);
    await d.click(`[data-testid="shared-with-me"] ${row("Menus")}`);
    await d.waitFor(async () => hasAll(await editorText(d), ["Friday: fish."]), LONG);
    assert.match(await sharePanelText(c), /Invite sent/);
    standin.sql("update public.share_invites set expires_at = now() - interval '1 minute' where email = 'zed@example.com'");
    await c.waitFor(async () => {
      const text = await sharePanelText(c);
      return text.includes(ben.email) && !text.includes("Invite sent");
    }, 90000);
    assert.deepEqual(seen, [], "what a person would notice on the screens shot");
  } catch (error) {
    await c.screenshot("cloud-failed-c").catch(() => null);
    await d?.screenshot("cloud-failed-d").catch(() => null);
    throw error;
  } finally {
    await c.stop();
    await d?.stop();
  }
});

test("an account on a two-page plan is told when its last page is made, and refused the next", { timeout: 600000 }, async () => {
  const dee = { name: "Dee", email: "dee@example.com", password: "dee's long password" };
  // The operator puts new accounts on a small plan before Dee signs up, so the program's first
  // read of the plan already has it.
  standin.sql(`insert into public.plans select (jsonb_populate_record(p, '{"name": "two-pages", "max_docs": 2}')).* from public.plans p where p.name = 'free';
               alter table public.accounts alter column plan set default 'two-pages';`);
  const e = await computer();
  seen = [];
  const dialogTitle = () => e.script(`return document.querySelector('[role="alertdialog"] h2')?.innerText ?? null`);
  try {
    try {
      await signUp(e, dee);
    } finally {
      standin.sql("alter table public.accounts alter column plan set default 'free'");
    }
    await shows(e, "Name your workspace");
    await fill(e, 'input[placeholder="Workspace name"]', "Shed");
    await clickButton(e, "Continue");
    await e.waitFor(() => e.script(`return document.activeElement?.dataset?.testid === "page-title"`), LONG);
    await e.type('[data-testid="page-title"]', "Pots");
    await e.waitFor(() => e.find(row("Pots")), LONG);

    await e.click('[data-testid="new-page-button"]');
    await e.waitFor(async () => (await dialogTitle()) === "That’s your 2nd doc", LONG);
    await shootBoth(e, "cloud-plan-last-doc");
    await clickButton(e, "Got it", '[role="alertdialog"] button');
    await e.waitFor(async () => (await dialogTitle()) === null, LONG);

    const pages = (await titles(e)).length;
    await e.click('[data-testid="new-page-button"]');
    await e.waitFor(async () => (await dialogTitle()) === "No room for a new doc", LONG);
    await shootBoth(e, "cloud-plan-refused");
    assert.equal((await titles(e)).length, pages, "a refused page is not made");
    await clickButton(e, "Not now", '[role="alertdialog"] button');
    // The full plan's ring around the account icon keeps clear of the button's label.
    const ringGap = await e.script(`
      const button = document.querySelector('[data-testid="sidebar-account"]'), ring = button.querySelector(".nuvel-plan-ring");
      const words = document.createRange(); words.selectNodeContents(button.lastChild);
      return ring ? Math.round(words.getBoundingClientRect().left - ring.getBoundingClientRect().right) : null;`);
    assert.ok(ringGap >= 3, `the ring is ${ringGap} px from the label`);
    assert.deepEqual(seen, [], "what a person would notice on the screens shot");
  } catch (error) {
    await e.screenshot("cloud-failed-e").catch(() => null);
    throw error;
  } finally {
    await e.stop();
  }
});
