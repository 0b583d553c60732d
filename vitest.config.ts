import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts", "framework/page/**/*.test.ts"],
    environment: "happy-dom",
    // A limit, not a measurement: tests that run the real sidecar take long on a busy machine.
    testTimeout: 120000,
  },
});
