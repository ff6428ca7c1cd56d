// Version texts as the update feed and the cloud write them ("1.34.0").

/** A floor counts only as three dot-separated runs of digits; anything else is no floor. */
export function parseVersionFloor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return /^\d+\.\d+\.\d+$/.test(trimmed) ? trimmed : null;
}

/** Part by part as integers; a missing or non-numeric part counts as 0. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = partValue(pa[i]);
    const y = partValue(pb[i]);
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

function partValue(part: string | undefined): number {
  if (part === undefined || !/^\s*\d+\s*$/.test(part)) return 0;
  return Number(part);
}

export const isNewer = (a: string, b: string) => compareVersions(a, b) > 0;

/** Bytes as MB with one decimal, as the update surfaces show sizes. */
export function mb(bytes: number): string {
  return (bytes / 1_000_000).toFixed(1);
}

export function progressLine(downloaded: number, total: number): string {
  return `${mb(downloaded)} of ${mb(total)} MB`;
}
