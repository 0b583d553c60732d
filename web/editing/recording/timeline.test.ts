import { describe, expect, it } from "vitest";
import { dragSpan, elastic, grip, maxZoom, rulerStep, zoomAt, type DragRoom } from "./timeline";

describe("taking hold of a cut or mute", () => {
  it.each([
    ["near the start edge with a mouse", 100, 300, 106, false, "start"],
    ["near the end edge with a mouse", 100, 300, 295, false, "end"],
    ["in the middle", 100, 300, 200, false, "whole"],
    ["10 px from the edge: the whole span with a mouse", 100, 300, 110, false, "whole"],
    ["10 px from the edge: the edge with a finger", 100, 300, 110, true, "start"],
    ["a narrow span: at most a third of its width", 100, 112, 106, true, "whole"],
    ["a narrow span near its start", 100, 112, 103, true, "start"],
  ])("%s", (_case, startPx, endPx, x, touch, expected) => expect(grip(startPx, endPx, x, touch)).toBe(expected));
});

describe("dragging a cut or mute", () => {
  // 10 px a second: snapping reaches 0.8 s.
  const room = (extra: Partial<DragRoom> = {}): DragRoom => ({ duration: 60, playhead: 30, pxPerSecond: 10, walls: [], edges: [], ...extra });
  it.each([
    ["the end edge moves by the drag", { start: 10, end: 12 }, "end", 3, room(), { start: 10, end: 15 }],
    ["snaps to the playhead within 8 px", { start: 10, end: 12 }, "end", 17.5, room(), { start: 10, end: 30 }],
    ["snaps to 0", { start: 2, end: 5 }, "start", -1.5, room(), { start: 0, end: 5 }],
    ["snaps to another span's edge", { start: 10, end: 12 }, "start", -4.6, room({ edges: [5] }), { start: 5, end: 12 }],
    ["never past the neighbouring cut", { start: 10, end: 12 }, "end", 20, room({ walls: [{ start: 20, end: 25 }] }), { start: 10, end: 20 }],
    ["never shorter than 0.05 s", { start: 10, end: 12 }, "start", 5, room(), { start: 11.95, end: 12 }],
    ["the whole span keeps its length", { start: 10, end: 12 }, "whole", 5, room({ playhead: 50 }), { start: 15, end: 17 }],
    ["the whole span snaps by its end edge", { start: 10, end: 12 }, "whole", 17.6, room(), { start: 28, end: 30 }],
    ["the whole span stops at its wall", { start: 10, end: 12 }, "whole", -9, room({ walls: [{ start: 0, end: 4 }] }), { start: 4, end: 6 }],
    ["the whole span stops at the end", { start: 50, end: 55 }, "whole", 20, room(), { start: 55, end: 60 }],
  ] as const)("%s", (_case, span, part, delta, r, expected) => {
    const moved = dragSpan(span, part, delta, r);
    expect(moved.start).toBeCloseTo(expected.start, 9);
    expect(moved.end).toBeCloseTo(expected.end, 9);
  });
});

describe("the zoomed view and its ruler", () => {
  it.each([
    [200, 0.5],
    [160, 0.5],
    [100, 1],
    [50, 2],
    [9, 10],
    [1, 120],
    [0.05, 1800],
    [0.01, 3600],
  ])("at %s px a second ticks every %s s", (pps, step) => expect(rulerStep(pps)).toBe(step));

  it("zooms around the pointer, from the whole recording to 400 px a second", () => {
    // 100 s on 1000 px: at most 40 times.
    expect(maxZoom(100, 1000)).toBe(40);
    const view = zoomAt({ zoom: 1, offset: 0 }, 4, 0.5, 100, 1000);
    expect(view).toEqual({ zoom: 4, offset: 37.5 });
    expect(zoomAt(view, 100, 0.5, 100, 1000).zoom).toBe(40);
    expect(zoomAt(view, 0.01, 0.5, 100, 1000)).toEqual({ zoom: 1, offset: 0 });
    // Near the end the view never shows past it.
    expect(zoomAt({ zoom: 1, offset: 0 }, 2, 1, 100, 1000)).toEqual({ zoom: 2, offset: 50 });
  });

  it.each([
    [0, 0],
    [48, 24],
    [-48, -24],
    [10_000, 47.77],
  ])("dragged %s px past an end, the view stretches %s px", (over, shown) => expect(elastic(over)).toBeCloseTo(shown, 1));
});
