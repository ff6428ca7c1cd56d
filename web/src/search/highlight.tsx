import type { ReactNode } from "react";
import { matchRanges } from "./fold";

/** The text with the query's matching ranges marked. */
export function highlightMatches(text: string, query: string): ReactNode {
  const ranges = matchRanges(text, query);
  if (ranges.length === 0) return text;
  const parts: ReactNode[] = [];
  let at = 0;
  ranges.forEach((range, index) => {
    if (range.start < at) return;
    if (range.start > at) parts.push(text.slice(at, range.start));
    parts.push(
      <mark key={index} className="search-hit">
        {text.slice(range.start, range.end)}
      </mark>,
    );
    at = range.end;
  });
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}
