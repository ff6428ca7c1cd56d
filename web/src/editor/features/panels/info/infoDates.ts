// How the page information and the sync status word a moment.
/** "just now", "5 minutes ago", "Yesterday", … for the last-synced line and the page information. */
export function formatInfoUpdated(t: number, now: number): string {
  const d = Math.max(0, now - t);
  if (d < 60_000) return "just now";
  if (d < 3_600_000) {
    const minutes = Math.floor(d / 60_000);
    return `${minutes} minute${minutes === 1 ? "" : "s"} ago`;
  }
  if (d < 86_400_000) {
    const hours = Math.floor(d / 3_600_000);
    return `${hours} hour${hours === 1 ? "" : "s"} ago`;
  }
  const day = (ms: number) => {
    const date = new Date(ms);
    return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000;
  };
  const days = day(now) - day(t);
  if (days <= 1) return "Yesterday";
  if (days < 7) return `${days} days ago`;
  const then = new Date(t);
  const sameYear = then.getFullYear() === new Date(now).getFullYear();
  return then.toLocaleDateString(undefined, { month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) });
}

export const formatInfoCreated = (t: number): string =>
  new Date(t).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
