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

// Each Phosphor icon carries six drawn weights; the page draws four (fill, bold, regular, duotone:
// the UI's and the page symbols' choices), so thin and light are left out of the bundle. A file
// not shaped as expected is left whole.
const UNUSED_ICON_WEIGHTS = ["thin", "light"];
const DRAWN_ICON_WEIGHTS = ["bold", "duotone", "fill", "regular"];
export function dropIconWeights(code: string): string {
  let out = code;
  for (const weight of UNUSED_ICON_WEIGHTS) {
    const start = out.search(new RegExp(`\\[\\s*"${weight}",`));
    if (start < 0) return code;
    let depth = 0;
    let end = start;
    for (; end < out.length; end++) {
      if (out[end] === "[" || out[end] === "(" || out[end] === "{") depth++;
      else if (out[end] === "]" || out[end] === ")" || out[end] === "}") depth--;
      if (depth === 0) break;
    }
    const after = out.slice(end + 1).match(/^\s*,?/)![0].length;
    out = out.slice(0, start) + out.slice(end + 1 + after);
  }
  const left = [...out.matchAll(/\[\s*"(\w+)",/g)].map((match) => match[1]).sort();
  return left.join() === DRAWN_ICON_WEIGHTS.join() ? out : code;
}

function iconWeights(): Plugin {
  return {
    name: "nuvel-icon-weights",
    enforce: "pre",
    transform: (code, id) => (/@phosphor-icons\/react\/dist\/defs\/[^/]+\.es\.js$/.test(id) ? dropIconWeights(code) : null),
  };
}

// A worker has no document to put styles in: those imported along with the editor's modules are
// left out of worker bundles, which only read the schema.
function noStylesInWorkers(): Plugin {
  const EMPTY = "\0nuvel-no-styles";
  return {
    name: "nuvel-no-styles-in-workers",
    enforce: "pre",
    resolveId: (id) => (/\.css(\?|$)/.test(id) ? EMPTY : null),
    load: (id) => (id === EMPTY ? "export {};" : null),
  };
}

// The page is served from the app scheme under a policy of `script-src 'self'`: no inline
// scripts, no data: URLs for fonts or pictures, so every asset stays a file of its own.
export default defineConfig({
  plugins: [react(), emojiFiles(), iconWeights()],
  base: "/",
  worker: { plugins: () => [noStylesInWorkers()] },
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
    // Each file still gets fresh modules, in a context of its own inside a long-lived worker: starting a
    // worker per file and loading the editor, Yjs and React into it again was two thirds of the suite's
    // processor time.
    pool: "vmThreads",
    // A few suites build whole editors and stores; a busy two-core machine must not fail them on time alone.
    testTimeout: 15000,
  },
});
