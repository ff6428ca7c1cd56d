// Work an earlier run journalled and did not finish. The journals belong to moving pages into
// another workspace and copying shared pages; until those land there is nothing to finish.

export async function finishMoveInto(): Promise<void> {}

export async function finishStoppedSharedCopy(): Promise<void> {}
