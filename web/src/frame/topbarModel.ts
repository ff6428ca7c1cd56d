// The top bar's rules apart from drawing: history keys and breadcrumb fitting.

/** Command or Control with [ goes back and ] forward; not with Alt or Shift. */
export function historyKey(event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">): "back" | "forward" | null {
  if (!(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey) return null;
  if (event.key === "[") return "back";
  if (event.key === "]") return "forward";
  return null;
}

/** The candidates from the fullest to the emptiest; the first that fits is shown. */
export function breadcrumbCandidates<T>(path: readonly T[]): (T | "ellipsis")[][] {
  if (path.length === 0) return [[]];
  if (path.length === 1) return [[path[0]!], []];
  if (path.length === 2) return [[...path], [path[0]!], []];
  return [[...path], [path[0]!, "ellipsis", path[path.length - 1]!], [path[0]!, "ellipsis"], []];
}
