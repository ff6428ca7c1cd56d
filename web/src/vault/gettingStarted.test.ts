import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  armForFirstWorkspace,
  finish,
  hide,
  initOnLaunch,
  noteGettingStartedStep,
  offersChecklist,
  onEmptyLastLineRequest,
  parseChecklist,
  pressStep,
  resetGettingStartedForTests,
  setGettingStartedDeps,
  show,
  useGettingStarted,
  type Checklist,
} from "./gettingStarted";

let stored: string | null;
let signedIn: boolean;
const toast = vi.fn();

beforeEach(() => {
  stored = null;
  signedIn = false;
  toast.mockReset();
  resetGettingStartedForTests();
  setGettingStartedDeps({
    read: async () => stored,
    write: async (text) => {
      stored = text;
    },
    signedIn: () => signedIn,
    toast,
  });
});
afterEach(() => {
  setGettingStartedDeps(null);
  vi.useRealTimers();
});

const checklist = () => useGettingStarted.getState().checklist!;
const saved = () => parseChecklist(stored);

describe("parseChecklist", () => {
  it.each<[string | null, Checklist | null]>([
    [null, null],
    ["not json", null],
    ['{"status":"paused","steps":{}}', null],
    ['{"status":"active","steps":{"createDoc":true,"slash":"yes","bogus":true},"folded":1}', { status: "active", steps: { createDoc: true }, folded: false }],
    ['{"status":"hidden","folded":true}', { status: "hidden", steps: {}, folded: true }],
  ])("%s", (text, expected) => {
    expect(parseChecklist(text)).toEqual(expected);
  });
});

describe("the checklist's life", () => {
  it("a user who had workspaces is never armed, not even by a later first workspace", async () => {
    await initOnLaunch({ hadWorkspaces: true });
    expect(saved()?.status).toBe("never");
    expect(await armForFirstWorkspace()).toBe(false);
    noteGettingStartedStep("createDoc");
    expect(checklist()).toEqual({ status: "never", steps: {}, folded: false });
  });

  it("steps before arming do not tick; hidden steps do; a signed-in user gets sync at arming", async () => {
    await initOnLaunch({ hadWorkspaces: false });
    noteGettingStartedStep("createDoc");
    expect(checklist().steps).toEqual({});
    signedIn = true;
    expect(await armForFirstWorkspace()).toBe(true);
    expect(checklist()).toEqual({ status: "active", steps: { sync: true }, folded: false });
    hide();
    expect(toast).toHaveBeenCalledTimes(1);
    noteGettingStartedStep("import");
    expect(saved()).toEqual({ status: "hidden", steps: { sync: true, import: true }, folded: false });
    expect(offersChecklist(checklist())).toBe(true);
    show();
    expect(checklist().status).toBe("active");
    finish();
    expect(saved()?.status).toBe("done");
    expect(offersChecklist(checklist())).toBe(false);
  });

  it("a saved checklist with an unknown status is replaced", async () => {
    stored = '{"status":"weird","steps":{}}';
    await initOnLaunch({ hadWorkspaces: false });
    expect(saved()).toEqual({ status: "eligible", steps: {}, folded: false });
  });

  it("repeated launches share the first run", async () => {
    await Promise.all([initOnLaunch({ hadWorkspaces: false }), initOnLaunch({ hadWorkspaces: true })]);
    expect(checklist().status).toBe("eligible");
  });

  it("the help menu stops offering the checklist once every step is done", () => {
    const hidden: Checklist = { status: "hidden", steps: { createDoc: true, addInside: true, slash: true, import: true }, folded: false };
    expect(offersChecklist(hidden)).toBe(true);
    expect(offersChecklist({ ...hidden, steps: { ...hidden.steps, sync: true } })).toBe(false);
  });
});

describe("pressing a step", () => {
  const page = (openId: string | null) => ({ openId, revealOpen: vi.fn() });

  it("points at the control for 2.5 seconds", () => {
    vi.useFakeTimers();
    pressStep("import", page(null));
    expect(useGettingStarted.getState().point).toBe("import");
    vi.advanceTimersByTime(2499);
    pressStep("sync", page(null));
    vi.advanceTimersByTime(2499);
    expect(useGettingStarted.getState().point).toBe("account");
    vi.advanceTimersByTime(1);
    expect(useGettingStarted.getState().point).toBeNull();
  });

  it("adding inside reveals the open page, or points at New doc without one", () => {
    const open = page("P");
    pressStep("addInside", open);
    expect(open.revealOpen).toHaveBeenCalled();
    expect(useGettingStarted.getState().point).toBe("add-inside");
    pressStep("addInside", page(null));
    expect(useGettingStarted.getState().point).toBe("new-doc");
  });

  it("the slash step puts the caret on an empty last line when the editor can", () => {
    pressStep("slash", page("P"));
    expect(useGettingStarted.getState().point).toBe("new-doc");
    const off = onEmptyLastLineRequest(() => true);
    useGettingStarted.setState({ point: null });
    pressStep("slash", page("P"));
    expect(useGettingStarted.getState().point).toBeNull();
    off();
  });
});
