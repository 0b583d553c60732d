import { describe, expect, it } from "vitest";
import { checkAsk, checkHeard, scaledText } from "./remote";

// A script of 10 words in 3 paragraphs.
describe("asks from a joined device", () => {
  it.each([
    [{ do: "start" }, { do: "start" }],
    [{ do: "speed", by: -2 }, { do: "speed", by: -2 }],
    [{ do: "speed", by: "2" }, null],
    [{ do: "speed", by: Number.NaN }, null],
    [{ do: "speed", by: Infinity }, null],
    [{ do: "size" }, null],
    [{ do: "line", by: 1 }, { do: "line", by: 1 }],
    [{ do: "line", by: 2 }, null],
    [{ do: "line", by: 0.5 }, null],
    [{ do: "word", index: 9 }, { do: "word", index: 9 }],
    [{ do: "word", index: 10 }, null],
    [{ do: "word", index: -1 }, null],
    [{ do: "word", index: 2.5 }, null],
    [{ do: "word", index: "3" }, null],
    [{ do: "paragraph", index: 2 }, { do: "paragraph", index: 2 }],
    [{ do: "paragraph", index: 3 }, null],
    [{ do: "dance" }, null],
    [null, null],
    ["start", null],
  ])("%j is taken as %j", (ask, expected) => {
    expect(checkAsk(ask, 10, 3)).toEqual(expected);
  });

  it("takes heard positions only as word indexes of this script", () => {
    expect([0, 9, 10, -1, 1.5, "4", null, Number.NaN].map((index) => checkHeard(index, 10))).toEqual([0, 9, null, null, null, null, null, null]);
  });

  it.each([
    [2.7, 1, 2.75],
    [0.55, -1, 0.5],
    [1, 1, 1.1],
    [1.3, -3, 1],
  ])("size %d by %d gives %d", (scale, by, expected) => {
    expect(scaledText(scale, by)).toBe(expected);
  });
});
