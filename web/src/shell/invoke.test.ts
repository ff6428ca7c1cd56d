import { afterEach, describe, expect, it } from "vitest";
import { createFakeBackend, FakeRefusal } from "./fakeBackend";
import { invoke, setTransport } from "./invoke";
import { listen } from "./events";
import { nattUrl } from "./natt";
import { nuvelGlobals } from "./globals";

afterEach(() => {
  setTransport(null);
  delete nuvelGlobals().__NUVEL_IPC__;
  delete nuvelGlobals().__NUVEL_IDENTITY__;
});

describe("invoke", () => {
  it("sends JSON arguments with the key and answers parsed JSON", async () => {
    const backend = createFakeBackend().install();
    backend.handle("meta_get", ({ args }) => `value of ${String(args?.key)}`);
    await expect(invoke("meta_get", { key: "a" })).resolves.toBe("value of a");
    expect(backend.calls[0]).toMatchObject({ command: "meta_get", args: { key: "a" }, body: null });
    expect(backend.calls[0]?.headers["content-type"]).toBe("application/json");
  });

  it("sends an empty object when there are no arguments, and null answers stay null", async () => {
    const backend = createFakeBackend().install();
    backend.handle("quit_page_ready", () => null);
    await expect(invoke("quit_page_ready")).resolves.toBeNull();
    expect(backend.calls[0]?.args).toEqual({});
  });

  it("sends exactly the bytes of a raw body, with its headers", async () => {
    const backend = createFakeBackend().install();
    backend.handle("write_attachment_bytes", ({ body, headers }) => `${body?.length}:${headers["x-nuvel-path"]}`);
    const whole = new Uint8Array([9, 1, 2, 3, 9]);
    const view = whole.subarray(1, 4);
    await expect(
      invoke("write_attachment_bytes", view, { headers: { "X-Nuvel-Path": "a%20b.png" } }),
    ).resolves.toBe("3:a%20b.png");
    expect([...(backend.calls[0]?.body ?? [])]).toEqual([1, 2, 3]);
    expect(backend.calls[0]?.headers["content-type"]).toBe("application/octet-stream");
  });

  it("answers a byte reply with an ArrayBuffer", async () => {
    createFakeBackend().install().handle("read_bytes", () => new Uint8Array([5, 6]));
    const reply = await invoke<ArrayBuffer>("read_bytes");
    expect(reply).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(reply)]).toEqual([5, 6]);
  });

  it.each([
    ["an unknown command", "nope", "unknown command nope"],
    ["a refused call", "refused", "not allowed"],
    ["a failing command", "fails", "disk full"],
  ])("rejects with the back end's text for %s", async (_case, command, text) => {
    createFakeBackend()
      .install()
      .handle("refused", () => new FakeRefusal("not allowed", 403))
      .handle("fails", () => {
        throw "disk full";
      });
    await expect(invoke(command)).rejects.toBe(text);
  });

  it("is refused without the right key", async () => {
    const backend = createFakeBackend("right").install();
    Object.defineProperty(nuvelGlobals(), "__NUVEL_IPC__", { value: { key: "wrong" }, configurable: true });
    backend.handle("x", () => 1);
    await expect(invoke("x")).rejects.toMatch(/invoke key/);
    expect(backend.calls).toHaveLength(0);
  });

  it("rejects clearly outside the app", async () => {
    await expect(invoke("platform_info")).rejects.toMatch(/platform_info: the back end is not available/);
  });

  it("refuses headers that are not call headers", async () => {
    createFakeBackend().install();
    await expect(invoke("x", {}, { headers: { "x-nuvel-invoke-key": "k" } })).rejects.toThrow(TypeError);
    await expect(invoke("x", {}, { headers: { authorization: "k" } })).rejects.toThrow(TypeError);
  });
});

describe("events", () => {
  it("delivers back-end events to listeners until they unlisten", () => {
    const seen: unknown[] = [];
    const unlisten = listen("open-files", (payload) => seen.push(payload));
    nuvelGlobals().__nuvelEmit?.("open-files", ["/a.md"]);
    nuvelGlobals().__nuvelEmit?.("other", 1);
    unlisten();
    nuvelGlobals().__nuvelEmit?.("open-files", ["/b.md"]);
    expect(seen).toEqual([["/a.md"]]);
  });

  it("keeps delivering when one handler throws", () => {
    const seen: string[] = [];
    const quiet = console.error;
    console.error = () => {};
    const a = listen("e", () => {
      throw new Error("boom");
    });
    const b = listen("e", () => seen.push("b"));
    nuvelGlobals().__nuvelEmit?.("e", null);
    console.error = quiet;
    a();
    b();
    expect(seen).toEqual(["b"]);
  });
});

describe("nattUrl", () => {
  it.each([
    ["/home/a/pic.png", "natt://localhost/%2Fhome%2Fa%2Fpic.png"],
    ["/tmp/a b#?.jpg", "natt://localhost/%2Ftmp%2Fa%20b%23%3F.jpg"],
    ["/data/سلام.webp", "natt://localhost/%2Fdata%2F%D8%B3%D9%84%D8%A7%D9%85.webp"],
  ])("%s", (path, url) => expect(nattUrl(path)).toBe(url));
});
