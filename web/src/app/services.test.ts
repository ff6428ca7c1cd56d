import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend } from "../shell/fakeBackend";
import { useGettingStarted } from "../vault/gettingStarted";
import { useWorkspaces } from "../vault/workspaces";
import { backgroundServices } from "./services";

const backend = createFakeBackend();

afterEach(() => {
  backend.uninstall();
  useWorkspaces.setState({ workspaces: [] });
});

describe("the background services", () => {
  it("start the getting-started checklist with whether the store listed workspaces", async () => {
    const written: string[] = [];
    backend
      .handle("meta_get", () => null)
      .handle("meta_set", ({ args }) => void written.push(args!.value as string))
      .install();
    useWorkspaces.setState({ workspaces: [{ id: "01HWS00000000000000000000A", name: "Home", added_at: "", cloudId: null, owner: null }] });
    const start = backgroundServices.find(([name]) => name === "getting-started checklist")![1];
    await start();
    expect(useGettingStarted.getState().checklist?.status).toBe("never");
    await vi.waitFor(() => expect(JSON.parse(written[0] ?? "null")).toMatchObject({ status: "never" }));
  });
});
