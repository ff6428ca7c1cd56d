// The store's status screens, reached through the real opening path: the in-memory key store of
// non-production builds fails reading the key with the lock kind written in a file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App } from "../driver.js";
import { WINDOW_SIZES, lookInBothThemes } from "../visual.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bodyText = (app) => app.script("return document.body.innerText");
const clickButton = (app, label) => app.clickButton(label);

function faultFile(kind) {
  const dir = mkdtempSync(join(tmpdir(), "nuvel-fault-"));
  const file = join(dir, "kind");
  writeFileSync(file, kind);
  return { file, clear: () => writeFileSync(file, ""), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

const memoryKeys = (fault) => ({ NUVEL_TEST_KEY_STORE: "memory", ...(fault ? { NUVEL_TEST_KEY_FAULT: fault.file } : {}) });

async function showsAll(app, texts) {
  await app.waitFor(async () => {
    const text = await bodyText(app);
    return texts.every((t) => text.includes(t));
  });
}

const SCREENS = [
  {
    kind: "disk-full",
    texts: [
      "Your disk is full",
      "Nuvel needs a little free space to open your data safely, and there isn't any right now. Nothing has been lost — your documents are still on this device.",
      "Free up some space on your computer, then try again.",
      "Try again",
    ],
  },
  {
    kind: "already-running",
    texts: [
      "Nuvel is already open",
      "Another copy of Nuvel is using your data on this device. Only one can have it open at a time.",
      "Switch to the other Nuvel window, or quit it, then try again.",
      "Try again",
    ],
  },
  {
    kind: "access-denied",
    texts: [
      "Nuvel can't reach its own files",
      "Your system is blocking Nuvel from opening the folder where it keeps your data. Your documents are still there.",
      "Make sure ",
      " belongs to you and can be opened, then try again.",
      "Try again",
    ],
  },
  {
    kind: "unavailable",
    texts: [
      "Nuvel couldn't open your data",
      "Something on this device is stopping Nuvel from opening its local data. Your documents haven't been changed or removed.",
      "Try again",
    ],
  },
  {
    kind: "permission-needed",
    texts: [
      "Your system needs your permission",
      "Nuvel keeps your data encrypted on this device, and your system asks for your permission before handing over the key. Nothing is lost — your documents are exactly where you left them.",
      "Try again",
    ],
  },
];

for (const screen of SCREENS) {
  test(`the "${screen.kind}" lock shows its screen; a retry once the cause is gone opens the store`, async () => {
    const fault = faultFile(screen.kind);
    const app = await new App({ env: memoryKeys(fault) }).start();
    try {
      await showsAll(app, screen.texts);
      await sleep(1200); // the screen fades in
      assert.deepEqual(await lookInBothThemes(app, `store-${screen.kind}`, { sizes: WINDOW_SIZES }), []);
      if (screen.kind === "permission-needed") {
        // Dismissed again: the same screen, now with the hint.
        await clickButton(app, "Try again");
        await showsAll(app, ["The request was dismissed. When your system asks, choose Unlock so Nuvel can read its key."]);
      }
      fault.clear();
      await clickButton(app, "Try again");
      // The page reloads into the first screen of a new user.
      await app.waitFor(() => app.script(`return !!document.querySelector("input") && document.body.innerText.includes("Name your workspace")`), 20000);
    } finally {
      await app.stop();
      fault.remove();
    }
  });
}

test("a retry that meets another lock kind moves to that kind's screen", async () => {
  const fault = faultFile("disk-full");
  const app = await new App({ env: memoryKeys(fault) }).start();
  try {
    await showsAll(app, ["Your disk is full"]);
    writeFileSync(fault.file, "access-denied");
    await clickButton(app, "Try again");
    await showsAll(app, ["Nuvel can't reach its own files"]);
  } finally {
    await app.stop();
    fault.remove();
  }
});

test("a store whose key is gone offers the reset, and the reset starts a fresh store", async () => {
  // The in-memory key store forgets its key when the program ends: the store stays, its key is gone.
  const first = await new App({ env: memoryKeys(null), keep: true }).start();
  const home = first.home;
  try {
    await first.waitFor(() => first.script(`return !!document.querySelector("input")`), 20000);
  } finally {
    await first.stop();
  }
  const second = await new App({ env: memoryKeys(null), home }).start();
  try {
    await showsAll(second, [
      "Couldn't unlock this device's data",
      "Nuvel keeps your data encrypted on this device, and the key to open it wasn't found here. Your documents aren't lost — if you're signed in to Nuvel Cloud, they're safe in the cloud and will sync back after a reset.",
      "Reset local data & re-sync",
    ]);
    await sleep(1200);
    assert.deepEqual(await lookInBothThemes(second, "store-locked", { sizes: WINDOW_SIZES }), []);
    await clickButton(second, "Reset local data & re-sync");
    await showsAll(second, [
      "Reset this device's local data?",
      "This deletes the encrypted copy stored on this device and starts fresh. If you're signed in, your documents re-sync from the cloud. If you've been using Nuvel without an account, this copy is the only one — it can't be recovered.",
      "Cancel",
      "Reset & re-sync",
    ]);
    assert.deepEqual(await lookInBothThemes(second, "store-reset-question", { sizes: WINDOW_SIZES }), []);
    await clickButton(second, "Reset & re-sync");
    await second.waitFor(() => second.script(`return !!document.querySelector("input") && document.body.innerText.includes("Name your workspace")`), 20000);
  } finally {
    await second.stop();
    second.remove();
  }
});
