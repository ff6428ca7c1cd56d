// The one error of a cloud call and the questions every track asks of it. Refusals are judged
// only by the word a message begins with; statuses and codes by `classify`.

export class SyncError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code?: string,
  ) {
    super(message);
    this.name = "SyncError";
  }
}

export type Verdict = "transient" | "permanent";
export type LimitRefusal = "full" | "limit" | "too_large";
export type PlanRefusal = "docs" | "pictures" | "workspaces";

export const LIMIT_WAIT_BASE_MS = 15_000;
export const LIMIT_WAIT_CAP_MS = 900_000;
export const PAGE_ROWS = 1000;

const LIMIT_WORDS: [string, LimitRefusal][] = [
  ["nuvel_account_full", "full"],
  ["nuvel_write_limit", "limit"],
  ["nuvel_too_large", "too_large"],
];
const PLAN_WORDS: [string, PlanRefusal][] = [
  ["nuvel_doc_limit", "docs"],
  ["nuvel_picture_limit", "pictures"],
  ["nuvel_workspace_limit", "workspaces"],
];

interface ErrorLike {
  status?: unknown;
  code?: unknown;
  message?: unknown;
}

function fields(error: unknown): ErrorLike {
  return typeof error === "object" && error !== null ? (error as ErrorLike) : {};
}

function messageOf(error: unknown): string | null {
  const message = fields(error).message;
  return typeof message === "string" ? message : null;
}

/** Whether an error is worth trying again later. */
export function classify(error: unknown): Verdict {
  const { status, code } = fields(error);
  if (code === "23503") return "transient";
  if (typeof status === "number") {
    return status === 0 || status === 408 || status === 429 || status >= 500 ? "transient" : "permanent";
  }
  return "transient";
}

export function isTransientStatus(status: number): boolean {
  return status === 0 || status === 408 || status === 429 || status >= 500;
}

function startsWithAny<T>(error: unknown, words: [string, T][]): T | undefined {
  const message = messageOf(error);
  if (message === null) return undefined;
  return words.find(([word]) => message.startsWith(word))?.[1];
}

export function isDeletedPermanently(error: unknown): boolean {
  const message = messageOf(error);
  return message !== null && (message.startsWith("document_purged") || message.startsWith("document_removed"));
}

export function isWorkspaceDeleted(error: unknown): boolean {
  return messageOf(error)?.startsWith("workspace_deleted") ?? false;
}

export const limitRefusal = (error: unknown): LimitRefusal | undefined => startsWithAny(error, LIMIT_WORDS);
export const planRefusal = (error: unknown): PlanRefusal | undefined => startsWithAny(error, PLAN_WORDS);

/** The wait after the attempt-th write-limit refusal in a row: 15 s doubling to 15 min, plus up to a quarter. */
export function limitWaitMs(attempt: number, random: () => number = Math.random): number {
  const wait = Math.min(LIMIT_WAIT_CAP_MS, LIMIT_WAIT_BASE_MS * 2 ** Math.max(0, attempt));
  return wait + random() * wait * 0.25;
}

/** One page of a keyset-paged read, as the client library answers it. */
export interface PageAnswer<Row> {
  data: Row[] | null;
  error: unknown;
  status: number;
}

export interface AllRows<Row> {
  data: Row[] | null;
  error: unknown;
  status: number;
}

/** Reads a whole table by id pages; the first failing page discards everything read before it. */
export async function readAllRows<Row extends { id: string }>(
  readPage: (after: string | undefined) => PromiseLike<PageAnswer<Row>>,
): Promise<AllRows<Row>> {
  const rows: Row[] = [];
  let after: string | undefined;
  let status = 200;
  for (;;) {
    const page = await readPage(after);
    if (page.error) return { data: null, error: page.error, status: page.status };
    status = page.status;
    const data = page.data ?? [];
    rows.push(...data);
    if (data.length < PAGE_ROWS) return { data: rows, error: null, status };
    after = data[data.length - 1]!.id;
  }
}

/** A `SyncError` from the client library's error of a call and its status. */
export function syncErrorOf(error: { message?: unknown; code?: unknown } | null | undefined, status: number): SyncError {
  const message = typeof error?.message === "string" ? error.message : String(error ?? "unknown error");
  const code = typeof error?.code === "string" && error.code !== "" ? error.code : undefined;
  return new SyncError(message, status, code);
}
