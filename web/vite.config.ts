import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { readdirSync, readFileSync } from "node:fs";
import type { Plugin } from "vite";

// The product's web domain comes from the same configuration the native build compiles in;
// VITE_NUVEL_WEB_DOMAIN or NUVEL_WEB_DOMAIN overrides it for one build.
function webDomain(): string {
  const override = process.env.VITE_NUVEL_WEB_DOMAIN ?? process.env.NUVEL_WEB_DOMAIN;
  if (override !== undefined) return override;
  const config = JSON.parse(readFileSync(new URL("../config/app.json", import.meta.url), "utf8")) as { identity?: { web_domain?: unknown } };
  const domain = config.identity?.web_domain;
  return typeof domain === "string" ? domain : "";
}

// The emoji artwork is a folder of its own, each file named by its key, so the page carries only the
// list of keys ("virtual:emoji-keys", one string) instead of a table of thousands of file names.
function emojiFiles(): Plugin {
  const dir = new URL("./node_modules/@discordapp/twemoji/dist/svg/", import.meta.url);
  const ID = "virtual:emoji-keys";
  const names = () => readdirSync(dir).filter((name) => name.endsWith(".svg")).sort();
  return {
    name: "nuvel-emoji-files",
    resolveId: (id) => (id === ID ? "\0" + ID : null),
    load(id) {
      if (id !== "\0" + ID) return null;
      return `export default ${JSON.stringify(names().map((name) => name.slice(0, -".svg".length)).join(" "))};`;
    },
    generateBundle() {
      for (const name of names()) this.emitFile({ type: "asset", fileName: `emoji/${name}`, source: readFileSync(new URL(name, dir)) });
    },
    configureServer(server) {
      server.middlewares.use("/emoji/", (request, response, next) => {
        const name = (request.url ?? "").replace(/^\//, "").split("?")[0];
        if (!/^[0-9a-f-]+\.svg$/.test(name)) return next();
        response.setHeader("Content-Type", "image/svg+xml");
        response.end(readFileSync(new URL(name, dir)));
      });
    },
  };
}

// The page is served from the app scheme under a policy of `script-src 'self'`: no inline
// scripts, no data: URLs for fonts or pictures, so every asset stays a file of its own.
export default defineConfig({
  plugins: [react(), emojiFiles()],
  base: "/",
  define: { "import.meta.env.VITE_NUVEL_WEB_DOMAIN": JSON.stringify(webDomain()) },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    // A few suites build whole editors and stores; a busy two-core machine must not fail them on time alone.
    testTimeout: 15000,
  },
});
