import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type CloudStorageUsage, FIGURES_READ_EVERY_MS, heldRetryMs, notePlanFigures, registerHeldRetry, resetPlanForTests, setHeld, setUsageReader, useCloudFull } from "./plan";

const usage = (totalBytes: number, quotaBytes: number): CloudStorageUsage => ({ documentBytes: totalBytes, versionBytes: 0, objectBytes: 0, totalBytes, quotaBytes, unlimited: false });

describe("held changes", () => {
  let record: CloudStorageUsage;
  const retry = vi.fn();

  beforeEach(() => {
    vi.useFakeTimers();
    resetPlanForTests();
    retry.mockReset();
    record = usage(100, 100);
    setUsageReader(async () => record);
    registerHeldRetry("log", retry);
  });
  afterEach(() => {
    resetPlanForTests();
    vi.useRealTimers();
  });

  it("are tried again on a widening wait that stops growing, and no more once nothing is held", async () => {
    expect([1, 2, 3, 4, 5, 6, 20].map(heldRetryMs)).toEqual([5_000, 10_000, 20_000, 40_000, 60_000, 60_000, 60_000]);
    setHeld("log", 2);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(retry).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(retry).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000 + 20_000 + 40_000 + 60_000 * 3);
    expect(retry).toHaveBeenCalledTimes(7);
    setHeld("log", 0);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(retry).toHaveBeenCalledTimes(7);
  });

  it("are tried again at once when the plan's figures move and leave room, and not when they leave none", async () => {
    setHeld("log", 1);
    await vi.waitFor(() => expect(useCloudFull.getState().usage).toEqual(record));
    // The doorbell, a catch-up and a plan read all land here.
    record = usage(100, 100_000);
    notePlanFigures();
    await vi.advanceTimersByTimeAsync(0);
    expect(retry).toHaveBeenCalledTimes(1);
    // A second notice moments later is left to the next one; figures that leave no room retry nothing.
    record = usage(100_000, 100_000);
    notePlanFigures();
    await vi.advanceTimersByTimeAsync(0);
    expect(useCloudFull.getState().usage?.quotaBytes).toBe(100_000);
    expect(useCloudFull.getState().usage?.totalBytes).toBe(100);
    await vi.advanceTimersByTimeAsync(FIGURES_READ_EVERY_MS);
    notePlanFigures();
    await vi.advanceTimersByTimeAsync(0);
    expect(useCloudFull.getState().usage?.totalBytes).toBe(100_000);
    expect(retry).toHaveBeenCalledTimes(2); // the back-off's own try at 5 s, not the full record
  });
});
