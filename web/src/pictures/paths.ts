// Names of sealed pictures, shared by the node's attributes and the picture cache below them.

const HASH = /^[0-9a-f]{64}$/;

/** A sealed file of a page's attachments folder: "attachments", a page id, a file name. */
export function isPicturePath(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const parts = value.split("/");
  return parts.length === 3 && parts[0] === "attachments" && /^[A-Za-z0-9_-]+$/.test(parts[1]!) && /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(parts[2]!);
}

export const hashOrNull = (value: unknown): string | null => (typeof value === "string" && HASH.test(value) ? value : null);
