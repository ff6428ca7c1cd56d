// Writing in a page with the editor's own tools: the slash menu, the selection bubble, find in page,
// a mention of another page; then a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"] [contenteditable="true"], [data-testid="editor-content"]';
const html = (app) => app.script(`return document.querySelector('[data-testid="editor-content"] .ProseMirror, [data-testid="editor-content"]').innerHTML`);
// WebDriver key codes.
const ENTER = "\uE007";
const CONTROL = "\uE009";
const SHIFT = "\uE008";
const LEFT = "\uE012";

test("slash menu, bold from the bubble, find in page and a page mention are kept across a restart", async () => {
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Recipes");
    await first.click('[data-testid="new-page-button"]');
    await first.waitFor(() => first.script(`return document.activeElement?.dataset?.testid === "page-title" && document.activeElement.value === ""`));
    await first.type('[data-testid="page-title"]', "Kitchen");
    await first.waitFor(() => first.find('[data-testid="tree-row"][data-title="Kitchen"]'));

    // A heading through the slash menu.
    await first.click(EDITOR);
    await first.type(EDITOR, "/head");
    await first.waitFor(() => first.find('[data-testid="slash-menu"]'));
    await first.settled();
    await first.screenshot("editor-slash-menu");
    await first.type(EDITOR, ENTER);
    await first.type(EDITOR, "Shopping list" + ENTER + "Buy flour and sugar");
    await first.waitFor(async () => /<h1[^>]*>Shopping list<\/h1>/.test(await html(first)));

    // Bold through the bubble: select the last word with the keyboard.
    await first.type(EDITOR, SHIFT + LEFT.repeat(5) + SHIFT);
    await first.waitFor(() => first.find('[data-testid="bubble-menu"]'));
    await first.settled();
    await first.screenshot("editor-bubble");
    await first.press('[data-testid="bubble-bold"]');
    await first.waitFor(async () => /<strong>sugar<\/strong>/.test(await html(first)));

    // A mention of the other page.
    await first.type(EDITOR, "\uE010" + ENTER + "See @Reci");
    await first.waitFor(() => first.find('[data-testid="mention-suggest"]'));
    await first.settled();
    await first.screenshot("editor-mention-menu");
    await first.type(EDITOR, ENTER);
    await first.waitFor(() => first.find('[data-testid="editor-content"] [data-testid="mention"], [data-testid="editor-content"] [data-mention]'));

    // Find in page.
    await first.type(EDITOR, CONTROL + "f" + CONTROL);
    await first.waitFor(() => first.find('[data-testid="find-input"]'));
    await first.type('[data-testid="find-input"]', "flour");
    await first.waitFor(async () => (await first.script(`return document.querySelector('[data-testid="find-count"]').innerText`)) === "1/1");
    await first.settled();
    await first.screenshot("editor-find");
    await first.type('[data-testid="find-input"]', "\uE00C");
    await first.waitFor(() => first.script(`return !document.querySelector('[data-testid="find-bar"]')`));
  } finally {
    await first.quit();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(() => second.find('[data-testid="tree-row"][data-title="Kitchen"]'), 20000);
    await second.click('[data-testid="tree-row"][data-title="Kitchen"]');
    await second.waitFor(async () => /<h1[^>]*>Shopping list<\/h1>/.test(await html(second)), 20000);
    const content = await html(second);
    assert.match(content, /<strong>sugar<\/strong>/);
    assert.match(content, /Recipes/);
    // The mention opens its page.
    await second.click('[data-testid="editor-content"] [data-testid="mention"], [data-testid="editor-content"] [data-mention]');
    await second.waitFor(async () => (await second.script(`return document.querySelector('[data-testid="page-title"]')?.value`)) === "Recipes");
    await second.settled();
    await second.screenshot("editor-after-restart");
  } finally {
    await second.stop();
    second.remove();
  }
});

test("the block handle, the information panel and the outline show on a page", async () => {
  const app = await new App({}).start();
  try {
    await app.firstPage("Guide");
    await app.click(EDITOR);
    for (const [i, heading] of ["Start", "Middle", "End"].entries()) {
      await app.type(EDITOR, `# ${heading}${ENTER}Text of part ${i + 1}${ENTER}`);
    }
    await app.waitFor(async () => ((await html(app)).match(/<h1/g) ?? []).length === 3);

    await app.hover('[data-testid="editor-content"] p');
    await app.waitFor(() => app.find('[data-testid="block-handle"]'));
    await app.press('[data-testid="block-handle"]');
    await app.waitFor(() => app.find('[data-testid="block-menu"]'));
    await app.settled();
    await app.screenshot("editor-block-menu");
    await app.press('[data-testid="editor-content"] h1');
    await app.waitFor(() => app.script(`return !document.querySelector('[data-testid="block-menu"]')`));

    await app.waitFor(() => app.find('[data-testid="outline"]'));
    await app.click('[data-testid="page-menu-button"]');
    await app.click('[data-testid="page-menu-information"]');
    await app.waitFor(async () => (await app.script(`return document.querySelector('[data-testid="info-panel"]')?.innerText ?? ""`)).includes("Information"));
    await app.settled();
    await app.screenshot("editor-information");
  } finally {
    await app.stop();
  }
});
