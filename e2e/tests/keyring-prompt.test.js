// A first start on a desktop whose keyring service has no keyring yet: the system asks for a new
// keyring's password. The window is there at once and says what it waits for; dismissing the prompt
// is named as such (not as a missing service), and answering it after "Try again" opens the store.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { App } from "../driver.js";

const bodyText = (app) => app.script("return document.body.innerText");

/** The system's keyring prompt, when one shows. */
function promptWindow() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--class", "gcr-prompter"]).toString().trim().split("\n")[0] || null;
  } catch {
    return null;
  }
}

/** Keys to the prompt, as a person answering it would press them. */
function answer(window, ...steps) {
  execFileSync("xdotool", ["windowfocus", "--sync", window, "sleep", "0.5"]);
  for (const step of steps) {
    if (step.type) execFileSync("xdotool", ["type", "--delay", "30", step.type]);
    else execFileSync("xdotool", ["key", step.key]);
  }
}

test("the window does not wait on a keyring prompt; a dismissed prompt is named and Try again asks anew", async () => {
  const app = new App({ env: { NUVEL_E2E_KEYRING: "none-made" } });
  // The driver's session comes up only once the program shows its window.
  await app.start();
  try {
    await app.waitFor(async () => (await bodyText(app)).includes("Waiting for your keyring"), 20000);
    const first = await app.waitFor(promptWindow, 20000);
    answer(first, { key: "Escape" });
    await app.waitFor(async () => (await bodyText(app)).includes("Your system's keyring prompt was dismissed"), 20000).catch(async (e) => {
      await app.screenshot("keyring-dismissed");
      console.log("BODY", await bodyText(app));
      throw e;
    });
    const refused = await bodyText(app);
    assert.ok(!refused.includes("No keyring service is running"), refused);
    assert.ok(refused.includes("Your system needs your permission"), refused);

    await app.clickButton("Try again");
    // The retry keeps the window live while the prompt is open.
    await app.waitFor(async () => (await bodyText(app)).includes("Waiting for permission…"));
    const second = await app.waitFor(promptWindow, 20000);
    answer(second, { type: "e2e-keyring" }, { key: "Tab" }, { type: "e2e-keyring" }, { key: "Return" });
    await app.waitFor(() => app.find("button[type=submit]"), 30000).catch(async (e) => {
      await app.screenshot("keyring-answered");
      console.log("BODY", await bodyText(app));
      throw e;
    });
    await app.firstWorkspace();
    await app.waitFor(() => app.find('[data-testid="page-title"]'), 20000);
  } finally {
    await app.stop();
  }
});

test("quitting while the keyring prompt is open does not wait for the prompt", async () => {
  const app = new App({ env: { NUVEL_E2E_KEYRING: "none-made" } });
  await app.start();
  try {
    await app.waitFor(async () => (await bodyText(app)).includes("Waiting for your keyring"), 20000);
    await app.waitFor(promptWindow, 20000);
    const pid = app.appPid();
    process.kill(pid, "SIGTERM");
    // Nobody answers the prompt: the program is gone all the same.
    const gone = await app
      .waitFor(() => {
        try {
          return readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] === "Z";
        } catch {
          return true;
        }
      }, 20000)
      .catch(() => false);
    assert.ok(gone, "the program still runs while the prompt waits");
  } finally {
    await app.stop();
  }
});
