// What the user reads about the plan, built from its figures.
import type { ToastInput } from "../vault/vault";
import { amberReading, docsFull, fuller, isExempt, limitMb, MB, picturesFull, picturesShownMb, readings, wholeMb, type Band, type PlanUsage } from "./planUsage";

export function formatBytes(n: number): string {
  const bytes = Math.max(0, n);
  if (bytes < 1000) return `${Math.round(bytes)} bytes`;
  const [size, unit] = bytes >= 1e9 ? [bytes / 1e9, "GB"] : bytes >= 1e6 ? [bytes / 1e6, "MB"] : [bytes / 1e3, "KB"];
  return `${size.toFixed(1).replace(/\.0$/, "")} ${unit}`;
}

export const docsWord = (n: number): string => (n === 1 ? "doc" : "docs");

export function ordinal(n: number): string {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) return `${n}th`;
  return `${n}${["th", "st", "nd", "rd"][n % 10] ?? "th"}`;
}

export function quotedNames(names: readonly string[]): string {
  const q = (name: string) => `“${name}”`;
  if (names.length <= 1) return names.map(q).join("");
  if (names.length === 2) return `${q(names[0])} and ${q(names[1])}`;
  return `${q(names[0])}, ${q(names[1])} and ${names.length - 2} more`;
}

export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

const limited = (value: number) => value !== -1;

export function limitsPhrase(u: PlanUsage): string {
  const parts: string[] = [];
  if (limited(u.maxWorkspaces)) parts.push(`${u.maxWorkspaces} workspaces`);
  if (limited(u.maxDocs)) parts.push(`${u.maxDocs} docs`);
  if (parts.length === 0 && limited(u.maxPictureBytes)) return `${limitMb(u.maxPictureBytes)} MB of pictures`;
  return parts.join(" and ");
}

export function breakdownLine(u: PlanUsage, nameOfCloudId: (cloudId: string) => string | null): string {
  const parts: string[] = [];
  for (const entry of u.docsByWorkspace) {
    const name = nameOfCloudId(entry.workspaceId);
    const live = entry.docs - entry.docsInTrash;
    if (name && live > 0) parts.push(`\u2068${name}\u2069 ${live}`);
  }
  parts.push(`In Trash ${u.docsInTrash}`);
  return parts.join(" · ");
}

export const usageDocsLine = (u: PlanUsage): string => `${u.docs} of ${u.maxDocs}`;
export const usagePicturesLine = (u: PlanUsage): string => `${picturesShownMb(u)} of ${limitMb(u.maxPictureBytes)} MB`;
export const exemptUsageLine = (u: PlanUsage): string => `${u.docs} ${docsWord(u.docs)} · ${wholeMb(u.pictureBytes)} MB of pictures`;
export const plainDocsLine = (u: PlanUsage): string => `${u.docs} ${docsWord(u.docs)}`;
export const plainPicturesLine = (u: PlanUsage): string => `${wholeMb(u.pictureBytes)} MB of pictures`;
export const workspaceCountLine = (u: PlanUsage, synced = false): string => `${u.workspaces} of ${u.maxWorkspaces}${synced ? " synced" : ""}`;
export const moveIntoLine = (count: number, fits: boolean): string =>
  `${count} ${docsWord(count)} · ${fits ? "fits in your account" : "too many to move in now"}`;

export function docLimitRefusalBody(u: PlanUsage): string {
  const trash = u.docsInTrash > 0 ? `, and the ${u.docsInTrash} in Trash count too` : "";
  return `Your account can keep ${u.maxDocs} docs in Nuvel Cloud${trash}. Delete docs you no longer need, then empty the Trash. Everything you have can still be edited.`;
}

export function importRefusalBody(name: string, count: number, room: number): string {
  const tail = room > 0 ? ` Your account has room for ${room} more.` : " Your account has no room for more docs.";
  return `“${name}” has ${count} ${docsWord(count)}.${tail}`;
}

export function stayOnMacBody(u: PlanUsage, names: readonly string[]): string {
  const tail =
    names.length === 1
      ? " stays only on this computer — nothing is lost. When there’s room, you can move it from Settings → Workspaces."
      : " stay only on this computer — nothing is lost. When there’s room, you can move them from Settings → Workspaces.";
  return `Nuvel Cloud syncs up to ${limitsPhrase(u)}. ${quotedNames(names)}${tail}`;
}

export const DOC_LIMIT_NEWS_BODY =
  "Your account is now at its limit, Trash included. Keep editing everything you have; to add new docs later, delete ones you don’t need and empty the Trash.";
export const IMPORT_UNTOUCHED = "Nothing was imported, and your files haven’t been touched.";
export const WORKSPACE_LIMIT_BODY = [
  "That’s the most an account can have for now. To start a new one, delete a workspace you no longer need in Workspace settings.",
  "Pages inside a workspace can keep things apart too.",
];
export const USAGE_HEADING = "Usage";
export const USAGE_LINE = "What your account keeps in Nuvel Cloud, across all your workspaces.";
export const TRASH_COUNTS_CALLOUT = "Docs and pictures in Trash count until you delete them permanently. Editing what you have is never limited.";
export const LOCAL_ONLY_TIP = "Only on this computer. It doesn’t sync.";
export const LOCAL_ONLY_MARK = "This computer";
export const LOCAL_ONLY_BADGE = "Only on this computer";

export function alphaLine(stage: string | null | undefined): string | null {
  const trimmed = stage?.trim() ?? "";
  return trimmed ? `Nuvel Cloud is free during the ${trimmed}, with usage limits.` : null;
}

export type PlanDialog =
  | { kind: "docLimitNews" }
  | { kind: "docRefusal" }
  | { kind: "importRefusal"; name: string; count: number; room: number }
  | { kind: "workspaceLimit" }
  | { kind: "stayOnMac"; names: string[] };

export interface DialogCopy {
  tone: "news" | "refusal";
  title: string;
  body: string[];
  primary: string;
  secondary: string | null;
  docsBox: boolean;
  note: string | null;
}

/** The words of a plan dialog for the figures; none while the figures are unknown. */
export function planDialogCopy(dialog: PlanDialog, u: PlanUsage | null): DialogCopy | null {
  if (!u) return null;
  switch (dialog.kind) {
    case "docLimitNews":
      return { tone: "news", title: `That’s your ${ordinal(u.maxDocs)} doc`, body: [DOC_LIMIT_NEWS_BODY], primary: "Got it", secondary: "Open Trash", docsBox: true, note: null };
    case "docRefusal":
      return { tone: "refusal", title: "No room for a new doc", body: [docLimitRefusalBody(u)], primary: "Open Trash", secondary: "Not now", docsBox: true, note: null };
    case "importRefusal":
      return {
        tone: "refusal",
        title: "Not enough room to import",
        body: [importRefusalBody(dialog.name, dialog.count, dialog.room)],
        primary: "Open Trash",
        secondary: "Close",
        docsBox: true,
        note: IMPORT_UNTOUCHED,
      };
    case "workspaceLimit":
      return { tone: "refusal", title: `Your account has ${u.maxWorkspaces} workspaces`, body: WORKSPACE_LIMIT_BODY, primary: "Workspace settings", secondary: "OK", docsBox: false, note: null };
    case "stayOnMac":
      return { tone: "news", title: "Some workspaces stay on this computer", body: [stayOnMacBody(u, dialog.names)], primary: "Got it", secondary: null, docsBox: false, note: null };
  }
}

export function ring(u: PlanUsage | null): { band: Band; fraction: number } | null {
  const top = u ? fuller(u) : null;
  if (!top || top.band === "hidden") return null;
  return { band: top.band, fraction: top.full ? 1 : Math.min(1, top.fraction) };
}

export function ringTooltip(u: PlanUsage): string {
  const parts = ["Account"];
  if (limited(u.maxDocs)) parts.push(docsFull(u) ? `Docs full, ${u.docs} of ${u.maxDocs}` : `${u.docs} of ${u.maxDocs} docs`);
  if (limited(u.maxPictureBytes)) parts.push(picturesFull(u) ? `Pictures full, ${usagePicturesLine(u)}` : usagePicturesLine(u));
  return parts.join(" · ");
}

export function ringAriaLabel(u: PlanUsage): string {
  const parts: string[] = [];
  if (limited(u.maxDocs)) parts.push(docsFull(u) ? `docs full, ${u.docs} of ${u.maxDocs}` : `${u.docs} of ${u.maxDocs} docs`);
  if (limited(u.maxPictureBytes)) parts.push(picturesFull(u) ? `pictures full, ${usagePicturesLine(u)}` : `${usagePicturesLine(u)} of pictures`);
  if (parts.length === 0) return "Account";
  return `Account: ${parts.join(readings(u).some((one) => one.full) ? "; " : ", ")}`;
}

export interface Note {
  tone: "warning" | "neutral";
  text: string;
}

const picturesStanding = (u: PlanUsage): Note => ({
  tone: "warning",
  text: `You’re at ${picturesShownMb(u)} of ${limitMb(u.maxPictureBytes)} MB of pictures, and pictures in Trash still count until you delete them permanently.`,
});

export function deleteDialogNote(u: PlanUsage | null): Note | null {
  if (!u || isExempt(u)) return null;
  const amber = amberReading(u);
  if (amber?.kind === "docs") return { tone: "warning", text: `You’re at ${u.docs} of ${u.maxDocs} docs, and docs in Trash still count until you delete them permanently.` };
  if (amber?.kind === "pictures") return picturesStanding(u);
  if (limited(u.maxDocs)) return { tone: "neutral", text: `Docs in Trash still count toward your ${u.maxDocs} docs until you delete them permanently.` };
  return null;
}

export function trashNote(u: PlanUsage | null, count: number): Note | null {
  if (!u || isExempt(u) || count <= 0) return null;
  const amber = amberReading(u);
  if (amber?.kind === "docs") {
    const tail = count === 1 ? "and this one still counts. Delete it permanently to make room." : `and these ${count} still count. Delete them permanently to make room.`;
    return { tone: "warning", text: `You’re at ${u.docs} of ${u.maxDocs} docs, ${tail}` };
  }
  if (amber?.kind === "pictures") return picturesStanding(u);
  if (limited(u.maxDocs)) {
    return {
      tone: "neutral",
      text:
        count === 1
          ? `This doc still counts toward your ${u.maxDocs} docs. Delete it permanently to make room.`
          : `These ${count} docs still count toward your ${u.maxDocs} docs. Delete them permanently to make room.`,
    };
  }
  return null;
}

export function pictureRefusalToast(sizes: readonly number[], u: PlanUsage | null): ToastInput | null {
  if (sizes.length === 0) return null;
  const title = sizes.length === 1 ? "Picture not added" : `${sizes.length} pictures weren’t added`;
  let description: string | undefined;
  if (u && limited(u.maxPictureBytes)) {
    if (picturesFull(u)) description = `Your ${limitMb(u.maxPictureBytes)} MB for pictures is full.`;
    else {
      const left = `${formatBytes(u.maxPictureBytes - u.pictureBytes)} of your ${formatBytes(u.maxPictureBytes)} for pictures is left.`;
      description = sizes.length === 1 ? `It’s ${formatBytes(sizes[0])}, and ${left}` : left;
    }
  }
  return { title, ...(description ? { description } : {}), status: "warning" };
}

export function waitingForRoomLine(kind: "docs" | "pictures", n: number): string {
  const word = kind === "docs" ? "doc" : "picture";
  return n === 1
    ? `1 ${word} is only on this computer for now — it syncs when there’s room in your account.`
    : `${n} ${word}s are only on this computer for now — they sync when there’s room in your account.`;
}

export { MB };
