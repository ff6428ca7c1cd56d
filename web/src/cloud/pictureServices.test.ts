import { afterEach, describe, expect, it } from "vitest";
import { createFakeBackend } from "../shell/fakeBackend";
import { useVault } from "../vault/vault";
import { imageCache, markImageReady } from "../pictures/cache";
import { pictureSurroundings } from "../pictures/attrs";
import { startPictureServices, workspaceIdOfDir } from "./pictureServices";

const WS = "01HWS00000000000000000000A";

describe("the picture services", () => {
  const backend = createFakeBackend().install();
  const stop = startPictureServices();
  afterEach(() => useVault.setState({ activeWorkspaceId: null, workspaceDir: null }));

  it("follow the open workspace and start from a clean picture cache there, with no cloud call while it is off", async () => {
    markImageReady("attachments/P/img-1.png");
    useVault.setState({ activeWorkspaceId: WS, workspaceDir: `/data/workspaces/${WS}` });
    expect(pictureSurroundings().workspaceDir()).toBe(`/data/workspaces/${WS}`);
    expect(imageCache.getState().ready.size).toBe(0);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(backend.calls.map((call) => call.command)).toEqual([]);
  });

  it("are started once", () => {
    expect(startPictureServices()).toBe(stop);
  });

  it.each([
    [`/data/workspaces/${WS}`, WS],
    [`/data/workspaces/${WS}/`, WS],
    ["/data/elsewhere/W1", null],
    ["/data/workspaces/", null],
  ])("find the workspace of the folder %s", (dir, id) => {
    expect(workspaceIdOfDir(dir)).toBe(id);
  });
});
