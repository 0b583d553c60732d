import { describe, expect, it } from "vitest";
import { durationText, keptWatchingSentence } from "./views-dialog";

describe("views texts", () => {
  it.each([
    [42, "42 s"],
    [150, "3 min"],
    [5400, "1.5 h"],
  ])("%i seconds read %s", (s, text) => {
    expect(durationText(s)).toBe(text);
  });

  it("names the quarter points of the drop-off, leaving out repeats", () => {
    const points = [1, 0.8, 0.8, 0.6, 0.5, 0.5, 0.4, 0.2].map((share, i) => ({ at: i * 5, share }));
    expect(keptWatchingSentence(points)).toBe("80% were still watching at 0:05; 60% at 0:15; 50% at 0:25; 20% at 0:35");
    const flat = [1, 1, 1, 1].map((share, i) => ({ at: i * 5, share }));
    expect(keptWatchingSentence(flat)).toBe("100% were still watching at 0:00");
  });
});
