// Work an earlier run journalled and did not finish: a move of pages into another workspace, and
// a copy of shared pages that was stopped while its pictures were staged. The code that finishes
// each is loaded only when its journal holds something.
import { getMeta } from "../commands/store";
import { finishMoveInto as finishCloudMoveInto, finishSharedCopy as finishCloudSharedCopy } from "./cloudPort";

export const MOVE_INTO_JOURNAL_KEY = "move-into-journal";
export const SHARED_COPY_JOURNAL_KEY = "shared-copy-journal";

// Each takes its journal's read when the caller asked it sooner (the start asks both at once).
export async function finishMoveInto(journal: Promise<string | null> = getMeta(MOVE_INTO_JOURNAL_KEY)): Promise<void> {
  if (!(await journal)) return;
  await finishCloudMoveInto();
}

export async function finishStoppedSharedCopy(journal: Promise<string | null> = getMeta(SHARED_COPY_JOURNAL_KEY)): Promise<void> {
  if (!(await journal)) return;
  await finishCloudSharedCopy();
}
