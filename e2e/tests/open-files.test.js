import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { App } from "../driver.js";

const bodyText = (app) => app.script("return document.body.innerText");

test("a Markdown file opened with the app is offered for import and becomes a page", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-open-"));
  const file = join(dir, "Notes.md");
  writeFileSync(file, "# Hello\n\nOpened with the app.\n");
  const app = new App({});
  app.extraArgs = [file];
  await app.start();
  try {
    await app.firstWorkspace();
    await app.waitFor(async () => (await bodyText(app)).includes("Import “Notes”?"));
    await app.screenshot("import-offered");
    const clicked = await app.script(
      `const b = [...document.querySelectorAll("button")].find((x) => x.innerText.trim() === "Import");
       if (b) b.click(); return !!b;`,
    );
    assert.ok(clicked);
    await app.waitFor(async () => {
      const rows = await app.script(`return [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.innerText)`);
      return rows.some((t) => /Hello|Notes/.test(t));
    });
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
