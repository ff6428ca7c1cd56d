import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endWorld, ids, makeWorld, USER, type World } from "../cloud/testSetup";
import { ulidToUuid } from "../vault/cloudIds";
import { OWNER_SHARES_KEY, ownerSharesSignedIn, ownerSharesSnapshot, parseOwnerRows, refreshOwnerShares, resetOwnerSharesForTests, useOwnerShareList } from "./ownerShares";

const ROOT = ids(1);
const row = (fields: Record<string, unknown> = {}) => ({
  root_id: ulidToUuid(ROOT),
  user_id: "u1",
  invite_id: null,
  name: "Bo",
  email: "bo@example.com",
  role: "view",
  status: "accepted",
  expires_at: null,
  ...fields,
});

describe("owner share rows", () => {
  it("drops rows with an unknown role or status, an empty address, a missing id or a bad root", () => {
    const rows = parseOwnerRows([
      row(),
      row({ role: "admin" }),
      row({ status: "declined" }),
      row({ email: "" }),
      row({ user_id: null }),
      row({ status: "invited", invite_id: null }),
      row({ root_id: "nope" }),
      row({ status: "invited", invite_id: "i1", user_id: "ignored", name: "  ", expires_at: "2030-01-01T00:00:00Z" }),
    ]);
    expect(rows).toEqual([
      { rootId: ROOT, userId: "u1", inviteId: null, name: "Bo", email: "bo@example.com", role: "view", status: "accepted", expiresAt: null },
      { rootId: ROOT, userId: null, inviteId: "i1", name: null, email: "bo@example.com", role: "view", status: "invited", expiresAt: Date.parse("2030-01-01T00:00:00Z") },
    ]);
  });
});

describe("the owner list", () => {
  let world: World;
  let meta: Map<string, string>;
  beforeEach(() => {
    meta = new Map();
    world = makeWorld({
      meta_get: (call) => meta.get(String(call.args?.key)) ?? null,
      meta_set: (call) => void meta.set(String(call.args?.key), String(call.args?.value)),
    });
  });
  afterEach(() => {
    resetOwnerSharesForTests();
    endWorld(world);
  });

  it("publishes by root, keeps a copy, and drops an invitation 50 ms after it expires", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(1_000_000);
    const expires = new Date(1_000_000 + 5_000).toISOString();
    world.cloud.answer = () => ({ data: [row(), row({ status: "invited", invite_id: "i1", email: "cy@example.com", expires_at: expires })] });
    await ownerSharesSignedIn(USER);
    expect(ownerSharesSnapshot().byRoot.get(ROOT)).toHaveLength(2);
    expect(JSON.parse(meta.get(OWNER_SHARES_KEY)!).uid).toBe(USER);
    await vi.advanceTimersByTimeAsync(5_049);
    expect(ownerSharesSnapshot().byRoot.get(ROOT)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2);
    expect(ownerSharesSnapshot().byRoot.get(ROOT)?.map((entry) => entry.email)).toEqual(["bo@example.com"]);
  });

  it("keeps the kept copy through a transient failure and stops after a permanent one", async () => {
    meta.set(OWNER_SHARES_KEY, JSON.stringify({ uid: USER, readAt: 5, rows: parseOwnerRows([row()]) }));
    world.cloud.answer = () => ({ error: { message: "down", status: 503 } });
    await ownerSharesSignedIn(USER);
    expect(useOwnerShareList.getState()).toMatchObject({ readAt: 5 });
    expect(ownerSharesSnapshot().loaded).toBe(true);
    world.cloud.answer = () => ({ error: { message: "no", status: 403 } });
    await refreshOwnerShares();
    const calls = world.cloud.of("my_shares").length;
    await refreshOwnerShares();
    expect(world.cloud.of("my_shares")).toHaveLength(calls);
  });

  it("ignores a kept copy of another user or with malformed rows", async () => {
    meta.set(OWNER_SHARES_KEY, JSON.stringify({ uid: "someone", readAt: 5, rows: [] }));
    world.cloud.answer = () => ({ error: { message: "no", status: 403 } });
    await ownerSharesSignedIn(USER);
    expect(ownerSharesSnapshot().loaded).toBe(false);
  });
});
