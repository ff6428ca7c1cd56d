import { afterEach, describe, expect, it, vi } from "vitest";
import { resetSharesForTests, sharedAccess, useShares } from "../cloud/access";
import { madeInSpace } from "./madeInSpace";
import { resetPeopleForTests, usePeople } from "./people";
import type { Share } from "../commands/records";

const share: Share = {
  rootId: "root",
  space: "shared",
  spaceCloud: "cloud",
  ownerId: "o",
  ownerName: null,
  ownerEmail: null,
  role: "edit",
  title: null,
  sharedAt: null,
  ending: null,
  endingUnsent: false,
};

afterEach(() => {
  resetSharesForTests();
  resetPeopleForTests();
});

describe("pages made in a space", () => {
  it("gives a page made under an editable shared page its access at once, and its parent's people", async () => {
    useShares.setState({ shares: [share], spaceOfDoc: new Map([["root", "shared"]]), roleOfDoc: new Map([["root", "edit"]]), rootsOfDoc: new Map([["root", ["root"]]]) });
    usePeople.setState({ byPage: { root: { status: "ready", people: [], loaded: true, cap: null, inherited: false } } });
    madeInSpace("shared", [{ id: "child", parentId: "root" }]);
    expect(sharedAccess("child")).toBe("edit");
    expect(useShares.getState().createdBy.has("child")).toBe(true);
    await vi.waitFor(() => expect(usePeople.getState().byPage.child).toMatchObject({ status: "ready", loaded: true, inherited: true }));
  });

  it("leaves own workspaces alone", () => {
    madeInSpace("own", [{ id: "child", parentId: "root" }]);
    madeInSpace(null, [{ id: "x", parentId: null }]);
    expect(useShares.getState().spaceOfDoc.size).toBe(0);
  });
});
