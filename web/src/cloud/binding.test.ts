import { afterEach, describe, expect, it } from "vitest";
import { answerWorkspaceChoice, askWorkspaceChoice, candidateLine, choiceBody, isHeldFromCloud, placeWorkspaces, resetBindingForTests, setAwaitingChoice, type Candidate } from "./binding";
import { usePlanDialogs } from "./planGuards";
import { parsePlanUsage, type PlanUsage } from "./planUsage";

const usage = (fields: Record<string, unknown> = {}): PlanUsage =>
  parsePlanUsage({ workspaces: 0, docs: 0, docs_in_trash: 0, picture_bytes: 0, max_workspaces: 2, max_docs: 100, max_picture_bytes: 200_000_000, ...fields })!;
const ws = (id: string, lastEdit: number, fields: Partial<Candidate> = {}): Candidate => ({ id, name: id.toUpperCase(), docs: 10, pictureBytes: 0, lastEdit, active: false, ...fields });

afterEach(() => resetBindingForTests());

describe("placing workspaces", () => {
  it("syncs the two most recently edited of three and says why the third does not fit", () => {
    const all = [ws("a", 1), ws("b", 3), ws("c", 2)];
    const { sync, keep } = placeWorkspaces(usage(), all);
    expect(sync.map((one) => one.id)).toEqual(["b", "c"]);
    expect(keep.map((one) => one.id)).toEqual(["a"]);
    expect(candidateLine(usage(), sync, all[0])).toEqual({ text: "No workspace left: your account would have 3 of 2.", disabled: true });
    expect(candidateLine(usage(), sync, all[1])).toEqual({ text: "10 docs · no pictures", disabled: false });
  });

  it("checks docs and then pictures, rounding pictures up", () => {
    expect(placeWorkspaces(usage({ docs: 95 }), [ws("a", 1)]).keep).toHaveLength(1);
    const heavy = ws("a", 1, { docs: 1, pictureBytes: 200_000_001 });
    expect(candidateLine(usage(), [], heavy).text).toBe("Too many pictures to fit: your account would have 201 of 200 MB.");
    expect(choiceBody("2 workspaces and 100 docs", ["Home"])).toBe("Your account can sync 2 workspaces and 100 docs. Home is already in Nuvel Cloud.");
  });

  it("holds awaiting workspaces from the cloud and shares one open question", async () => {
    setAwaitingChoice(["a"]);
    expect(isHeldFromCloud("a")).toBe(true);
    const request = { usage: usage(), cloudNames: [], candidates: [], preChecked: [] };
    const first = askWorkspaceChoice(request);
    const second = askWorkspaceChoice({ ...request, preChecked: ["x"] });
    expect(usePlanDialogs.getState().choice?.preChecked).toEqual(["x"]);
    answerWorkspaceChoice(["x"]);
    expect(await first).toEqual(["x"]);
    expect(await second).toEqual(["x"]);
    expect(usePlanDialogs.getState().choice).toBeNull();
  });
});
