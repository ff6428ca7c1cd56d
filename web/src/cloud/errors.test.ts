import { describe, expect, it } from "vitest";
import {
  classify,
  isDeletedPermanently,
  isWorkspaceDeleted,
  limitRefusal,
  limitWaitMs,
  planRefusal,
  readAllRows,
  SyncError,
  PAGE_ROWS,
} from "./errors";

describe("classify", () => {
  it.each([
    ["foreign key with 409", new SyncError("x", 409, "23503"), "transient"],
    ["401", new SyncError("x", 401), "permanent"],
    ["403", new SyncError("x", 403, "42501"), "permanent"],
    ["408", new SyncError("x", 408), "transient"],
    ["429", new SyncError("x", 429), "transient"],
    ["499", new SyncError("x", 499), "permanent"],
    ["500", new SyncError("x", 500), "transient"],
    ["503", new SyncError("x", 503), "transient"],
    ["never reached", new SyncError("x", 0), "transient"],
    ["thrown error without status", new TypeError("Failed to fetch"), "transient"],
    ["nothing", undefined, "transient"],
    ["library error with status", { message: "bad", status: 400, code: "P0001" }, "permanent"],
  ])("%s", (_name, error, verdict) => {
    expect(classify(error)).toBe(verdict);
  });
});

describe("refusal words", () => {
  it.each([
    ["document_purged: gone", { deleted: true, workspace: false, limit: undefined, plan: undefined }],
    ["document_removed", { deleted: true, workspace: false, limit: undefined, plan: undefined }],
    ["workspace_deleted x", { deleted: false, workspace: true, limit: undefined, plan: undefined }],
    ["nuvel_account_full and more", { deleted: false, workspace: false, limit: "full", plan: undefined }],
    ["nuvel_write_limit", { deleted: false, workspace: false, limit: "limit", plan: undefined }],
    ["nuvel_too_large", { deleted: false, workspace: false, limit: "too_large", plan: undefined }],
    ["nuvel_doc_limit", { deleted: false, workspace: false, limit: undefined, plan: "docs" }],
    ["nuvel_picture_limit", { deleted: false, workspace: false, limit: undefined, plan: "pictures" }],
    ["nuvel_workspace_limit", { deleted: false, workspace: false, limit: undefined, plan: "workspaces" }],
    ["error: nuvel_account_full", { deleted: false, workspace: false, limit: undefined, plan: undefined }],
  ])("%s", (message, expected) => {
    const error = new SyncError(message, 400, "P0001");
    expect({
      deleted: isDeletedPermanently(error),
      workspace: isWorkspaceDeleted(error),
      limit: limitRefusal(error),
      plan: planRefusal(error),
    }).toEqual(expected);
  });

  it("answers nothing for an error without a text message", () => {
    expect([isDeletedPermanently({ message: 3 }), limitRefusal(null), planRefusal("nuvel_doc_limit")]).toEqual([
      false,
      undefined,
      undefined,
    ]);
  });
});

describe("limitWaitMs", () => {
  it.each([
    [0, 15_000],
    [-3, 15_000],
    [1, 30_000],
    [5, 480_000],
    [6, 900_000],
    [20, 900_000],
  ])("attempt %i waits from %i ms plus up to a quarter", (attempt, base) => {
    expect(limitWaitMs(attempt, () => 0)).toBe(base);
    expect(limitWaitMs(attempt, () => 0.999999)).toBeLessThan(base * 1.25);
  });
});

describe("readAllRows", () => {
  const table = (count: number) =>
    Array.from({ length: count }, (_, index) => ({ id: String(index).padStart(6, "0") }));
  const reader = (rows: { id: string }[], failOn?: number) => {
    const calls: (string | undefined)[] = [];
    const read = async (after: string | undefined) => {
      calls.push(after);
      if (failOn === calls.length) return { data: null, error: { message: "boom" }, status: 500 };
      const start = after === undefined ? 0 : rows.findIndex((row) => row.id > after);
      return { data: start < 0 ? [] : rows.slice(start, start + PAGE_ROWS), error: null, status: 200 };
    };
    return { read, calls };
  };

  it.each([
    [999, 1],
    [1000, 2],
    [2500, 3],
  ])("reads %i rows in %i requests", async (count, requests) => {
    const { read, calls } = reader(table(count));
    const answer = await readAllRows(read);
    expect(answer.data).toHaveLength(count);
    expect(calls).toHaveLength(requests);
    if (requests > 1) expect(calls[1]).toBe("000999");
  });

  it("discards earlier pages when a later one fails", async () => {
    const { read } = reader(table(2500), 3);
    expect(await readAllRows(read)).toEqual({ data: null, error: { message: "boom" }, status: 500 });
  });
});
