// The release history carried in the page: one Markdown document, an editor's preamble, then one
// entry per public release, newest first.
//
//   ## 1.34.0 — Title            opens an entry ("## Web 0.2.0" for a web-only one)
//   _Released 2026-03-02._       the first such line is the date
//   _Platforms: Mac 1.34.0 · Web 0.2.0._
//   - **Lead.** Text             a point: its key is the lead without a final "." or ":"
//   ---                          closes the entry (as does any other "## " line)

export type Platform = "mac" | "web";

export interface ReleaseNoteEntry {
  key: string;
  title: string | null;
  date: string | null;
  platforms: Partial<Record<Platform, string>>;
  lines: string[];
}

export interface ReleaseNotePoint {
  key: string;
  text: string;
}

const HEADING = /^## (Web )?(\d+\.\d+\.\d+)(?: — (.+))?\s*$/;
const DATE = /^_Released (\d{4}-\d{2}-\d{2})\._\s*$/;
const PLATFORMS = /^_Platforms: (.+)\._\s*$/;
const POINT = /^- \*\*(.+?)\*\*\s+(\S.*)$/;

function parsePlatforms(list: string): Partial<Record<Platform, string>> {
  const platforms: Partial<Record<Platform, string>> = {};
  for (const item of list.split(" · ")) {
    const match = /^(Mac|Web) (\d+\.\d+\.\d+)$/.exec(item.trim());
    if (!match) return {};
    const platform = match[1] === "Mac" ? "mac" : "web";
    if (platforms[platform] !== undefined) return {};
    platforms[platform] = match[2]!;
  }
  return platforms;
}

export function releaseNoteEntries(markdown: string): ReleaseNoteEntry[] {
  const entries: ReleaseNoteEntry[] = [];
  let current: (ReleaseNoteEntry & { platformLineSeen: boolean; heading: Partial<Record<Platform, string>> }) | null = null;
  const close = () => {
    if (!current) return;
    const { platformLineSeen, heading, ...entry } = current;
    if (!platformLineSeen) entry.platforms = heading;
    while (entry.lines.length && entry.lines[entry.lines.length - 1]!.trim() === "") entry.lines.pop();
    entries.push(entry);
    current = null;
  };
  for (const line of markdown.split(/\r?\n/)) {
    const heading = HEADING.exec(line);
    if (heading) {
      close();
      const web = heading[1] !== undefined;
      const version = heading[2]!;
      current = {
        key: web ? `Web ${version}` : version,
        title: heading[3]?.trim() ?? null,
        date: null,
        platforms: {},
        lines: [],
        platformLineSeen: false,
        heading: web ? { web: version } : { mac: version },
      };
      continue;
    }
    if (line.startsWith("## ") || line.trim() === "---") {
      close();
      continue;
    }
    if (!current) continue;
    const entry: NonNullable<typeof current> = current;
    const date = DATE.exec(line);
    if (date) {
      entry.date ??= date[1]!;
      continue;
    }
    const platforms = PLATFORMS.exec(line);
    if (platforms) {
      if (!entry.platformLineSeen) {
        entry.platformLineSeen = true;
        entry.platforms = parsePlatforms(platforms[1]!);
      }
      continue;
    }
    if (entry.lines.length === 0 && line.trim() === "") continue;
    entry.lines.push(line);
  }
  close();
  return entries;
}

export function pointsOf(entry: ReleaseNoteEntry): ReleaseNotePoint[] {
  const points: ReleaseNotePoint[] = [];
  for (const line of entry.lines) {
    const match = POINT.exec(line);
    if (match) points.push({ key: match[1]!.trim().replace(/[.:]$/, ""), text: match[2]!.trim() });
  }
  return points;
}

/** The points of the entry whose version on `platform` is `version`. */
export function releaseNotePoints(markdown: string, version: string, platform: Platform = "mac"): ReleaseNotePoint[] {
  const entry = releaseNoteEntries(markdown).find((candidate) => candidate.platforms[platform] === version);
  return entry ? pointsOf(entry) : [];
}
