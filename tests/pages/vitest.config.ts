import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Page layout in a real Chromium: the built pages from a static server, and single modules from
// Vite's development server. Two files run side by side where the machine has the processors for
// it: each file starts its own browser, and the pages spend most of their time waiting.
const workers = availableParallelism() >= 6 ? 2 : 1;
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.page.test.ts"],
    environment: "node",
    globalSetup: ["tests/pages/servers.ts"],
    fileParallelism: workers > 1,
    maxWorkers: workers,
    // Limits, not measurements: a busy machine's first import of a module through Vite's
    // development server can take a minute on its own.
    testTimeout: 180000,
    hookTimeout: 240000,
  },
});
