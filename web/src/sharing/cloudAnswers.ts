// Sharing's answers to what the local core and the sync engine below it ask, installed by the
// application root at start after the cloud's. The actions and the copy into the user's own space
// still load on first use.
import { installCloudPort, type CloudPort } from "../vault/cloudPort";
import { installSharingPort } from "../cloud/sharingPort";
import { madeInSpace } from "./madeInSpace";
import { ownerSharesSignedIn } from "./ownerShares";
import { refreshPeople, usePeopleOf } from "./people";
import { moveWithShareCheck } from "./questions";
import { sharingOn, useSharedMark } from "./sharedMark";

// Each answer looks its function up when called, so a spy a test puts on a module is seen.
const coreAnswers: Partial<CloudPort> = {
  useSharedMark: (page) => useSharedMark(page),
  madeInSpace: (space, pages) => madeInSpace(space, pages),
  moveWithShareCheck: (...args) => moveWithShareCheck(...args),
  openSharedPage: async (page, anchor) => (await import("./actions")).openSharedPage(page, anchor),
  duplicateToMine: async (page) => (await import("./actions")).duplicateToMine(page),
  duplicateSharedToMine: async (page, options) => (await import("./copyToMine")).duplicateSharedToMine(page, options),
  finishSharedCopy: async () => (await import("./copyToMine")).finishSharedCopy(),
  sharingOn: () => sharingOn(),
  usePeopleOf: (page) => usePeopleOf(page),
  refreshPeople: (page) => refreshPeople(page),
};

export function installSharingAnswers(): void {
  installCloudPort(coreAnswers);
  installSharingPort({
    sharedRefused: async (page) => (await import("./actions")).sharedRefused(page),
    dropViewChange: async (page) => (await import("./actions")).dropViewChange(page),
    settleView: async (page) => (await import("./actions")).settleView(page),
    ownerSharesSignedIn: (userId) => ownerSharesSignedIn(userId),
  });
}
