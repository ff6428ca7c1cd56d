import { describe, expect, it } from "vitest";
import {
  atPeopleCap,
  capText,
  copyResultText,
  deleteShareNote,
  faceRun,
  inviteErrorText,
  inviteOutcome,
  leaveTitle,
  looksLikeEmail,
  lostToast,
  moveSharePlan,
  nameParts,
  noAccessBody,
  partsText,
  peopleOn,
  removeQuestion,
  type OwnerEntry,
  type OwnerSnapshot,
  type PersonLike,
} from "./wording";

const entry = (rootId: string, who: string, fields: Partial<OwnerEntry> = {}): OwnerEntry => ({
  rootId,
  userId: who,
  inviteId: null,
  name: who.toUpperCase(),
  email: `${who}@example.com`,
  role: "view",
  status: "accepted",
  ...fields,
});
const snap = (...entries: OwnerEntry[]): OwnerSnapshot => {
  const byRoot = new Map<string, OwnerEntry[]>();
  for (const one of entries) byRoot.set(one.rootId, [...(byRoot.get(one.rootId) ?? []), one]);
  return { loaded: true, byRoot };
};
// top > mid > leaf; other is a second top-level page
const pages = [
  { id: "top", parentId: null },
  { id: "mid", parentId: "top" },
  { id: "leaf", parentId: "mid" },
  { id: "other", parentId: null },
];

describe("invitation texts", () => {
  it.each([
    ["a@b.co", true],
    ["a@b.c.d", true],
    ["a@bco", false],
    ["@b.co", false],
    ["a@.co", false],
    ["a@b.", false],
    ["a b@c.co", false],
    ["a@b@c.co", false],
  ])("%s looks like an address: %s", (address, ok) => expect(looksLikeEmail(address)).toBe(ok));

  it("maps outcomes to their texts, naming a known person", () => {
    expect(inviteOutcome({ outcome: "limit" })).toBe("limit");
    expect(inviteOutcome({ outcome: "weird" })).toBe("send_failed");
    expect(inviteOutcome(null)).toBe("send_failed");
    expect(inviteErrorText("ok", "x", null)).toBeNull();
    expect(inviteErrorText("people_limit", "x", null)).toBeNull();
    expect(inviteErrorText("already_has_access", " Bo@Example.com ", "Bo")).toBe("Bo already has access to this page.");
    expect(inviteErrorText("already_has_access", " bo@example.com ", "  ")).toBe("bo@example.com already has access to this page.");
    expect(inviteErrorText("already_invited", " Bo@Example.COM", null)).toBe("You’ve already invited bo@example.com.");
    expect(inviteErrorText("not_found", "x", null)).toBe("Couldn’t send the invite. Check your connection and try again.");
    expect(inviteErrorText("bad_request", "x", null)).toMatch(/^Enter a full email address, like .+@example\.com\.$/);
  });

  it("counts people against the cap, leaving out bounced and expired invitations", () => {
    const five: PersonLike[] = [
      { kind: "owner", name: "Me", email: "me@x.co", isYou: true },
      ...["a", "b", "c"].map((who): PersonLike => ({ kind: "person", name: who, email: `${who}@x.co` })),
      { kind: "invite", name: null, email: "d@x.co", status: "pending" },
      { kind: "invite", name: null, email: "e@x.co", status: "pending" },
      { kind: "invite", name: null, email: "f@x.co", status: "bounced" },
    ];
    expect(atPeopleCap(null, five)).toBe(true);
    expect(atPeopleCap(null, five.slice(0, 5))).toBe(false);
    expect(atPeopleCap({ people: 5, cap: -1, full: true }, five)).toBe(false);
    expect(capText(null)).toBe("This page is shared with 5 people, the most on the Free plan. Remove someone to invite another.");
    expect(capText({ people: 10, cap: 10, full: true })).toContain("shared with 10 people");
  });

  it("shows faces of others only, two and a count beyond three", () => {
    const people: PersonLike[] = [
      { kind: "person", name: "Cy", email: "c@x.co" },
      { kind: "owner", name: "Ann", email: "a@x.co" },
      { kind: "person", name: "Me", email: "m@x.co", isYou: true },
      { kind: "invite", name: null, email: "i@x.co" },
      { kind: "person", name: "", email: "dee@x.co" },
      { kind: "person", name: "Ed", email: "e@x.co" },
    ];
    const run = faceRun(people);
    expect(run.shown.map((face) => face.name)).toEqual(["Ann", "Cy"]);
    expect(run.label).toBe("People on this page: Ann, Cy and 2 more");
    expect(faceRun([people[2]]).label).toBeNull();
  });

  it("asks before removing a person or an invitation", () => {
    expect(removeQuestion({ kind: "invite", name: null, email: "i@x.co" }, "  ")).toEqual({
      title: "Remove i@x.co?",
      body: "The invite stops working, so i@x.co can’t open this page. You can invite them again.",
    });
    expect(removeQuestion({ kind: "person", name: "Bo", email: "b@x.co" }, " Plans ").body).toBe(
      "Bo won’t be able to open “Plans” or the pages inside it anymore. The copy on Bo’s devices is removed the next time they sync.",
    );
  });
});

describe("who gains or loses a page", () => {
  it("merges the same invited address on the page and above, raising the role", () => {
    const people = peopleOn(
      pages,
      "mid",
      snap(
        entry("mid", "x", { userId: null, inviteId: "i1", status: "invited", email: "Z@example.com" }),
        entry("top", "y"),
        entry("top", "x", { userId: null, inviteId: "i2", status: "invited", email: "z@example.com", role: "edit" }),
      ),
    );
    expect(people.map((person) => [person.key, person.role, person.atPage, person.above, person.invited])).toEqual([
      ["u:y", "view", false, true, false],
      ["i:z@example.com", "edit", true, true, true],
    ]);
  });

  it("writes the delete note in one or two lines", () => {
    const both = snap(entry("mid", "a"), entry("top", "b"));
    const note = deleteShareNote(pages, "mid", true, both);
    expect(note?.lines.map(partsText)).toEqual([
      "Either way, A loses this page and its sub-pages.",
      "B loses this page. Kept sub-pages stay shared with them.",
    ]);
    expect(note?.lines[0][1]).toEqual({ text: "A", bold: true });
    expect(deleteShareNote(pages, "mid", false, both)?.lines.map(partsText)).toEqual(["They lose access while it is in the Trash. Restoring it gives it back."]);
    expect(deleteShareNote(pages, "other", true, both)).toBeNull();
    expect(deleteShareNote(pages, "mid", true, { loaded: false, byRoot: both.byRoot })).toBeNull();
  });

  it("plans a move: gained people named two and a count, lost ones toasted", () => {
    const four = snap(...["a", "b", "c", "d"].map((who, at) => entry("other", who, { role: at === 0 ? "edit" : "view" })));
    const plan = moveSharePlan(pages, "leaf", "other", four);
    expect(plan.gained).toHaveLength(4);
    expect(partsText(nameParts(plan.gained, true))).toBe("A (Edit), B (View only) and 2 others");
    expect(moveSharePlan(pages, "leaf", "mid", four)).toEqual({ gained: [], lost: [] });

    const out = moveSharePlan(pages, "leaf", null, snap(entry("top", "a")));
    expect(out.lost.map((person) => person.key)).toEqual(["u:a"]);
    expect(lostToast(out.lost, "Notes").description).toBe("A no longer sees “Notes”.");
    expect(partsText(nameParts(out.lost.concat(out.lost, out.lost), false))).toBe("A, A and A");
  });
});

describe("leaving, losing access and copies", () => {
  it("reads a title of spaces as this page", () => {
    expect(leaveTitle("   ")).toBe("Leave this page?");
    expect(noAccessBody("removed", "", "  ")).toBe("The owner stopped sharing this page with you, so its copy on this computer was removed.");
    expect(noAccessBody("paused", "Ann", "Trip")).toBe("Ann moved “Trip” to the Trash, so its copy on this computer was removed. It comes back if they restore it.");
  });

  it.each([
    [{ kind: "done", picturesMissing: 0 }, null],
    [{ kind: "done", picturesMissing: 1 }, "1 picture couldn’t be copied."],
    [{ kind: "done", picturesMissing: 2 }, "2 pictures couldn’t be copied."],
    [{ kind: "overLimit", limit: "docs" }, null],
    [{ kind: "overLimit", limit: "storage" }, "Not enough space in your Nuvel Cloud to copy this page, so nothing was copied."],
    [{ kind: "offline" }, "Try again once you’re back online."],
    [{ kind: "failed" }, "Try again."],
  ] as const)("copy answer %o toasts %s", (answer, description) => {
    expect(copyResultText(answer)?.description ?? null).toBe(description);
  });
});
