import { defineConfig } from "vitest/config";

// The pages' cloud client against the real velmora-cloud on loopback (build it first).
export default defineConfig({
  test: {
    include: ["tests/cloud-client/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 120000,
  },
});
