import { describe, expect, it } from "vitest";
import { levelFactor } from "./preview-loudness";
import { nextStretch, placeStretch, withinCap } from "./sound-preview";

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

describe("holding no more than the cap of decoded sound", () => {
  const held = (from: number, to: number, speed = 1) => ({ from, to, seconds: (to - from) / speed });
  it.each([
    ["room enough: nothing let go", [held(0, 20)], 5, 1, 70, [], { from: 20, to: 35 }],
    ["the stretch is shortened to the room left", [held(0, 20), held(20, 40), held(40, 60)], 35, 1, 70, [], { from: 60, to: 70 }],
    ["stretches behind the playhead go first, the oldest first", [held(0, 20), held(20, 40), held(40, 60), held(60, 70)], 41, 1, 70, [held(0, 20)], { from: 70, to: 90 }],
    ["slowed down, an edited second takes four decoded ones", [held(0, 10, 0.25)], 2, 0.25, 70, [], { from: 10, to: 17.5 }],
    ["nothing behind to let go and no room: no render", [held(0, 20), held(20, 40), held(40, 70)], 1, 1, 70, [], null],
    ["the stretch under the playhead is never let go", [held(0, 70)], 69.9, 1, 70, [], null],
  ])("%s", (_case, rendered, at, speed, cap, drop, next) => {
    const planned = withinCap(rendered, at, 1000, true, speed, cap);
    expect(planned.drop).toEqual(drop);
    expect(planned.next).toEqual(next);
    const kept = rendered.filter((r) => !planned.drop.includes(r)).reduce((sum, r) => sum + r.seconds, 0);
    if (planned.next) expect(kept + (planned.next.to - planned.next.from) / speed).toBeLessThanOrEqual(cap + 1e-9);
  });
});

describe("placing a stretch on the audio clock", () => {
  it.each([
    ["continuing one playing: a cross-fade over its 0.04 s tail", 2, 2.04, 100, 1, 100.5, true, { at: 102, offset: 0, fadeIn: 0.04, crossfade: true }],
    ["at double speed the tail lasts half as long", 2, 1.02, 100, 2, 100.5, true, { at: 101, offset: 0, fadeIn: 0.02, crossfade: true }],
    ["after a gap or a seek: a short fade against clicks", 2, 2.04, 100, 1, 100.5, false, { at: 102, offset: 0, fadeIn: 0.005, crossfade: false }],
    ["already begun: from its middle, no cross-fade", 2, 2.04, 100, 1, 103, true, { at: 103, offset: 1, fadeIn: 0.005, crossfade: false }],
    ["already over: not started", 2, 2.04, 100, 1, 104.1, false, null],
  ])("%s", (_case, from, seconds, base, speed, soonest, follows, expected) => {
    const placed = placeStretch(from, seconds, base, speed, soonest, follows);
    if (expected === null) expect(placed).toBeNull();
    else expect(placed).toEqual({ ...expected, offset: expect.closeTo(expected.offset, 9), at: expect.closeTo(expected.at, 9) });
  });
});

describe("bringing a stretch to the whole edit's loudness", () => {
  const m = (i: number, tp: number, lra: number) => ({ i, tp, lra, thresh: i - 10, offset: 0 });
  it.each([
    ["both plain gains: the difference of the gains", m(-22, -10, 5), m(-28, -16, 4), 10 ** (-6 / 20)],
    ["the same measurement: unchanged", m(-22, -10, 5), m(-22, -10, 5), 1],
    ["the whole edit's peaks forbid a plain gain", m(-30, -3, 5), m(-28, -16, 4), null],
    ["the stretch's own range forbade a plain gain", m(-22, -10, 5), m(-28, -16, 14), null],
    ["rendered with no measurement", m(-22, -10, 5), null, null],
  ])("%s", (_case, whole, own, expected) => {
    const factor = levelFactor(whole, own);
    if (expected === null) expect(factor).toBeNull();
    else expect(factor).toBeCloseTo(expected, 9);
  });
});
