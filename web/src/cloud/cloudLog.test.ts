import { describe, expect, it } from "vitest";
import * as Y from "yjs";
import { reconcileUpdate } from "./cloudLog";

describe("reconcileUpdate", () => {
  it("uploads only what the cloud lacks, and the whole page when the cloud has nothing", () => {
    const doc = new Y.Doc();
    doc.getText("t").insert(0, "cloud");
    const cloud = Y.encodeStateAsUpdate(doc);
    doc.getText("t").insert(5, " and local");
    const local = Y.encodeStateAsUpdate(doc);

    const lacking = reconcileUpdate(local, cloud);
    const rebuilt = new Y.Doc();
    Y.applyUpdate(rebuilt, cloud);
    Y.applyUpdate(rebuilt, lacking);
    expect(rebuilt.getText("t").toString()).toBe("cloud and local");
    expect(lacking.length).toBeLessThan(local.length);
    expect(reconcileUpdate(local, null)).toBe(local);
    expect(reconcileUpdate(cloud, cloud).length).toBeGreaterThan(0);
  });
});
