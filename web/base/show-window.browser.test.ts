import { expect, it, vi } from "vitest";
import { showWhenDrawn } from "./show-window";

// No bootstrap here: the page runs in a plain browser.
it("asks nothing of a native side that is not there", async () => {
  const fetch = vi.fn();
  vi.stubGlobal("fetch", fetch);
  await showWhenDrawn();
  expect(fetch).not.toHaveBeenCalled();
  vi.unstubAllGlobals();
});
