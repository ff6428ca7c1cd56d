// Work an earlier run journalled and did not finish: a move of pages into another workspace, and
// a copy of shared pages that was stopped while its pictures were staged. The code that finishes
// each is loaded only when its journal holds something.
import { getMeta } from "../commands/store";
import { finishMoveInto as finishCloudMoveInto, finishSharedCopy as finishCloudSharedCopy } from "./cloudPort";

export const MOVE_INTO_JOURNAL_KEY = "move-into-journal";
export const SHARED_COPY_JOURNAL_KEY = "shared-copy-journal";

export async function finishMoveInto(): Promise<void> {
  if (!(await getMeta(MOVE_INTO_JOURNAL_KEY))) return;
  await finishCloudMoveInto();
}

export async function finishStoppedSharedCopy(): Promise<void> {
  if (!(await getMeta(SHARED_COPY_JOURNAL_KEY))) return;
  await finishCloudSharedCopy();
}
