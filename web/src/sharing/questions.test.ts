import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setSyncHost } from "../cloud/host";
import { page } from "../cloud/testSetup";
import { answerShareMove, moveWithShareCheck, resetQuestionsForTests, setOwnerSharesReader, useShareMoveDialog } from "./questions";
import type { OwnerEntry } from "./wording";

const entry = (rootId: string, who: string): OwnerEntry => ({ rootId, userId: who, inviteId: null, name: who.toUpperCase(), email: `${who}@x.co`, role: "view", status: "accepted" });
let pages = [page("top", { title: "Team" }), page("leaf", { parentId: "top", title: "Notes" }), page("other", { title: "Mine" })];
let toasts: unknown[];
const move = async (id: string, parentId: string | null) => {
  pages = pages.map((one) => (one.id === id ? { ...one, parentId } : one));
};

beforeEach(() => {
  pages = [page("top", { title: "Team" }), page("leaf", { parentId: "top", title: "Notes" }), page("other", { title: "Mine" })];
  toasts = [];
  setSyncHost({ pagesOfOpen: () => pages, showToast: (toast) => void toasts.push(toast) });
  setOwnerSharesReader(() => ({ loaded: true, byRoot: new Map([["top", [entry("top", "a")]], ["other", [entry("other", "b")]]]) }));
});
afterEach(() => {
  resetQuestionsForTests();
  setSyncHost(null);
});

describe("moving with the share check", () => {
  it("asks before sharing with new people; cancelling leaves the page where it was", async () => {
    const answer = moveWithShareCheck("leaf", "other", null, move);
    await Promise.resolve();
    expect(useShareMoveDialog.getState().ask?.gained.map((person) => person.key)).toEqual(["u:b"]);
    answerShareMove(false);
    expect(await answer).toBe("cancelled");
    expect(pages.find((one) => one.id === "leaf")?.parentId).toBe("top");
  });

  it("toasts who lost the page when moved to the top level, and stays quiet within the same parent", async () => {
    expect(await moveWithShareCheck("leaf", null, null, move)).toBe("moved-toasted");
    expect(toasts).toEqual([{ description: "A no longer sees “Notes”.", status: "info" }]);
    expect(await moveWithShareCheck("leaf", null, null, move)).toBe("moved");
    expect(toasts).toHaveLength(1);
  });
});

describe("the view-only nudge", () => {
  it("shows one steady info toast however often the user tries", async () => {
    const { useVault } = await import("../vault/vault");
    const { nudgeViewOnly } = await import("./questions");
    nudgeViewOnly();
    const first = useVault.getState().toast;
    nudgeViewOnly();
    expect(useVault.getState().toast).toMatchObject({ description: "You can view this page, not edit it.", status: "info", key: first?.key });
  });
});
