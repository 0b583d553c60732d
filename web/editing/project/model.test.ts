import { describe, expect, it } from "vitest";
import { partsTimeline, sceneFromTake, sceneForMedia } from "./create";
import { duckingFor } from "./ducking";
import { addKeyframe, boxAt, opacityAt, rebaseKeys, setBoxAt, setOpacityAt } from "./keyframes";
import { outcomeLabel, stepLabels } from "./labels";
import type { Item, QuestionStep } from "./model";
import { videoRoute } from "./route";
import { mirrorItem, refitBox, shapeOf, shapeSize, turnItem } from "./shapes";
import { limitText } from "./tables";
import { chain, project, S, scene, track, videoAsset } from "./testing/fixtures";

describe("frame shapes", () => {
  it.each([
    ["wide", 1920, 1080],
    ["tall", 1080, 1920],
    ["square", 1080, 1080],
    ["portrait", 1080, 1350],
    ["classic", 1440, 1080],
    ["unknown", 1920, 1080],
  ])("%s is %i×%i", (shape, width, height) => expect(shapeSize(shape)).toEqual({ width, height }));

  it.each([
    [1000, 1001, "square"],
    [1000, 700, undefined],
    [1080, 1350, "portrait"],
  ])("%i×%i has the shape %s", (width, height, id) => expect(shapeOf({ width, height })?.id).toBe(id));

  it.each([
    [30, "30 seconds"],
    [60, "1 minute"],
    [600, "10 minutes"],
    [90, "90 seconds"],
  ])("a limit of %i s is spoken as %s", (seconds, text) => expect(limitText(seconds)).toBe(text));
});

describe("fitting boxes to a new frame", () => {
  const wide = { width: 1920, height: 1080 };
  const tall = { width: 1080, height: 1920 };
  it("keeps a box that covers the frame", () => {
    const box = { x: 0.001, y: 0, width: 0.995, height: 1 };
    expect(refitBox(box, wide, tall, "picture")).toBe(box);
  });
  it("keeps a lower-left title's distance from the left and bottom edges", () => {
    const box = { x: 0.05, y: 0.8, width: 0.4, height: 0.1, fit: "contain" };
    const fitted = refitBox(box, wide, tall, "text");
    expect(fitted.x * (1080 / 1080)).toBeCloseTo(0.05 * (1920 / 1080), 3);
    const bottomBefore = (1 - 0.8 - 0.1) * (1080 / 1080);
    const bottomAfter = (1 - fitted.y - fitted.height) * (1920 / 1080);
    expect(bottomAfter).toBeCloseTo(bottomBefore, 3);
    expect(fitted.fit).toBe("contain");
  });
  it("keeps a picture's share of the area and its centre in the middle", () => {
    const fitted = refitBox({ x: 0.25, y: 0.25, width: 0.5, height: 0.5 }, wide, { width: 1080, height: 1080 }, "picture");
    expect(fitted.width * fitted.height).toBeCloseTo(0.25, 2);
    expect(fitted.x + fitted.width / 2).toBeCloseTo(0.5, 3);
  });
});

describe("keyframes", () => {
  const item: Item = {
    id: "c",
    kind: "clip",
    start: 0,
    duration: 10 * S,
    transform: { x: 0, y: 0, width: 0.5, height: 0.5, fit: "contain" },
    keyframes: [{ at: 4 * S, box: { x: 0.5, y: 0.5, width: 0.5, height: 0.5 }, ease: "linear", opacity: 0 }],
  };
  it("interpolates the box and the opacity, easing unless linear", () => {
    expect(boxAt(item, 2 * S).x).toBeCloseTo(0.25);
    expect(boxAt(item, 9 * S).x).toBe(0.5);
    expect(opacityAt(item, 2 * S)).toBeCloseTo(0.5);
    const smooth = { ...item, keyframes: [{ ...item.keyframes![0]!, ease: undefined }] };
    expect(boxAt(smooth, 1 * S).x).toBeCloseTo(0.5 * (0.0625 * (3 - 0.5)), 5);
  });
  it("sets the base box within 16 ms of the start, else a keyframe", () => {
    const box = { x: 0.1, y: 0.1, width: 0.2, height: 0.2 };
    expect(setBoxAt(item, 10_000, box).transform).toMatchObject(box);
    expect(setBoxAt(item, 10_000, box).keyframes).toEqual(item.keyframes);
    expect(setBoxAt(item, 4 * S + 15_000, box).keyframes).toEqual([{ ...item.keyframes![0]!, box }]);
    expect(setBoxAt(item, 6 * S, box).keyframes?.map((k) => k.at)).toEqual([4 * S, 6 * S]);
  });
  it("adds keyframes holding what shows, and not near the start or another one", () => {
    expect(addKeyframe(item, 2 * S).keyframes?.[0]).toMatchObject({ at: 2 * S, box: { x: 0.25 }, opacity: 0.5 });
    expect(addKeyframe(item, 4 * S + 10_000)).toBe(item);
    expect(addKeyframe(item, 5_000)).toBe(item);
  });
  it("writes carried opacities out when one is set", () => {
    const two = { ...item, keyframes: [...item.keyframes!, { at: 8 * S, box: { x: 0, y: 0, width: 1, height: 1 } }] };
    expect(setOpacityAt(two, 6 * S, 0.7).keyframes?.map((k) => k.opacity)).toEqual([0, 0.7, 0]);
  });
  it("re-bases on a later start: the box there becomes the base, later keyframes move earlier", () => {
    const moved = rebaseKeys(item, 2 * S);
    expect(moved.transform?.x).toBeCloseTo(0.25);
    expect(moved.opacity).toBeCloseTo(0.5);
    expect(moved.keyframes?.map((k) => k.at)).toEqual([2 * S]);
    expect(rebaseKeys(item, -S).keyframes?.map((k) => k.at)).toEqual([5 * S]);
  });
});

describe("turning and mirroring", () => {
  const frame = { width: 1920, height: 1080 };
  it("turns a box a quarter, swapping its pixel sides around its centre and fitting it in the frame", () => {
    const item: Item = { id: "c", kind: "clip", start: 0, duration: S, transform: { x: 0.25, y: 0.25, width: 0.5, height: 0.5, fit: "cover" } };
    const turned = turnItem(item, true, frame).transform!;
    expect(turned.turns).toBe(1);
    expect(turned.width * 1920).toBeCloseTo(540, 0);
    expect(turned.height * 1080).toBeCloseTo(960 * Math.min(1, 1080 / 960), 0);
  });
  it("counts a mirrored picture's turn the other way, and clearing stores nothing", () => {
    const item: Item = { id: "c", kind: "clip", start: 0, duration: S };
    const mirrored = mirrorItem(item, false);
    expect(mirrored.transform).toMatchObject({ mirrored: true });
    expect(turnItem(mirrored, true, frame).transform?.turns).toBe(3);
    expect(mirrorItem(mirrored, false).transform).toBeUndefined();
  });
});

describe("new scenes", () => {
  it("places a take's camera 1.5 s later on V2 with the camera box", () => {
    const { scene: made, assets } = sceneFromTake(
      {
        kind: "take",
        tracks: [
          { role: "screen", file: "screen.mp4", durationMs: 10_000, startedAtMs: 1000 },
          { role: "camera", file: "camera.webm", durationMs: 8000, startedAtMs: 2500, audio: "none" },
        ],
      },
      "Recordings/Video/Take 1",
    );
    expect(made.name).toBe("Take 1");
    expect(made.timeline.video.map((t) => t.name)).toEqual(["V1", "V2"]);
    expect(made.timeline.video[1]!.items[0]).toMatchObject({ start: 1_500_000, duration: 8_000_000, transform: { x: 0.72, y: 0.7, width: 0.25, height: 0.25, fit: "cover", radius: 0.06 } });
    expect(assets.map((a) => [a.local?.path, a.hasAudio])).toEqual([
      ["Recordings/Video/Take 1/screen.mp4", true],
      ["Recordings/Video/Take 1/camera.webm", false],
    ]);
  });
  it("holds an image 5 s following the scene, and sound on A1", () => {
    expect(sceneForMedia({ id: "a", kind: "image", name: "a.png" }).timeline.video[0]!.items[0]).toMatchObject({ kind: "image", duration: 5 * S, fitScene: true });
    const sound = sceneForMedia({ id: "m", kind: "audio", name: "m.mp3", duration: 7 * S });
    expect(sound.timeline.audio[0]!.items[0]).toMatchObject({ kind: "sound", duration: 7 * S });
  });
  it("lays parts out for music, capping videos at their length and looping the music", () => {
    const parts = [{ id: "p", kind: "image" as const, name: "p.png" }, videoAsset("v", 2)];
    const music = { id: "m", kind: "audio" as const, name: "m.mp3", duration: 6 * S };
    const timeline = partsTimeline(parts, { kind: "music" }, music, false, true);
    expect(timeline.video[0]!.items.map((i) => [i.kind, i.start, i.duration, i.volume])).toEqual([
      ["image", 0, 3 * S, undefined],
      ["clip", 3 * S, 2 * S, 0],
    ]);
    expect(timeline.audio[0]!.items.map((i) => [i.start, i.duration])).toEqual([[0, 5 * S]]);
  });
});

describe("labels and the video route", () => {
  const q = (id: string, extra: Partial<QuestionStep> = {}): QuestionStep => ({
    id,
    type: "interaction",
    exits: {},
    interaction: { kind: "multiple-choice", question: "?", choices: [{ id: "A", text: "Yes", correct: true }, { id: "B", text: "No", correct: false }], scored: true },
    ...extra,
  });
  it("numbers labels that steps share and names outcomes", () => {
    const labels = stepLabels([scene("s1", undefined, undefined, { name: "" }), scene("s2", undefined, undefined, { name: "" }), q("q")]);
    expect([...labels.values()]).toEqual(["Scene 1", "Scene 2", "Multiple choice"]);
    expect(outcomeLabel(q("q"), "choice:A")).toBe("“Yes”");
    expect(outcomeLabel(q("q"), "choice:Z")).toBe("a choice that's gone");
    expect(outcomeLabel({ id: "b", type: "branch", exits: {} }, "case 1")).toBe("If case 1");
  });
  it("follows the right answer, a chosen exit, and stops where it loops", () => {
    const p = project([scene("a", undefined, undefined, { exits: { next: "q" } }), q("q", { exits: { incorrect: "a", correct: "b" } }), scene("b", undefined, undefined, { exits: { next: "a" } })]);
    const route = videoRoute(p);
    expect(route.steps.map((s) => s.id)).toEqual(["a", "q", "b"]);
    expect(route.loopsAt).toBe("a");
    p.output.route = { q: "incorrect" };
    expect(videoRoute(p).edges[1]).toEqual({ from: "q", outcome: "incorrect", to: "a" });
  });
});

describe("lowering a sound under speech", () => {
  it("lowers the start directly and ramps around later speech", () => {
    const music: Partial<Item> = { id: "m", kind: "sound", start: 0, duration: 20 * S, asset: "m" };
    const speech: Partial<Item> = { id: "v", kind: "clip", start: 0, duration: 2 * S, asset: "v" };
    const later: Partial<Item> = { id: "v2", kind: "clip", start: 10 * S, duration: 2 * S, asset: "v" };
    const s = scene("s", [track("V1", [speech, later])], [track("A1", [music])]);
    const p = project(chain([s]), { assets: [videoAsset("v"), { id: "m", kind: "audio", name: "m.mp3", duration: 60 * S }] });
    const duck = duckingFor(p, s, s.timeline.audio[0]!.items[0]!, 0.3);
    expect(duck.volume).toBe(0.3);
    expect(duck.volumeChanges).toEqual([
      { at: 2 * S, volume: 0.3 },
      { at: 2.3 * S, volume: 1 },
      { at: 9.7 * S, volume: 1 },
      { at: 10 * S, volume: 0.3 },
      { at: 12 * S, volume: 0.3 },
      { at: 12.3 * S, volume: 1 },
    ]);
  });
});
