import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// The real program under a display. Files run side by side as the machine's processors allow
// (one per three, rounded, at least two where there are two processors, at most four;
// VELMORA_E2E_WORKERS sets it), each on a display of its own; with one at a time they share the
// display the test command starts. A file spends most of its time waiting on the program, about
// half a processor on average: on two processors one file at a time left one idle for 25 minutes.
const processors = availableParallelism();
const workers = Math.max(1, Number(process.env.VELMORA_E2E_WORKERS) || Math.min(4, Math.max(Math.min(processors, 2), Math.round(processors / 3))));
if (workers > 1) process.env.VELMORA_E2E_OWN_DISPLAY = "1";

export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.e2e.test.ts"],
    environment: "node",
    fileParallelism: workers > 1,
    maxWorkers: workers,
    setupFiles: ["tests/e2e/support/own-display.ts", "tests/e2e/support/time-out-steps.ts"],
    testTimeout: 180000,
    hookTimeout: 180000,
  },
});
