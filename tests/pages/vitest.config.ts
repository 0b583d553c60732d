import { defineConfig } from "vitest/config";

// Page layout in a real Chromium: the built pages from a static server, and single modules from
// Vite's development server.
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.page.test.ts"],
    environment: "node",
    globalSetup: ["tests/pages/servers.ts"],
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 120000,
  },
});
