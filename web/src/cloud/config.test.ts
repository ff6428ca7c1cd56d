import { afterEach, describe, expect, it, vi } from "vitest";
import { cloudConfig, setCloudConfigForTests } from "./config";

type Globals = { __NUVEL_CLOUD__?: unknown; __NUVEL_IDENTITY__?: unknown };
const globals = globalThis as Globals;

afterEach(() => {
  delete globals.__NUVEL_CLOUD__;
  delete globals.__NUVEL_IDENTITY__;
  setCloudConfigForTests(null);
  vi.restoreAllMocks();
});

describe("the cloud configuration of one run", () => {
  it.each([
    ["a test program", "test", { url: "http://127.0.0.1:4000", key: "k" }, { url: "http://127.0.0.1:4000", key: "k", configured: true }],
    ["a release program", "release", { url: " https://c.example.test ", key: "k" }, { url: "https://c.example.test", key: "k", configured: true }],
    ["no cloud given", "test", undefined, { url: "", key: "", configured: false }],
    ["an address without a key", "test", { url: "https://c.example.test", key: "" }, { configured: false }],
    ["fields that are not text", "test", { url: 5, key: null }, { url: "", key: "", configured: false }],
  ])("%s", (_name, identity, cloud, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    globals.__NUVEL_IDENTITY__ = identity;
    if (cloud !== undefined) globals.__NUVEL_CLOUD__ = cloud;
    setCloudConfigForTests(null);
    expect(cloudConfig()).toMatchObject({ ...expected, mismatch: false });
  });
});
