import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is served from the app scheme under a policy of `script-src 'self'`: no inline
// scripts, no data: URLs for fonts or pictures, so every asset stays a file of its own.
export default defineConfig({
  plugins: [react()],
  base: "/",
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
