import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";

// The product's web domain comes from the same configuration the native build compiles in;
// VITE_NUVEL_WEB_DOMAIN or NUVEL_WEB_DOMAIN overrides it for one build.
function webDomain(): string {
  const override = process.env.VITE_NUVEL_WEB_DOMAIN ?? process.env.NUVEL_WEB_DOMAIN;
  if (override !== undefined) return override;
  const config = JSON.parse(readFileSync(new URL("../config/app.json", import.meta.url), "utf8")) as { identity?: { web_domain?: unknown } };
  const domain = config.identity?.web_domain;
  return typeof domain === "string" ? domain : "";
}

// The page is served from the app scheme under a policy of `script-src 'self'`: no inline
// scripts, no data: URLs for fonts or pictures, so every asset stays a file of its own.
export default defineConfig({
  plugins: [react()],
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
  },
});
