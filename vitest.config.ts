import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts", "framework/page/**/*.test.ts"],
    // Files that need a page (elements, storage, the document) say so with a
    // "@vitest-environment happy-dom" comment: setting up a page for each file took
    // about a second of a processor, a third of the whole step's work.
    environment: "node",
    // A limit, not a measurement: tests that run the real sidecar take long on a busy machine.
    testTimeout: 120000,
  },
});
