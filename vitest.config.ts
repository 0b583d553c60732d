import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts", "framework/page/**/*.test.ts"],
    environment: "happy-dom",
    testTimeout: 20000,
  },
});
