import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { withApp } from "../driver.js";

for (const answers of [["quit_saved"], ["quit_save_failed", "quit_anyway"]]) {
test(`a quit request reaches the page as an event and the app ends only after ${answers.join(" then ")}`, async () => {
  await withApp({}, async (app) => {
    // Stand in for the page's save-on-quit client: record the events and answer by hand. The page
    // installs its own receiver again whenever a module loaded later starts listening; the
    // recorder stays in place of it.
    await app.script(
      `window.__events = [];
       const record = (name, payload) => window.__events.push([name, payload]);
       Object.defineProperty(window, "__nuvelEmit", { get: () => record, set: () => {}, configurable: true });
       return null;`,
    );
    assert.deepEqual(await app.invoke("quit_page_ready", {}), { ok: true, value: null });
    const pid = app.appPid();
    assert.ok(pid, "the program's process was found");
    process.kill(pid, "SIGTERM");
    const events = await app.waitFor(async () => {
      const e = await app.script("return window.__events");
      return e.length ? e : null;
    });
    assert.deepEqual(events[0], ["quit:save", "quit"]);
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(existsSync(`/proc/${pid}`), "still running while the page saves");
    for (const [i, answer] of answers.entries()) {
      if (i > 0) {
        await new Promise((r) => setTimeout(r, 500));
        assert.ok(existsSync(`/proc/${pid}`), `still running after ${answers[i - 1]}`);
      }
      await app.invoke(answer, {}).catch(() => null);
    }
    await app.waitFor(() => !existsSync(`/proc/${pid}`) || readState(pid) === "Z", 10000);
  });
});
}

function readState(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2];
  } catch {
    return "Z";
  }
}
