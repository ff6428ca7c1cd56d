import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

// These checks only read and are refused, so one program serves them all.
let app;
before(async () => {
  app = await new App({}).start();
});
after(() => app?.stop());

test("the page loads from the app scheme and calls the back end", async () => {
  assert.equal(await app.script("return location.origin"), "nuvel://localhost");
  assert.equal(await app.script("return window.__NUVEL_IDENTITY__"), "test");
  await app.screenshot("first-screen");

  const json = await app.invoke("take_pending_open_files", {});
  assert.deepEqual(json, { ok: true, value: [] });

  // A raw body reaches its command as bytes: three bytes are not a whole row.
  const raw = await app.invoke("update_log_append", null, { raw: [1, 2, 3], headers: { "x-nuvel-doc": "01J00000000000000000000000" } });
  assert.equal(raw.ok, false);
  assert.equal(raw.status, 400);
  assert.match(raw.error, /update_log_append|row|body/);

  const unknown = await app.invoke("no_such_command", {});
  assert.equal(unknown.ok, false);
  assert.equal(unknown.status, 404);
  assert.match(unknown.error, /no_such_command/);
});

test("calls without the invoke key are refused before dispatch", async () => {
  const r = await app.invoke("take_pending_open_files", {}, { noKey: true });
  assert.equal(r.ok, false);
  assert.equal(r.status, 403);
  const wrong = await app.invoke("take_pending_open_files", {}, { headers: { "x-nuvel-invoke-key": "0".repeat(64) } });
  assert.equal(wrong.status, 403);
});

test("the page cannot reach other origins or leave the app", async () => {
  const fetched = await app.asyncScript(
    `const done = arguments[0];
     fetch("https://example.com/").then(() => done("reached"), (e) => done("blocked"));`,
  );
  assert.equal(fetched, "blocked");
  await app.script("location.href = 'https://example.com/'; return null");
  await app.waitFor(() => /\[nav-guard\] refused a navigation to https/.test(app.stderr));
  assert.equal(await app.script("return location.origin"), "nuvel://localhost");
});
