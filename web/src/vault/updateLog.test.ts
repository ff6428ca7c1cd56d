import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as Y from "yjs";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { YJS_FIELD } from "./liveDocs";
import { resetSaveRegistryForTests } from "./saveRegistry";
import { commitUpdates, observeUpdates, readDoc, resetUpdateLogForTests, setOutboxGate, updateLog } from "./updateLog";
import { createFakeLog, serveFakeLog, type FakeLog } from "./updateLogFake";

let backend: FakeBackend;
let fake: FakeLog;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  resetSaveRegistryForTests();
  resetUpdateLogForTests();
  delete (globalThis as Record<string, unknown>).__nuvelUpdateLog;
  fake = createFakeLog();
  backend = createFakeBackend();
  serveFakeLog(backend, fake).handle("update_log_stats", () => ({ rows: 0 }));
  backend.install();
});
afterEach(() => {
  backend.uninstall();
  resetUpdateLogForTests();
  vi.restoreAllMocks();
});

describe("the bound update log", () => {
  it("speaks the back end's headers and bodies", async () => {
    fake.addPage("p", { epoch: 1_734_567_890_123_456n });
    setOutboxGate(() => true);
    const doc = new Y.Doc();
    observeUpdates("p", doc);
    doc.getXmlFragment(YJS_FIELD).push([new Y.XmlText("hi")]);
    await expect(commitUpdates("p")).resolves.toMatchObject({ outcome: "appended", hadLocal: true });
    await updateLog().foldNow("p");
    const append = backend.calls.find((call) => call.command === "update_log_append")!;
    expect(append.headers).toMatchObject({ "x-nuvel-doc": "p", "x-nuvel-source": "editor", "x-nuvel-first": "0", "x-nuvel-snapshot": "0", "x-nuvel-outbox": "1" });
    const fold = backend.calls.find((call) => call.command === "update_log_fold")!;
    expect(fold.headers).toMatchObject({ "x-nuvel-epoch": "1734567890123456", "x-nuvel-base": "0", "x-nuvel-text-v": "1", "x-nuvel-fold-v": "1" });
    const read = await readDoc("p", { hold: true });
    expect(read.status).toBe("content");
    expect(backend.calls.at(-1)!.headers["x-nuvel-hold"]).toBe("1");
  });

  it("installs the debug hook in the test build only", async () => {
    updateLog();
    const hook = (globalThis as { __nuvelUpdateLog?: { stats(): Promise<unknown> } }).__nuvelUpdateLog;
    expect(hook).toBeDefined();
    await expect(hook!.stats()).resolves.toEqual({ rows: 0 });

    resetUpdateLogForTests();
    delete (globalThis as Record<string, unknown>).__nuvelUpdateLog;
    Object.defineProperty(globalThis, "__NUVEL_IDENTITY__", { value: "release", configurable: true });
    updateLog();
    expect((globalThis as Record<string, unknown>).__nuvelUpdateLog).toBeUndefined();
  });
});
