// The program on a Wayland compositor without a seat (run-wayland-tests starts one and names its
// socket by full path): it starts, draws, copies without ending, and keeps its text across a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { App } from "../driver.js";

const EDITOR = '[data-testid="editor-content"]';
const CONTROL = "\uE009";

test("on Wayland: a page written, copied and cut from, and there again after a restart", async () => {
  assert.match(process.env.WAYLAND_DISPLAY ?? "", /^\//, "the display is named by full path");
  const first = await new App({ keep: true }).start();
  const home = first.home;
  try {
    await first.firstPage("Wayland");
    await first.type('[data-testid="page-title"]', "\uE007");
    await first.type(EDITOR, "kept across a restart");
    // The page's copy and cut events say when each was made; a command answered after it has passed
    // the main loop that took the clipboard's contents.
    await first.script(`window.__clip = []; for (const t of ["copy", "cut"]) document.addEventListener(t, () => window.__clip.push(t)); return null;`);
    const handled = async (kind) => {
      await first.waitFor(() => first.script(`return window.__clip.includes(arguments[0])`, kind));
      await first.invoke("platform_info", {});
    };
    await first.type(EDITOR, CONTROL + "a" + CONTROL);
    await first.type(EDITOR, CONTROL + "c" + CONTROL);
    await handled("copy");
    // Still there, and still answering.
    assert.ok(first.appPid(), `the program still runs after a copy\n${first.stderr}`);
    assert.equal(await first.script(`return document.querySelector('[data-testid="page-title"]').value`), "Wayland");
    const SHIFT = "\uE008", LEFT = "\uE012", END = "\uE010";
    await first.type(EDITOR, END + " more" + SHIFT + LEFT.repeat(5) + SHIFT + CONTROL + "x" + CONTROL);
    await handled("cut");
    assert.ok(first.appPid(), `the program still runs after a cut\n${first.stderr}`);
    assert.match(await first.script(`return document.querySelector('${EDITOR}').textContent`), /kept across a restart/);
    await first.settled();
    await first.screenshot("wayland-page");
  } finally {
    await first.stop();
  }

  const second = await new App({ home }).start();
  try {
    await second.waitFor(async () => /kept across a restart/.test(await second.script(`return document.querySelector('${EDITOR}')?.textContent ?? ""`)));
  } finally {
    await second.stop();
    second.remove();
  }
});
