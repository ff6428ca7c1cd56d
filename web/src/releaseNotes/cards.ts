// What's-new cards: one folder per version ("x.y.z") holding "whats-new.json" and its pictures.
// Pictures and posters are carried in the page; videos and first frames come from the web site.
import { compareVersions } from "../updates/versions";
import { releaseNotePoints, type Platform } from "./notes";

export interface MediaSource {
  url: string;
  type: string;
}

export interface ThemedPicture {
  light: string;
  dark: string;
}

export interface SlideMedia {
  kind: "image" | "video";
  light: MediaSource[];
  dark: MediaSource[];
  poster: ThemedPicture | null;
  firstFrame?: ThemedPicture | null;
}

export interface WhatsNewSlide {
  title: string;
  text: string;
  media: SlideMedia | null;
}

export interface WhatsNewUpdate {
  version: string;
  slides: WhatsNewSlide[];
}

const PICTURES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  avif: "image/avif",
  gif: "image/gif",
};
const VIDEOS: Record<string, string> = { mp4: "video/mp4", webm: "video/webm" };

export function fileKind(name: string): { kind: "image" | "video"; type: string } | null {
  const extension = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase() ?? "";
  if (Object.hasOwn(PICTURES, extension)) return { kind: "image", type: PICTURES[extension]! };
  if (Object.hasOwn(VIDEOS, extension)) return { kind: "video", type: VIDEOS[extension]! };
  return null;
}

export function whatsNewVideoUrl(site: string, version: string, file: string, web = false): string {
  return `${site.replace(/\/+$/, "")}/whats-new/${web ? "web/" : ""}${encodeURIComponent(version)}/${encodeURIComponent(file)}`;
}

/** The inputs of one build: the manifests by folder, the carried files, the notes and the site. */
export interface CardSources {
  /** Folder name → the parsed "whats-new.json". */
  manifests: Record<string, unknown>;
  /** "folder/file" → the address the page serves the carried file at. */
  files: Record<string, string>;
  notes: string;
  /** The web site's base address; null leaves videos and first frames without sources. */
  site: string | null;
}


const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function nameList(value: unknown): string[] | null {
  if (typeof value === "string") return [value];
  if (Array.isArray(value) && value.every((name) => typeof name === "string")) return value as string[];
  return null;
}

/** Builds every card of `platform`; a card with any problem is left out, and all problems are answered. */
export function buildPlatformUpdates(sources: CardSources, platform: Platform = "mac"): { updates: WhatsNewUpdate[]; problems: string[] } {
  const updates: WhatsNewUpdate[] = [];
  const problems: string[] = [];
  const web = platform === "web";
  for (const [version, manifest] of Object.entries(sources.manifests)) {
    const found: string[] = [];
    const problem = (text: string) => found.push(`${version}: ${text}`);
    if (!/^\d+\.\d+\.\d+$/.test(version)) {
      problems.push(`${version}: the folder must be named x.y.z`);
      continue;
    }
    const slides = isObject(manifest) && Array.isArray(manifest.slides) ? manifest.slides : [];
    if (slides.length === 0) problem("no slides");
    const points = releaseNotePoints(sources.notes, version, platform);
    const carried = (file: string): string | null => sources.files[`${version}/${file}`] ?? null;
    const fromSite = (file: string): string | null => (sources.site ? whatsNewVideoUrl(sources.site, version, file, web) : null);

    const built: WhatsNewSlide[] = slides.map((raw, index) => {
      const slideProblem = (text: string) => found.push(`${version} slide ${index + 1}: ${text}`);
      const slide = isObject(raw) ? raw : {};
      let title = typeof slide.title === "string" ? slide.title : null;
      let text = typeof slide.text === "string" ? slide.text : null;
      if (typeof slide.notes === "string") {
        const point = points.find((candidate) => candidate.key === slide.notes);
        if (!point) slideProblem(`notes "${slide.notes}" names no point of the ${version} entry`);
        title ??= point?.key ?? null;
        text ??= point?.text ?? null;
      }
      if (!title) slideProblem("no title");
      if (!text) slideProblem("no text");
      return { title: title ?? "", text: text ?? "", media: slide.media === undefined ? null : buildMedia(slide.media, slideProblem, carried, fromSite) };
    });

    const withMedia = built.filter((slide) => slide.media !== null).length;
    if (withMedia > 0 && withMedia < built.length) problem("some slides have media and some do not");
    if (found.length) problems.push(...found);
    else updates.push({ version, slides: built });
  }
  updates.sort((a, b) => compareVersions(a.version, b.version));
  return { updates, problems };
}

function buildMedia(
  raw: unknown,
  problem: (text: string) => void,
  carried: (file: string) => string | null,
  fromSite: (file: string) => string | null,
): SlideMedia | null {
  if (!isObject(raw)) {
    problem("media without a file");
    return null;
  }
  const light = nameList(raw.light);
  const dark = raw.dark === undefined ? light : nameList(raw.dark);
  if (!light || !dark || light.length === 0 || dark.length === 0) {
    problem("media without a file");
    return null;
  }
  const kinds = new Set<string>();
  const resolve = (names: string[]): MediaSource[] =>
    names.flatMap((name) => {
      const kind = fileKind(name);
      if (!kind) {
        problem(`${name} is neither a picture nor a video`);
        return [];
      }
      kinds.add(kind.kind);
      const url = kind.kind === "video" ? fromSite(name) : carried(name);
      if (kind.kind === "image" && url === null) problem(`${name} is missing`);
      return url === null ? [] : [{ url, type: kind.type }];
    });
  const lightSources = resolve(light);
  const darkSources = resolve(dark);
  if (kinds.size > 1) problem("mixes pictures and videos");
  const kind: "image" | "video" = kinds.has("video") ? "video" : "image";

  const themed = (value: unknown, what: string, locate: (file: string) => string | null): ThemedPicture | null => {
    if (value === undefined || value === null) return null;
    const pair: Record<string, unknown> | null = typeof value === "string" ? { light: value, dark: value } : isObject(value) ? value : null;
    const lightName = pair && typeof pair.light === "string" ? pair.light : null;
    const darkName = pair && typeof pair.dark === "string" ? pair.dark : lightName;
    if (!lightName || !darkName) {
      problem(`${what} without a file`);
      return null;
    }
    for (const name of [lightName, darkName]) {
      if (fileKind(name)?.kind !== "image") problem(`${what} ${name} is not a picture`);
    }
    const lightUrl = locate(lightName);
    const darkUrl = locate(darkName);
    if (lightUrl === null || darkUrl === null) return null;
    return { light: lightUrl, dark: darkUrl };
  };

  const poster = themed(raw.poster, "poster", (file) => {
    const url = carried(file);
    if (url === null) problem(`${file} is missing`);
    return url;
  });
  const media: SlideMedia = { kind, light: lightSources, dark: darkSources, poster };
  if (raw.firstFrame !== undefined) {
    if (kind === "image") problem("a first frame on a picture slide");
    else media.firstFrame = themed(raw.firstFrame, "first frame", fromSite);
  }
  return media;
}

// ---- which cards a launch shows

export interface LaunchDecision {
  show: WhatsNewUpdate[];
  record: string | null;
}

export const CARDS_SHOWN_AT_MOST = 3;

export function launchDecision({ lastSeen, hadWorkspaces, current, updates }: {
  lastSeen: string | null;
  hadWorkspaces: boolean;
  current: string;
  updates: readonly WhatsNewUpdate[];
}): LaunchDecision {
  if (!lastSeen && !hadWorkspaces) return { show: [], record: current };
  const unseen = updates
    .filter((update) => (!lastSeen || compareVersions(update.version, lastSeen) > 0) && compareVersions(update.version, current) <= 0)
    .sort((a, b) => compareVersions(a.version, b.version));
  if (unseen.length > 0) {
    const show = unseen.slice(-CARDS_SHOWN_AT_MOST);
    const others = unseen.slice(0, -CARDS_SHOWN_AT_MOST);
    return { show, record: others.length ? others[others.length - 1]!.version : null };
  }
  const record = !lastSeen || compareVersions(current, lastSeen) > 0 ? current : null;
  return { show: [], record };
}

/** "What’s new in 1.28 · 2 of 3 updates". */
export function whatsNewEyebrow({ version, index, count }: { version: string; index: number; count: number }): string {
  const shown = /^\d+\.\d+\.0$/.test(version) ? version.slice(0, -2) : version;
  return `What’s new in ${shown}${count > 1 ? ` · ${index + 1} of ${count} updates` : ""}`;
}
