import { afterEach, describe, expect, it } from "vitest";
import {
  mayMoveOrTrash,
  planShares,
  reasonFor,
  resetSharesForTests,
  rolesOf,
  sharedAccess,
  useShares,
  WALK_LIMIT,
  type CloudRoot,
  type Share,
} from "./access";

const share = (rootId: string, fields: Partial<Share> = {}): Share => ({
  rootId,
  space: "SPACE",
  spaceCloud: "space-uuid",
  ownerId: "owner",
  ownerName: "Ana",
  ownerEmail: "ana@example.com",
  role: "view",
  title: "Root",
  sharedAt: 1,
  ending: null,
  endingUnsent: false,
  ...fields,
});
const root = (rootId: string, fields: Partial<CloudRoot> = {}): CloudRoot => ({
  rootId,
  role: "view",
  ownerId: "owner",
  ownerName: "Ana",
  ownerEmail: "ana@example.com",
  title: "Root",
  sharedAt: 1,
  ...fields,
});

afterEach(resetSharesForTests);

describe("roles of pages", () => {
  const chain = (length: number) => Array.from({ length }, (_, index) => ({ id: `p${index}`, parentId: index === 0 ? null : `p${index - 1}` }));

  it("an edit root above a nearer view root gives edit", () => {
    const pages = [
      { id: "top", parentId: null },
      { id: "mid", parentId: "top" },
      { id: "leaf", parentId: "mid" },
    ];
    const roles = rolesOf(pages, new Map([["top", "edit"], ["mid", "view"]] as const));
    expect(Object.fromEntries(roles)).toEqual({ top: "edit", mid: "edit", leaf: "edit" });
  });

  it.each([
    [WALK_LIMIT - 1, "view"],
    [WALK_LIMIT, undefined],
  ])("a page %i levels below its root gets %s", (depth, role) => {
    const pages = chain(depth + 1);
    expect(rolesOf(pages, new Map([["p0", "view"]] as const)).get(`p${depth}`)).toBe(role);
  });
});

describe("planning share changes", () => {
  it.each([
    ["touched only", { touched: new Set(["R"]) }, "paused"],
    ["touched and removed", { touched: new Set(["R"]), removed: new Set(["R"]) }, "removed"],
    ["left and owner gone", { left: new Set(["R"]), ownerGone: new Set(["R"]) }, "left"],
    ["nothing known", {}, "removed"],
  ])("a vanished root with %s ends as %s", (_name, hints, reason) => {
    expect(reasonFor("R", hints)).toBe(reason);
    expect(planShares([share("R")], [], hints).end).toEqual([{ rootId: "R", reason }]);
  });

  it("never re-adds a root whose stored share is ending, and ends nothing for it", () => {
    const plan = planShares([share("R", { ending: "removed" })], [root("R")], {});
    expect(plan).toMatchObject({ add: [], update: [], end: [] });
    expect(plan.finish.map((item) => item.rootId)).toEqual(["R"]);
  });

  it("updates only for role, owner name, e-mail or title, never for the sharing time", () => {
    expect(planShares([share("R")], [root("R", { sharedAt: 99 })], {}).update).toEqual([]);
    expect(planShares([share("R")], [root("R", { role: "edit" })], {}).update[0]).toMatchObject({ rootId: "R", role: "edit" });
  });

  it("with no cloud answer only finishes endings", () => {
    expect(planShares([share("A"), share("B", { ending: "left" })], null, {})).toMatchObject({ add: [], end: [], finish: [{ rootId: "B" }] });
  });
});

describe("accessors", () => {
  const state = (role: "view" | "edit", maker: string | null) =>
    useShares.setState({
      shares: [share("R", { role })],
      spaceOfDoc: new Map([["P", "SPACE"], ["Q", "SPACE"]]),
      roleOfDoc: new Map([["P", role]]),
      createdBy: new Map([["P", maker]]),
    });

  it("reads own pages as null and pages without a live root as none", () => {
    state("edit", null);
    expect([sharedAccess("OWN"), sharedAccess("P"), sharedAccess("Q")]).toEqual([null, "edit", "none"]);
  });

  it.each([
    ["edit", "me", true],
    ["edit", "someone", false],
    ["view", "me", false],
  ] as const)("move or trash on a %s page made by %s: %s", (role, maker, allowed) => {
    state(role, maker);
    expect(mayMoveOrTrash("P", "me")).toBe(allowed);
    expect(mayMoveOrTrash("OWN", null)).toBe(true);
  });
});
