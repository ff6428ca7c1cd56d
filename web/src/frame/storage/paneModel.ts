// What the storage pane says, apart from drawing it.
import { PRESETS, formatBytes } from "../../vault/storageEviction";

export const SIGNED_OUT_TEXT = "Cache management is available when you’re signed in to Nuvel Cloud. Your documents are all stored on this device.";
export const INTRO_TEXT = "Nuvel keeps a local copy of documents you open so they load instantly and work offline. Cached copies stay in the cloud and re-download when you open them.";
export const LOW_DISK_TEXT = "Low disk space — Nuvel is keeping less cached to free room. Cached copies stay in the cloud and re-download when you open them.";
export const BUDGET_HELP = "When the cache passes this size, Nuvel removes the least-recently-opened cached copies first. Your offline-available documents and the doc you have open are never removed. Unlimited keeps everything.";

export const docCount = (count: number): string => `${count} ${count === 1 ? "doc" : "docs"}`;
const copies = (count: number) => (count === 1 ? "copy" : "copies");

export function rowFigure(count: number, bytes?: number): string {
  return bytes === undefined ? docCount(count) : `${docCount(count)} · ${formatBytes(bytes)}`;
}

export const budgetLabel = (budget: number): string => PRESETS.find((preset) => preset.bytes === budget)?.label ?? formatBytes(budget);

export function usageLine(total: number, budget: number | null, measuring: boolean): string {
  return `${formatBytes(total)}${budget !== null ? ` of ${budgetLabel(budget)}` : ""} used on this device${measuring ? " · measuring…" : ""}`;
}

export type BarTone = "destructive" | "warning" | "accent" | "dimmed";

export function usageBar(total: number, budget: number | null): { percent: number; tone: BarTone } {
  if (budget === null) return { percent: 0, tone: "dimmed" };
  const percent = Math.min(100, Math.round((total / budget) * 100));
  return { percent, tone: percent >= 90 ? "destructive" : percent >= 70 ? "warning" : "accent" };
}

export const clearSummary = (count: number, bytes: number): string =>
  `Removes the ${count} removable cached ${copies(count)} (${formatBytes(bytes)}) from this device. They stay in the cloud and re-download when opened.`;

export const clearQuestion = (count: number, bytes: number): string =>
  `The ${count} cached ${copies(count)} (${formatBytes(bytes)}) will be removed from this device. They stay in the cloud and re-download when you open them. Your offline-available documents aren’t affected.`;

export const removedToast = (count: number): string => `Removed ${count} cached ${copies(count)}.`;
