// A picture's caption in the window: Enter leaves it for a line below the picture, and the keys typed
// right after land there; a picture narrower than a short line does not squeeze its caption.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { App } from "../driver.js";
import { png } from "../png.js";

const bodyText = (app) => app.script("return document.body.innerText");
const clickText = (app, text) =>
  app.script(
    `const b = [...document.querySelectorAll("button")].find((x) => x.innerText.trim() === ${JSON.stringify(text)});
     if (b) b.click(); return !!b;`,
  );

/** Each key pressed and released in turn, in one go, as fast typing sends them. */
const typeKeys = (app, text) =>
  app.request("POST", app.s("/actions"), {
    actions: [{ type: "key", id: "kb", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
  });

test("Enter leaves a narrow picture's one-line caption, and what is typed next goes below the picture", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-caption-"));
  const file = join(dir, "Badge.md");
  writeFileSync(join(dir, "badge.png"), png(40, 30, [200, 60, 40]));
  writeFileSync(file, "# Badge\n\n![](badge.png)\n\nlast line\n");
  const app = new App({ args: [file] });
  await app.start();
  try {
    await app.firstWorkspace();
    await app.waitFor(async () => (await bodyText(app)).includes("Import “Badge”?"));
    assert.ok(await app.waitFor(() => clickText(app, "Import")));
    await app.click('[data-testid="tree-row"][data-title="Badge"]');
    await app.waitFor(() => app.script(`const img = document.querySelector(".nuvel-figure img"); return !!img && img.complete && img.naturalWidth === 40;`), 30000);

    // Selecting the picture shows its empty caption with the placeholder, on one line.
    await app.click(".nuvel-figure img");
    const shape = await app.waitFor(() =>
      app.script(`const figure = document.querySelector(".nuvel-figure.caption-visible");
        if (!figure) return null;
        const caption = figure.querySelector("figcaption");
        return { figure: figure.getBoundingClientRect().width, caption: caption.getBoundingClientRect().width,
                 height: caption.getBoundingClientRect().height, line: parseFloat(getComputedStyle(caption).lineHeight) };`),
    );
    assert.ok(shape.figure <= 41, `the figure keeps the picture's width: ${JSON.stringify(shape)}`);
    assert.ok(shape.height < shape.line * 1.5, `"Add a caption" fits on one line: ${JSON.stringify(shape)}`);

    await app.click(".nuvel-figure figcaption");
    await app.waitFor(() => app.script(`return document.activeElement?.tagName === "FIGCAPTION"`));
    await typeKeys(app, "Sunset\uE007after");
    await app.waitFor(() =>
      app.script(`return [...document.querySelectorAll('[data-testid="editor-content"] > *')].map((n) => n.innerText.trim()).filter(Boolean).join("|") === "Sunset|after|last line"`),
    ).catch(async (e) => {
      await app.screenshot("caption-enter");
      console.log("BLOCKS", await app.script(`return [...document.querySelectorAll('[data-testid="editor-content"] > *')].map((n) => n.tagName + ":" + n.innerText.trim())`));
      throw e;
    });
    assert.equal(await app.script(`return document.querySelector(".nuvel-figure figcaption").textContent`), "Sunset");
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
