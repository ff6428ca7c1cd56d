import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setSyncHost } from "../cloud/host";
import { ulidToUuid } from "../vault/cloudIds";
import { endWorld, ids, makeWorld, signIn, USER, type World } from "../cloud/testSetup";
import { inheritPeople, peopleOf, refreshPeople, removeAccess, resetPeopleForTests, setPersonRole, submitInvite, type PersonEntry } from "./people";

const PAGE = ids(1);
const CHILD = ids(2);
const ownerRow = { kind: "owner", root_id: null, user_id: USER, name: "Me", email: "me@example.com", role: "owner", status: "accepted", is_you: true };
const bo = { kind: "person", root_id: ulidToUuid(PAGE), user_id: "u-bo", name: "Bo", email: "Bo@Example.com", role: "view", status: "accepted", is_you: false };

let world: World;
let rows: unknown[];
let toasts: unknown[];
beforeEach(() => {
  world = makeWorld();
  rows = [ownerRow, bo];
  toasts = [];
  setSyncHost({ ...world.host, showToast: (toast) => void toasts.push(toast) });
  world.cloud.answer = (call) => {
    if (call.rpc === "share_people") return { data: rows };
    if (call.rpc === "share_people_cap") return { data: { people: 1, cap: 5, full: false } };
    return { data: null };
  };
});
afterEach(() => {
  resetPeopleForTests();
  endWorld(world);
});

describe("people of a page", () => {
  it("reads people and, for the owner, the cap; drops rows of unknown kind or root", async () => {
    rows = [ownerRow, bo, { ...bo, kind: "stranger" }, { ...bo, root_id: "not-a-uuid" }];
    await refreshPeople(PAGE);
    const entry = peopleOf(PAGE);
    expect(entry.status).toBe("ready");
    expect(entry.people.map((person) => [person.kind, person.rootId])).toEqual([
      ["owner", null],
      ["person", PAGE],
    ]);
    expect(entry.cap).toEqual({ people: 1, cap: 5, full: false });
  });

  it("keeps the people and reads offline or error on failure; signed out reads nothing", async () => {
    await refreshPeople(PAGE);
    world.cloud.answer = () => ({ error: { message: "down", status: 503 } });
    await refreshPeople(PAGE);
    expect(peopleOf(PAGE)).toMatchObject({ status: "offline", loaded: true });
    world.cloud.answer = () => ({ error: { message: "no", status: 403 } });
    await refreshPeople(PAGE);
    expect(peopleOf(PAGE).status).toBe("error");
    signIn(false);
    const calls = world.cloud.calls.length;
    await refreshPeople(PAGE);
    expect(peopleOf(PAGE)).toMatchObject({ status: "signedOut", people: [] });
    expect(world.cloud.calls.length).toBe(calls);
  });

  it("gives a new sub-page its parent's people until its own read answers", async () => {
    rows = [];
    inheritPeople(CHILD, PAGE);
    rows = [ownerRow, bo];
    await refreshPeople(PAGE);
    expect(peopleOf(CHILD)).toMatchObject({ status: "ready", inherited: true });
    expect(peopleOf(CHILD).people).toHaveLength(2);
    rows = [];
    await refreshPeople(CHILD);
    expect(peopleOf(CHILD).people).toHaveLength(2);
  });
});

describe("inviting", () => {
  it("refuses an address without a dot after the @ without calling", async () => {
    const answer = await submitInvite(PAGE, " bo@example ", "edit", []);
    expect(answer).toEqual({ sent: false, error: expect.stringMatching(/^Enter a full email address/) });
    expect(world.cloud.of("share-invite")).toHaveLength(0);
  });

  it("sends the trimmed address and re-reads the people on success", async () => {
    world.cloud.answer = (call) => (call.fn ? { data: { outcome: "ok" } } : { data: rows });
    expect(await submitInvite(PAGE, "  new@example.com ", "view", [])).toEqual({ sent: true });
    expect(world.cloud.of("share-invite")[0].args).toEqual({ root: ulidToUuid(PAGE), email: "new@example.com", role: "view" });
    expect(world.cloud.of("share_people")).toHaveLength(1);
  });

  it("names the listed person who already has access, ignoring case", async () => {
    world.cloud.answer = (call) => (call.fn ? { data: { outcome: "already_has_access" } } : { data: rows });
    const people = [{ kind: "person", name: "Bo", email: "Bo@Example.com" } as PersonEntry];
    expect(await submitInvite(PAGE, "bo@example.COM", "view", people)).toEqual({ sent: false, error: "Bo already has access to this page." });
  });

  it("reads the outcome of a failed call from its body, and marks the page full at the people cap", async () => {
    world.cloud.answer = (call) =>
      call.fn ? { error: { message: "refused", status: 429 } } : call.rpc === "share_people" ? { data: rows } : { data: null };
    expect((await submitInvite(PAGE, "x@example.com", "view", [])).sent).toBe(false);
    // the cap read after the refusal fails for a moment: the page stays marked full
    world.cloud.answer = (call) =>
      call.fn ? { data: { outcome: "people_limit" } } : call.rpc === "share_people" ? { data: rows } : { error: { message: "down", status: 503 } };
    await submitInvite(PAGE, "x@example.com", "view", []);
    expect(peopleOf(PAGE).cap).toEqual({ people: 5, cap: 5, full: true });
  });
});

describe("changing access", () => {
  it("uses the invitation id or the person's root, toasts success, and reports refusals", async () => {
    await refreshPeople(PAGE);
    const person = peopleOf(PAGE).people[1];
    expect(await removeAccess(PAGE, "Plans", person)).toBe("ok");
    expect(world.cloud.of("share_remove")[0].args).toEqual({ p_root: ulidToUuid(PAGE), p_user: "u-bo" });
    expect(toasts).toEqual([{ description: "Bo no longer has access to “Plans”.", status: "success" }]);

    const invite: PersonEntry = { ...person, kind: "invite", inviteId: "inv", userId: null };
    world.cloud.answer = (call) => (call.rpc === "share_invite_set_role" ? { data: false } : { data: rows });
    expect(await setPersonRole(PAGE, invite, "edit")).toBe("failed");
    expect(world.cloud.of("share_invite_set_role")[0].args).toEqual({ p_invite: "inv", p_role: "edit" });

    world.cloud.answer = () => ({ error: { message: "down", status: 0 } });
    expect(await setPersonRole(PAGE, person, "edit")).toBe("offline");
    expect(await setPersonRole(PAGE, { ...person, rootId: null }, "edit")).toBe("failed");
  });
});
