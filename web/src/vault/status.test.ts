import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakeBackend, type FakeBackend } from "../shell/fakeBackend";
import { serveMeta } from "../commands/testStore";
import {
  consumeUpdateRelaunch,
  getDataOwner,
  getOfflineChoice,
  isDbUnusable,
  offersRecovery,
  oweRemoval,
  relaunchCounts,
  removalsOwed,
  resolveRoute,
  settleRemoval,
  statusForLockKind,
  type PageStatus,
  type VaultStatus,
} from "./status";
import { buildEngineProfileCss } from "../shell/engineProfile";

describe("lock kinds, statuses and routes", () => {
  it.each([
    ["locked", "dbLocked", "recovery", true],
    ["permission-needed", "dbPermission", "permission", false],
    ["disk-full", "dbDiskFull", "diskFull", false],
    ["already-running", "dbAlreadyRunning", "alreadyRunning", false],
    ["access-denied", "dbAccessDenied", "accessDenied", false],
    ["unavailable", "dbUnavailable", "unavailable", false],
    ["something-new", "dbUnavailable", "unavailable", false],
    ["toString", "dbUnavailable", "unavailable", false],
    [null, "dbUnavailable", "unavailable", false],
  ])("kind %s → %s → %s", (kind, status, route, recovery) => {
    expect(statusForLockKind(kind)).toBe(status);
    expect(isDbUnusable(status)).toBe(true);
    expect(resolveRoute(status as PageStatus, "error")).toBe(route);
    expect(offersRecovery(kind)).toBe(recovery);
  });

  it.each<[PageStatus, VaultStatus, string]>([
    ["boot", "error", "boot"],
    ["locked", "error", "locked"],
    ["welcome", "error", "error"],
    ["ready", "error", "error"],
    ["welcome", "ready", "welcome"],
    ["ready", "loading", "ready"],
    ["ready", "idle", "ready"],
  ])("status %s with the workspace %s → %s", (status, vault, route) => {
    expect(resolveRoute(status, vault)).toBe(route);
  });

  it("knows exactly six unusable statuses", () => {
    expect(["boot", "ready", "welcome", "locked"].some(isDbUnusable)).toBe(false);
  });
});

describe("start-up markers", () => {
  let backend: FakeBackend;
  let meta: Map<string, string>;
  beforeEach(() => {
    meta = new Map();
    backend = serveMeta(createFakeBackend().install(), () => meta);
  });
  afterEach(() => backend.uninstall());

  it.each([
    [undefined, null, null],
    ["0", null, "0"],
    ["1", null, "0"],
    ["user-7", "user-7", "0"],
  ])("update-relaunch %s is consumed as %s", async (stored, consumed, after) => {
    if (stored !== undefined) meta.set("update-relaunch", stored);
    await expect(consumeUpdateRelaunch()).resolves.toBe(consumed);
    expect(meta.get("update-relaunch") ?? null).toBe(after);
    await expect(consumeUpdateRelaunch()).resolves.toBeNull();
  });

  it("counts a relaunch only for the account that came back", () => {
    expect(relaunchCounts("u1", "u1")).toBe(true);
    expect(relaunchCounts("u1", "u2")).toBe(false);
    expect(relaunchCounts(null, null)).toBe(false);
  });

  it("reads the owner and the offline choice", async () => {
    await expect(getDataOwner()).resolves.toBeNull();
    meta.set("cloud-data-owner", "u1");
    meta.set("cloud-offline-mode", "0");
    await expect(getDataOwner()).resolves.toBe("u1");
    await expect(getOfflineChoice()).resolves.toBe(false);
    meta.set("cloud-offline-mode", "1");
    await expect(getOfflineChoice()).resolves.toBe(true);
  });

  it.each([
    ["not json", []],
    ['{"a":1}', []],
    ['["w1", 2, null, "w2"]', ["w1", "w2"]],
  ])("owed removals from %s", async (stored, owed) => {
    meta.set("workspaces-deleted-elsewhere", stored);
    await expect(removalsOwed()).resolves.toEqual(owed);
  });

  it("owes a removal once and settles it", async () => {
    await oweRemoval("w1");
    await oweRemoval("w1");
    await oweRemoval("w2");
    await expect(removalsOwed()).resolves.toEqual(["w1", "w2"]);
    await settleRemoval("w1");
    await expect(removalsOwed()).resolves.toEqual(["w2"]);
  });

  it("gives an empty list when the meta table cannot be read", async () => {
    backend.handle("meta_get", () => {
      throw "state not managed: db";
    });
    await expect(removalsOwed()).resolves.toEqual([]);
  });
});

describe("engine profile", () => {
  it("gives WebKit the mention pill with its right-to-left values", () => {
    const css = buildEngineProfileCss("webkit");
    expect(css).toContain(":root { --mention-line-height: 1.5em;");
    expect(css).toContain(".mention-pill:dir(rtl) {");
    expect(css).toMatch(/dir\(rtl\) \{[^}]*--mention-valign: 0\.5px;[^}]*--mention-text-translate-y: -0\.2px;/);
    expect(css).toMatch(/dir\(rtl\) \{[^}]*--mention-radius: 1\.25em;/);
    expect(css).not.toContain("--inline-emoji-art-size");
  });

  it("gives Blink only the emoji size and no right-to-left rule", () => {
    expect(buildEngineProfileCss("blink")).toBe(":root { --inline-emoji-art-size: 86%; }");
  });
});
