import { defineConfig } from "vitest/config";

// velmora-cloud over HTTP: the built service on loopback, with its provider and database fixtures.
export default defineConfig({
  test: {
    include: ["tests/cloud/**/*.test.ts"],
    environment: "node",
    testTimeout: 120000,
    hookTimeout: 240000,
  },
});
