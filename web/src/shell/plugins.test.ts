import { afterEach, describe, expect, it } from "vitest";
import { invokePlugin, PLUGIN_BASE, setPluginTransport } from "./plugins";
import { nuvelGlobals } from "./globals";

afterEach(() => {
  setPluginTransport(null);
  delete nuvelGlobals().__NUVEL_IPC__;
});

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

describe("invokePlugin", () => {
  it("posts JSON with the invoke key to the plugin path and answers the parsed reply", async () => {
    Object.defineProperty(nuvelGlobals(), "__NUVEL_IPC__", { value: { key: "k1" }, configurable: true });
    const seen: { url: string; headers: Headers; body: string }[] = [];
    setPluginTransport(async (url, init) => {
      seen.push({ url, headers: new Headers(init.headers), body: String(init.body) });
      return json({ version: "1.35.0", manifest: { mandatory: true } });
    });
    await expect(invokePlugin("updater.check")).resolves.toEqual({ version: "1.35.0", manifest: { mandatory: true } });
    expect(seen[0]!.url).toBe(`${PLUGIN_BASE}updater.check`);
    expect(seen[0]!.headers.get("x-nuvel-invoke-key")).toBe("k1");
    expect(seen[0]!.body).toBe("{}");
  });

  it.each([
    ["an error text", json("no update downloaded", 400), "no update downloaded"],
    ["a refusal without text", new Response("", { status: 403 }), "updater.install: the shell refused the call (status 403)"],
    ["invalid JSON", new Response("{", { status: 200 }), "updater.install: the shell answered with invalid JSON"],
  ])("rejects with a text for %s", async (_name, response, text) => {
    setPluginTransport(async () => response);
    await expect(invokePlugin("updater.install")).rejects.toBe(text);
  });

  it("rejects clearly outside the app", async () => {
    await expect(invokePlugin("app.version")).rejects.toMatch(/app.version: the shell is not available/);
  });
});
