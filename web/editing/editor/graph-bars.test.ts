import { describe, expect, it } from "vitest";
import type { AnyStep, Project, Soundtrack } from "../project/model";
import { chain, project, scene } from "../project/testing/fixtures";
import { backgroundBars, droppedHandle, HANDLE_W } from "./graph-bars";
import { layoutSteps } from "./graph-layout";

const W = 190;
const COLUMN = 260;

const music = (extra: Partial<Soundtrack> = {}): Soundtrack => ({ id: "m", asset: "a", sourceIn: 0, startWith: "s1", endWith: ["s3"], loop: true, whileWaiting: "play", ...extra });

function placed(p: Project) {
  const pos = new Map([...layoutSteps(p).values()].map((place) => [place.id, { x: place.column * COLUMN }]));
  return backgroundBars(p, pos, W, 500);
}

const straight = (...soundtracks: Soundtrack[]) => project(chain([scene("s1"), scene("s2"), scene("s3"), scene("s4")]), { soundtracks });

describe("background bars in the step graph", () => {
  it("reach from the start step's column to the end step's, one lane per track, with their handles", () => {
    const [first, second] = placed(straight(music(), music({ id: "n", startWith: "s2", endWith: [] })));
    expect(first).toMatchObject({ x: 0, y: 500, width: 2 * COLUMN + W });
    expect(first!.handles).toEqual([
      { kind: "start", step: "s1", x: 0 },
      { kind: "end", step: "s3", x: 2 * COLUMN + W - HANDLE_W },
      { kind: "add", x: 2 * COLUMN + W + 6 },
    ]);
    // No end steps: it plays to the end of the flow, in the next lane.
    expect(second).toMatchObject({ x: COLUMN, width: 2 * COLUMN + W });
    expect(second!.y).toBeGreaterThan(first!.y);
    expect(second!.handles.map((h) => h.kind)).toEqual(["start", "add"]);
  });

  it("grow and shrink with the end step a handle is dropped on", () => {
    const track = music();
    const width = (t: Soundtrack) => placed(straight(t))[0]!.width;
    const shorter = droppedHandle(track, { kind: "end", step: "s3" }, "s2")!;
    expect(width(shorter)).toBe(width(track) - COLUMN);
    const later = droppedHandle(track, { kind: "start", step: "s1" }, "s2")!;
    expect(placed(straight(later))[0]).toMatchObject({ x: COLUMN, width: COLUMN + W });
  });

  it("put the ends on two branches of one column side by side", () => {
    const fork: AnyStep = { id: "s1", type: "random", name: "Pick", exits: { "path 1": "s2", "path 2": "s3" } };
    const p = project([fork, scene("s2"), scene("s3")], { soundtracks: [music({ endWith: ["s2", "s3"] })] });
    const ends = placed(p)[0]!.handles.filter((h) => h.kind === "end");
    expect(ends).toHaveLength(2);
    expect(Math.abs(ends[0]!.x - ends[1]!.x)).toBeGreaterThanOrEqual(HANDLE_W);
  });

  it("leave out a track whose start step is gone, keeping the others in their lanes", () => {
    const bars = placed(straight(music({ id: "gone", startWith: "nowhere" }), music({ endWith: ["s3", "deleted"] })));
    expect(bars.map((b) => b.track.id)).toEqual(["m"]);
    expect(bars[0]!.handles.filter((h) => h.kind === "end").map((h) => h.step)).toEqual(["s3"]);
  });
});

describe("dropping a bar's handle", () => {
  const track = music({ endWith: ["s3", "s4"] });
  it.each([
    ["the start on another step moves the start", { kind: "start", step: "s1" }, "s2", { startWith: "s2" }],
    ["the start on its own step changes nothing", { kind: "start", step: "s1" }, "s1", null],
    ["the start away from every step changes nothing", { kind: "start", step: "s1" }, null, null],
    ["an end on another step ends there instead", { kind: "end", step: "s3" }, "s2", { endWith: ["s2", "s4"] }],
    ["an end on a step that already ends it keeps one of each", { kind: "end", step: "s3" }, "s4", { endWith: ["s4"] }],
    ["an end away from every step removes that end", { kind: "end", step: "s4" }, null, { endWith: ["s3"] }],
    ["an end back on its own step changes nothing", { kind: "end", step: "s4" }, "s4", null],
    ["the adding handle on a step adds an end", { kind: "add" }, "s2", { endWith: ["s3", "s4", "s2"] }],
    ["the adding handle on an end step changes nothing", { kind: "add" }, "s3", null],
    ["the adding handle away from every step changes nothing", { kind: "add" }, null, null],
  ] as const)("%s", (_what, handle, target, changes) => {
    const dropped = droppedHandle(track, handle, target);
    expect(dropped).toEqual(changes === null ? null : { ...track, ...changes });
  });
});
