import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { App, buildDir } from "../driver.js";

const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];
const have = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;

test("installed into a prefix, the program starts from there with its entry, icons and metainfo; uninstall removes them", async () => {
  const prefix = mkdtempSync(join(tmpdir(), "nuvel-prefix-"));
  const docs = mkdtempSync(join(tmpdir(), "nuvel-docs-"));
  try {
    execFileSync("cmake", ["--install", buildDir, "--prefix", prefix], { stdio: "pipe" });
    const id = readFileSync(join(buildDir, "CMakeCache.txt"), "utf8").match(/^NUVEL_IDENTIFIER:STRING=(.*)$/m)[1];
    const program = join(prefix, "bin/nuvel");
    const entry = join(prefix, "share/applications", `${id}.desktop`);
    const metainfo = join(prefix, "share/metainfo", `${id}.metainfo.xml`);
    const files = [program, entry, metainfo, join(prefix, "share/icons/hicolor/scalable/apps", `${id}.svg`),
      ...ICON_SIZES.map((n) => join(prefix, `share/icons/hicolor/${n}x${n}/apps/${id}.png`))];
    for (const file of files) assert.ok(existsSync(file), file);
    assert.ok(statSync(program).mode & 0o111);

    const text = readFileSync(entry, "utf8");
    assert.match(text, new RegExp(`^Exec=${program} %F$`, "m"));
    assert.match(text, /^MimeType=text\/markdown;$/m);
    assert.match(text, /^Categories=Office;TextEditor;$/m);
    assert.match(text, new RegExp(`^Icon=${id.replaceAll(".", "\\.")}$`, "m"));
    if (have("desktop-file-validate")) execFileSync("desktop-file-validate", [entry], { stdio: "pipe" });
    const mimeCache = join(prefix, "share/applications/mimeinfo.cache");
    if (have("update-desktop-database")) assert.match(readFileSync(mimeCache, "utf8"), new RegExp(`^text/markdown=${id.replaceAll(".", "\\.")}\\.desktop;$`, "m"));
    if (have("appstreamcli")) execFileSync("appstreamcli", ["validate", "--no-net", metainfo], { stdio: "pipe" });

    // Options it does not know are ignored; the file among them is still opened.
    const file = join(docs, "Notes.md");
    writeFileSync(file, "# Hello\n\nOpened from an installed copy.\n");
    const app = new App({ program, args: ["--unknown-option", "-x", file, "--another=1"] });
    await app.start();
    try {
      await app.type("input", "Notebook");
      await app.click("button[type=submit]");
      await app.waitFor(async () => (await app.script("return document.body.innerText")).includes("Import “Notes”?"));
    } finally {
      await app.stop();
    }

    execFileSync("cmake", ["--build", buildDir, "--target", "uninstall"], { stdio: "pipe" });
    for (const file of files) assert.ok(!existsSync(file), `${file} is still there`);
    // Nothing maps Markdown to the removed entry, and no folder the install made is left behind.
    assert.ok(!existsSync(mimeCache), "mimeinfo.cache is still there");
    assert.deepEqual(readdirSync(prefix, { recursive: true }), []);
  } finally {
    rmSync(prefix, { recursive: true, force: true });
    rmSync(docs, { recursive: true, force: true });
  }
});
