// The "Move to" list's search: the index's title search, so that it matches titles the way the
// search dialog does (word starts, folded accents and scripts), not a plain substring.
import { docsSearchTitles as docsSearchTitlesCommand, type TitleMatches } from "../commands";
import { errorText } from "../shell";
import { foldForIndex, foldQuery, SEARCH_FOLD_VERSION } from "../search/fold";
import { withFreshTitles } from "../search/docsSearch";
import { TOP_LEVEL_LABEL } from "./moveTargets";

export type TitleSearch = (workspaceId: string, query: string[][][], labels: string[], foldVersion: number) => Promise<TitleMatches>;

/** The ids whose titles match and whether the top-level label does; nothing on a failure. */
export async function searchMoveTargets(
  workspaceId: string | null,
  text: string,
  command: TitleSearch = docsSearchTitlesCommand,
): Promise<{ ids: Set<string>; root: boolean }> {
  const groups = foldQuery(text);
  if (!workspaceId || groups.length === 0) return { ids: new Set(), root: false };
  try {
    const answer = await withFreshTitles(() => command(workspaceId, groups, [foldForIndex(TOP_LEVEL_LABEL)], SEARCH_FOLD_VERSION));
    return { ids: new Set(answer.ids), root: answer.labels[0] === true };
  } catch (error) {
    console.warn("searchDocTitles failed:", errorText(error));
    return { ids: new Set(), root: false };
  }
}
