// How version times, labels and the count-cap question read. Dates are in the user's locale
// unless a locale is given.
import type { Victim } from "./retention";

export const RESTORED_TO = "Restored to ";
const RESTORED_FROM = "Restored from ";
const WEEKDAYS_EN = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const DAY_MS = 86400000;

export function formatClock(t: number, locale?: string): string {
  return new Date(t).toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
}

export function startOfDay(t: number): number {
  const date = new Date(t);
  date.setHours(0, 0, 0, 0);
  return date.getTime();
}

const daysBetween = (t: number, now: number) => Math.round((startOfDay(now) - startOfDay(t)) / DAY_MS);

export function dayGroupLabel(t: number, now: number, locale?: string): string {
  const days = daysBetween(t, now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days <= 6) return new Date(t).toLocaleDateString(locale, { weekday: "long" });
  const sameYear = new Date(t).getFullYear() === new Date(now).getFullYear();
  return new Date(t).toLocaleDateString(locale, sameYear ? { month: "short", day: "numeric" } : { month: "short", day: "numeric", year: "numeric" });
}

export const formatVersionTimestamp = (t: number, now: number, locale?: string) => `${dayGroupLabel(t, now, locale)} at ${formatClock(t, locale)}`;
export const paperStamp = (t: number, now: number, locale?: string) => `${dayGroupLabel(t, now, locale)}, ${formatClock(t, locale)}`;

const absoluteDate = (t: number, locale?: string) => new Date(t).toLocaleDateString(locale, { month: "short", day: "numeric", year: "numeric" });
export const absoluteStamp = (t: number, locale?: string) => `${absoluteDate(t, locale)} at ${formatClock(t, locale)}`;
export const restoreLabel = (t: number, locale?: string) => `${RESTORED_TO}${absoluteStamp(t, locale)}`;

export function formatVersionRange(a: number, b: number, now: number, locale?: string): string {
  const [from, to] = a <= b ? [a, b] : [b, a];
  const year = new Date(now).getFullYear();
  const withYear = new Date(from).getFullYear() !== year || new Date(to).getFullYear() !== year;
  const format = new Intl.DateTimeFormat(locale, withYear ? { day: "numeric", month: "long", year: "numeric" } : { day: "numeric", month: "long" });
  return format.formatRange(new Date(from), new Date(to));
}

/** A restore label naming a relative day gets that day's absolute date; its clock stays. */
export function resolveRestoreLabel(label: string, at: number, locale?: string): string {
  if (!label.startsWith(RESTORED_TO)) return label;
  const match = /^(\S+) at (.+)$/u.exec(label.slice(RESTORED_TO.length));
  if (!match) return label;
  const [, day, clock] = match as unknown as [string, string, string];
  let back: number | null = null;
  if (day === "Today") back = 0;
  else if (day === "Yesterday") back = 1;
  else {
    for (let days = 1; days <= 6; days++) {
      const candidate = new Date(startOfDay(at));
      candidate.setDate(candidate.getDate() - days);
      const name = candidate.toLocaleDateString(locale, { weekday: "long" });
      if (name === day || WEEKDAYS_EN[candidate.getDay()] === day) {
        back = days;
        break;
      }
    }
  }
  if (back === null) return label;
  const date = new Date(startOfDay(at));
  date.setDate(date.getDate() - back);
  return `${RESTORED_TO}${absoluteDate(date.getTime(), locale)} at ${clock}`;
}

export function restoredFromLine(label: string, at: number, locale?: string): string {
  const resolved = resolveRestoreLabel(label, at, locale);
  return resolved.startsWith(RESTORED_TO) ? RESTORED_FROM + resolved.slice(RESTORED_TO.length) : resolved;
}

export function versionDisplayLabel(version: { label: string | null; kind: string; createdAt: number }, locale?: string): string {
  if (version.label) return resolveRestoreLabel(version.label, version.createdAt, locale);
  return version.kind === "manual" ? "Saved version" : "Auto-saved";
}

export function createdEditedLine(created: string, edited: string): string {
  const lower = (text: string) => (text === "Yesterday" ? "yesterday" : text);
  return `Created ${lower(created)} \u00B7 edited ${lower(edited)}`;
}

export function groupVersionsByDay<T>(list: readonly T[], now: number, timeOf: (item: T) => number, locale?: string): { label: string; day: number; items: T[] }[] {
  const groups: { label: string; day: number; items: T[] }[] = [];
  for (const item of list) {
    const day = startOfDay(timeOf(item));
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.items.push(item);
    else groups.push({ label: dayGroupLabel(timeOf(item), now, locale), day, items: [item] });
  }
  return groups;
}

export interface DropPresentation {
  headline: string;
  body: string;
  manual: Victim[];
  automatic: Victim[];
  summary: string | null;
}

export function versionDropPresentation(victims: readonly Victim[], now: number, locale?: string): DropPresentation {
  const manual = victims.filter((victim) => victim.kind === "manual");
  const automatic = victims.filter((victim) => victim.kind !== "manual");
  const span = (list: readonly Victim[]) => {
    const times = list.map((victim) => victim.createdAt);
    return formatVersionRange(Math.min(...times), Math.max(...times), now, locale);
  };
  const all = span(victims);
  let headline: string;
  if (manual.length === 0) headline = automatic.length === 1 ? "Saving will remove the oldest automatic snapshot" : "Saving will remove older automatic snapshots";
  else headline = victims.length === 1 ? "Saving will remove a version you saved" : "Saving will remove older versions";
  let detail: string;
  if (manual.length === 0) {
    detail =
      automatic.length === 1
        ? `One automatic snapshot, from ${all}, will be removed \u2014 nothing you saved yourself is affected.`
        : `Automatic snapshots from ${all} will be removed \u2014 nothing you saved yourself is affected.`;
  } else if (automatic.length === 0) {
    detail = manual.length === 1 ? `The version you saved on ${all} will be removed.` : `${manual.length} versions you saved yourself, from ${all}, will be removed.`;
  } else {
    detail =
      manual.length === 1
        ? `Versions from ${all} will be removed, including one you saved yourself.`
        : `Versions from ${all} will be removed, including ${manual.length} you saved yourself.`;
  }
  return {
    headline,
    body: `This document is at its version limit. ${detail} This can\u2019t be undone.`,
    manual,
    automatic,
    summary: automatic.length >= 2 ? `${automatic.length} automatic snapshots from ${span(automatic)}` : null,
  };
}

export const victimTimestamp = (victim: Victim, now: number, locale?: string) => formatVersionTimestamp(victim.createdAt, now, locale);
