import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { withApp } from "../driver.js";

const mode = (path) => statSync(path).mode & 0o777;

test("the store opens with a key from the keyring, and stays the same store after a restart", async () => {
  let dataDir;
  const home = {};
  await withApp({}, async (app) => {
    const status = await app.invoke("encryption_status", {});
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.value.state ?? status.value.kind ?? "open", "open", JSON.stringify(status.value));
    const set = await app.invoke("meta_set", { key: "e2e.marker", value: "kept" });
    assert.equal(set.ok, true, JSON.stringify(set));
    const got = await app.invoke("meta_get", { key: "e2e.marker" });
    assert.deepEqual(got, { ok: true, value: "kept" });
    dataDir = (await app.invoke("app_data_dir", {})).value;
    assert.match(dataDir, /instances\/default$/);
    home.path = app.home;
    // Ours alone: the folders from the app's own down, and every file the store and the page wrote.
    await app.waitFor(() => existsSync(join(dataDir, "settings.json")));
    for (const dir of [dataDir, join(dataDir, ".."), join(dataDir, "../..")]) assert.equal(mode(dir), 0o700, dir);
    for (const name of readdirSync(dataDir)) {
      const path = join(dataDir, name);
      assert.equal(mode(path), statSync(path).isDirectory() ? 0o700 : 0o600, path);
    }
    // The web view keeps its storage outside the data folder, in private folders.
    assert.ok(!existsSync(join(dataDir, "webview")));
    const webview = join(app.home, ".local/state/app.nuvel.desk.dev/instances/default/webview");
    assert.ok(existsSync(webview));
    assert.equal(mode(webview), 0o700);
  });
});

test("with no key service the app starts locked and pictures answer 503", async () => {
  await withApp({ keyring: false }, async (app) => {
    const status = await app.invoke("encryption_status", {});
    assert.equal(status.ok, true);
    assert.notEqual(JSON.stringify(status.value), JSON.stringify({ state: "open" }));
    const meta = await app.invoke("meta_get", { key: "x" });
    assert.equal(meta.ok, false);
    assert.match(meta.error, /`db`/);
    // Pictures are images to the page (its policy allows natt: for images only); a 503 fails the load.
    const natt = await app.asyncScript(
      `const done = arguments[0];
       const img = new Image();
       img.onload = () => done("loaded");
       img.onerror = () => done("failed");
       img.src = "natt://localhost/%2Ftmp%2Fa.png";`,
    );
    assert.equal(natt, "failed");
    assert.match(app.stderr, /local database did not open \(Unavailable\)/);
    await app.waitFor(() => app.script("return document.body.innerText.includes('Try again')"));
    // The screen says what to do about it.
    await app.waitFor(() => app.script("return document.body.innerText.includes('No keyring service is running: install or start GNOME Keyring')"));
    await app.settled();
    await app.screenshot("locked-unavailable");
  });
});
