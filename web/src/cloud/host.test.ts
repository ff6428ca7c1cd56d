import { afterEach, describe, expect, it } from "vitest";
import { resetVaultForTests, useVault } from "../vault/vault";
import { docNode } from "../tree/testNodes";
import { host, openPage, setSyncHost } from "./host";

afterEach(() => {
  resetVaultForTests();
  setSyncHost(null);
});

describe("the open workspace's pages as the cloud sees them", () => {
  it("follows every change of the page list, though it is made once per list", () => {
    useVault.setState({ activeWorkspaceId: "ws", documents: [docNode("a", null, { title: "First" }), docNode("b", "a")] });
    const pages = host().pagesOfOpen();
    expect(host().pagesOfOpen()).toBe(pages);
    expect(openPage("b")).toMatchObject({ id: "b", parentId: "a" });

    useVault.setState((state) => ({ documents: state.documents.map((doc) => (doc.id === "a" ? { ...doc, title: "Renamed" } : doc)).filter((doc) => doc.id !== "b") }));
    expect(host().pagesOfOpen()).not.toBe(pages);
    expect(openPage("a")?.title).toBe("Renamed");
    expect(openPage("b")).toBeUndefined();
  });

  it("finds a page in the page list of a host that brings its own, not in the store", () => {
    useVault.setState({ activeWorkspaceId: "ws", documents: [docNode("a", null, { title: "In the store" })] });
    setSyncHost({ pagesOfOpen: () => [{ id: "a", parentId: null, title: "The host's", icon: null, iconSymbol: null, order: 1 }] });
    expect(openPage("a")?.title).toBe("The host's");
    setSyncHost({});
    expect(openPage("a")?.title).toBe("In the store");
  });
});
