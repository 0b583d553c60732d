import { defineConfig } from "vitest/config";

// Page layout in a real Chromium: the built pages from a static server, and single modules from
// Vite's development server.
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.page.test.ts"],
    environment: "node",
    globalSetup: ["tests/pages/servers.ts"],
    fileParallelism: false,
    // Limits, not measurements: a busy machine's first import of a module through Vite's
    // development server can take a minute on its own.
    testTimeout: 180000,
    hookTimeout: 240000,
  },
});
