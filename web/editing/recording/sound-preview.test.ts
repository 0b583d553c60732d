import { describe, expect, it } from "vitest";
import { nextStretch } from "./sound-preview";

describe("planning the stretches of the changed sound", () => {
  it.each([
    ["the first stretch is 2 s", [], 0, 10, true, { from: 0, to: 2 }],
    ["later stretches grow with the lookahead", [{ from: 0, to: 2 }], 0, 10, true, { from: 2, to: 4 }],
    ["up to 20 s", [{ from: 0, to: 25 }], 1, 100, true, { from: 25, to: 45 }],
    ["none once 30 s ahead are rendered while playing", [{ from: 0, to: 31 }], 0, 100, true, null],
    ["none once 2 s ahead are rendered while paused", [{ from: 0, to: 2 }], 0, 10, false, null],
    ["ending at the next rendered stretch", [{ from: 0, to: 4 }, { from: 6, to: 8 }], 1, 10, true, { from: 4, to: 6 }],
    ["ending at the end", [{ from: 0, to: 9 }], 0, 10, true, { from: 9, to: 10 }],
    ["none past the end", [{ from: 0, to: 10 }], 5, 10, true, null],
  ])("%s", (_case, rendered, at, total, playing, expected) => expect(nextStretch(rendered, at, total, playing)).toEqual(expected));
});
