// A test that runs out of time says which of the driver's steps held it: the time-out's own error
// names only the test.
import { beforeEach } from "vitest";
import { newTest, openAt } from "./steps";

beforeEach(({ signal, task }) => {
  newTest();
  signal.addEventListener("abort", () => {
    const open = openAt(Date.now());
    console.error(`Still running when "${task.name}" ran out of time: ${open.length ? open.join(" › ") : "no driver step (the test's own code)"}`);
  });
});
