// Pictures of kinds the web view cannot decode, taken in by imports through the real program: TIFF,
// BMP, HEIC and AVIF beside a Markdown file and a TIFF inside a backup archive are shown on their
// pages, and a damaged one is reported without costing the page anything else. The HEIC and AVIF
// files under fixtures/ were made with the native tests' own encoders.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { App } from "../driver.js";
import { chooseInFileDialog } from "../fileDialog.js";
import { WINDOW_SIZES, lookInBothThemes } from "../visual.js";

const bodyText = (app) => app.script("return document.body.innerText");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const clickText = (app, text) =>
  app.script(
    `const b = [...document.querySelectorAll("button")].find((x) => x.innerText.trim() === ${JSON.stringify(text)});
     if (b) b.click(); return !!b;`,
  );

/** A baseline little-endian TIFF: 8-bit RGB, one uncompressed strip. */
export function tiffOf(width, height, pixel) {
  const entries = [
    [256, 3, 1, width],
    [257, 3, 1, height],
    [258, 3, 3, 122], // bits per sample: three shorts stored after the folder
    [259, 3, 1, 1],
    [262, 3, 1, 2],
    [273, 4, 1, 128],
    [277, 3, 1, 3],
    [278, 3, 1, height],
    [279, 4, 1, width * height * 3],
  ];
  const out = Buffer.alloc(128 + width * height * 3);
  out.write("II", 0, "latin1");
  out.writeUInt16LE(42, 2);
  out.writeUInt32LE(8, 4);
  out.writeUInt16LE(entries.length, 8);
  entries.forEach(([tag, type, count, value], i) => {
    const at = 10 + i * 12;
    out.writeUInt16LE(tag, at);
    out.writeUInt16LE(type, at + 2);
    out.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) out.writeUInt16LE(value, at + 8);
    else out.writeUInt32LE(value, at + 8);
  });
  for (let i = 0; i < 3; i++) out.writeUInt16LE(8, 122 + i * 2);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      const at = 128 + (y * width + x) * 3;
      out[at] = r;
      out[at + 1] = g;
      out[at + 2] = b;
    }
  return out;
}

/** A 24-bit BMP, rows bottom-up, each padded to four bytes. */
function bmpOf(width, height, pixel) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const out = Buffer.alloc(54 + stride * height);
  out.write("BM", 0, "latin1");
  out.writeUInt32LE(out.length, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(width, 18);
  out.writeInt32LE(height, 22);
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      const at = 54 + (height - 1 - y) * stride + x * 3;
      out[at] = b;
      out[at + 1] = g;
      out[at + 2] = r;
    }
  return out;
}

const sunset = (x, y) => [230 - y, 90 + x, 40];
const fixtures = new URL("../fixtures/", import.meta.url).pathname;

/** The page's pictures: how many there are and the size each was drawn at. */
const pictures = (app) =>
  app.script(`return [...document.querySelectorAll('[data-testid="editor-content"] img')]
    .map((img) => ({ src: decodeURIComponent(img.getAttribute("src") ?? ""), complete: img.complete, width: img.naturalWidth, height: img.naturalHeight }))`);

test("every picture kind the web view cannot be trusted with, beside an imported Markdown file, is converted and shown; a damaged one is reported and the rest kept", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-import-"));
  const file = join(dir, "Trip.md");
  writeFileSync(join(dir, "view.tiff"), tiffOf(120, 80, sunset));
  writeFileSync(join(dir, "sky.bmp"), bmpOf(30, 20, sunset));
  copyFileSync(join(fixtures, "lake.heic"), join(dir, "lake.heic"));
  copyFileSync(join(fixtures, "badge.avif"), join(dir, "badge.avif"));
  writeFileSync(join(dir, "torn.tif"), tiffOf(120, 80, sunset).subarray(0, 900));
  const pictureLines = ["view.tiff", "sky.bmp", "lake.heic", "badge.avif", "torn.tif"].map((name) => `![${name}](${name})`).join("\n\n");
  writeFileSync(file, `# Trip\n\nbefore the pictures\n\n${pictureLines}\n\nafter the pictures\n`);
  const app = new App({});
  app.extraArgs = [file];
  await app.start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.waitFor(async () => (await bodyText(app)).includes("Import “Trip”?"));
    await app.waitFor(async () => (await bodyText(app)).includes("stored"));
    assert.ok(await clickText(app, "Import"));
    await app.waitFor(async () => (await bodyText(app)).includes("1 image couldn’t be added."), 30000).catch(async (e) => {
      await app.screenshot("import-kinds-failed");
      console.log("BODY", await bodyText(app));
      throw e;
    });
    await app.click('[data-testid="tree-row"][data-title="Trip"]');
    await app.waitFor(async () => (await pictures(app)).filter((p) => p.complete && p.width > 0).length === 4, 30000).catch(async (e) => {
      await app.screenshot("import-kinds-not-shown");
      console.log("PICTURES", JSON.stringify(await pictures(app)));
      throw e;
    });
    const shown = (await pictures(app)).filter((p) => p.width > 0);
    // In document order: opaque pictures are kept as JPEG, the see-through one as PNG.
    assert.deepEqual(
      shown.map((p) => [p.width, p.height, p.src.slice(p.src.lastIndexOf(".") + 1)]),
      [
        [120, 80, "jpg"],
        [30, 20, "jpg"],
        [48, 32, "jpg"],
        [48, 32, "png"],
      ],
    );
    for (const p of shown) assert.match(p.src, /\/attachments\/[0-9A-Z]{26}\/img-[0-9A-Z]{26}\.(jpg|png)$/);
    const text = await app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`);
    for (const words of ["before the pictures", "after the pictures"]) assert.ok(text.includes(words), `${words} is on the page`);
    await app.screenshot("import-kinds");
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a TIFF inside a backup archive is converted and shown on its page", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-backup-"));
  const channel = join(dir, "backup", "channels", "Travel");
  mkdirSync(channel, { recursive: true });
  writeFileSync(join(channel, "view.tiff"), tiffOf(64, 48, sunset));
  writeFileSync(join(channel, "torn.tif"), tiffOf(64, 48, sunset).subarray(0, 700));
  writeFileSync(join(channel, "Trip.md"), "# Trip\n\nbefore the pictures\n\n![the view](view.tiff)\n\n![torn](torn.tif)\n\nafter the pictures\n");
  const zip = join(dir, "backup.zip");
  execFileSync("python3", ["-c", "import shutil, sys; shutil.make_archive(sys.argv[1], 'zip', sys.argv[2])", zip.slice(0, -4), join(dir, "backup")]);
  const app = new App({});
  await app.start();
  try {
    await app.type("input", "Notebook");
    await app.click("button[type=submit]");
    await app.click('[data-testid="docs-add"]');
    await app.click('[data-testid="docs-add-slite"]');
    await app.waitFor(async () => (await bodyText(app)).includes("Choose Slite backup"));
    const found = await lookInBothThemes(app, "import-backup-pick", { sizes: WINDOW_SIZES });
    // A file that is no backup: the error step, drawn with its icon, and back to the start.
    writeFileSync(join(dir, "notes.zip"), "not an archive");
    assert.ok(await clickText(app, "Choose Slite backup"));
    chooseInFileDialog("Choose Slite backup", join(dir, "notes.zip"));
    await app.waitFor(async () => (await bodyText(app)).includes("Choose the .zip you exported from Slite."), 30000);
    const icon = await app.script(`const r = document.querySelector(".nuvel-fullscreen .nuvel-screen-badge svg")?.getBoundingClientRect(); return r ? [r.width, r.height] : null;`);
    assert.deepEqual(icon, [22, 22]);
    found.push(...(await lookInBothThemes(app, "import-backup-error", { sizes: WINDOW_SIZES })));
    assert.deepEqual(found, []);
    assert.ok(await clickText(app, "Try again"));
    await app.waitFor(async () => (await bodyText(app)).includes("Choose Slite backup"));
    assert.ok(await clickText(app, "Choose Slite backup"));
    chooseInFileDialog("Choose Slite backup", zip);
    await app.waitFor(async () => (await bodyText(app)).includes("Name your workspace"), 30000);
    await sleep(300);
    assert.ok(await clickText(app, "Import"));
    await app.waitFor(() => app.find('[data-testid="tree-row"][data-title="Trip"]'), 60000).catch(async (e) => {
      await app.screenshot("backup-tiff-failed");
      console.log("BODY", await bodyText(app));
      throw e;
    });
    const editorText = () => app.script(`return document.querySelector('[data-testid="editor-content"]')?.innerText ?? ""`);
    await app.waitFor(async () => (await editorText()).includes("Warnings"), 30000);
    const report = await editorText();
    assert.match(report, /Images copied: 1\b/);
    assert.match(report, /Couldn’t import an image for “Trip”: torn\.tif/);
    await app.click('[data-testid="tree-row"][data-title="Trip"]');
    await app.waitFor(async () => (await pictures(app)).some((p) => p.complete && p.width > 0), 30000).catch(async (e) => {
      await app.screenshot("backup-tiff-not-shown");
      console.log("PICTURES", JSON.stringify(await pictures(app)));
      throw e;
    });
    const shown = (await pictures(app)).filter((p) => p.width > 0);
    assert.deepEqual(shown.map((p) => [p.width, p.height]), [[64, 48]]);
    assert.match(shown[0].src, /\/attachments\/[0-9A-Z]{26}\/view\.jpg$/, "kept as a JPEG under its own name");
    const text = await editorText();
    for (const words of ["before the pictures", "after the pictures"]) assert.ok(text.includes(words), `${words} is on the page`);
    await app.screenshot("backup-tiff");
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
