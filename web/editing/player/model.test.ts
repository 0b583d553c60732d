// The player's model of a project at a time: layers with their ramps and
// sweeps, sound gains, stacked visits with blends and held frames, background
// tracks; and the text helpers behind burned-in captions and animated titles.
import { describe, expect, it } from "vitest";
import type { Visit } from "../project/flow/timeline";
import type { Item, QuestionStep, Track } from "../project/model";
import { captionPages, withOpenCaptions } from "../project/scene-captions";
import { chain, project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import { cardStyle, contrastRatio, isReadable } from "./card-style";
import { frameState } from "./frame-state";
import { layersAt, sceneModel, soundGain } from "./scene-model";
import { expandTitle } from "./title-animations";

const title = (extra: Partial<Item> = {}): Item => ({ id: "t", kind: "title", start: 0, duration: 2 * S, text: "Hello world!", ...extra });

describe("scene model", () => {
  const withJoin = (kind: Track["transitions"][number]["kind"]) => {
    const t = track("V", [{ id: "a", asset: "v", duration: 2 * S }, { id: "b", asset: "v", start: 2 * S, duration: 2 * S, fadeOut: 500_000 }]);
    t.transitions = [{ id: "x", from: "a", to: "b", kind, duration: S }];
    const s = scene("s", [t]);
    return { p: project([s], { assets: [videoAsset("v")] }), s };
  };

  it.each([
    ["dissolve", 2 * S, { a: 1, b: 0.5 }],
    ["wipe-left", 2 * S, { a: 1, b: 1 }],
    ["dip-black", 1.75 * S, { a: 1, b: undefined }],
  ] as const)("%s between items: both show inside the window with their ramps", (kind, at, alphas) => {
    const { p, s } = withJoin(kind);
    const model = sceneModel(p, s);
    const shown = layersAt(model, at);
    const byId = Object.fromEntries(shown.map((l) => [l.layer.item.id, l]));
    expect(byId.a?.alpha).toBeCloseTo(alphas.a);
    if (alphas.b === undefined) expect(byId.b).toBeUndefined();
    else expect(byId.b?.alpha).toBeCloseTo(alphas.b);
    if (kind === "wipe-left") {
      expect(byId.b?.sweep).toEqual({ from: 0.5, to: 1, shift: 0 });
      expect(byId.a?.sweep).toEqual({ from: 0, to: 0.5, shift: 0 });
    }
    if (kind === "dip-black") expect(byId.a?.tint).toEqual({ amount: 0.5, color: "#000000" });
    // The sounds cross over the same window; the second fades out at its end.
    const [sa, sb] = model.sounds;
    if (kind !== "dip-black") {
      expect(soundGain(sa!, 2 * S) + soundGain(sb!, 2 * S)).toBeCloseTo(1);
      expect(soundGain(sb!, 3.75 * S)).toBeCloseTo(0.5);
    }
    expect(soundGain(sa!, 5 * S)).toBe(0);
  });

  it("keys a clip's sound apart from its picture when it is offset, and reads source times through speed", () => {
    const s = scene("s", [track("V", [{ id: "c", asset: "v", sourceIn: S, speed: 2, duration: S, audioOffset: 100_000 }])]);
    const model = sceneModel(project([s], { assets: [videoAsset("v")] }), s);
    expect(model.sounds.map((x) => [x.key, x.picture])).toEqual([["c+sound", undefined]]);
    expect(layersAt(model, 500_000)[0]!.source).toBe(2 * S);
  });
});

describe("frame state", () => {
  const q: QuestionStep = { id: "q", type: "interaction", exits: {}, interaction: { kind: "prompt", text: "Go?" } };
  const sA = scene("A", [track("V", [{ asset: "v", duration: 10 * S }])]);
  const sB = scene("B", [track("V", [{ asset: "v", duration: 5 * S }])]);
  const p = project(chain([sA, q, sB]), { assets: [videoAsset("v")] });

  it("shows both scenes of a 1 s dissolve, the lower whole and fading out in sound, the upper at its progress", () => {
    const visits: Visit[] = [
      { kind: "scene", key: "0", node: "A", start: 0, duration: 10 * S },
      { kind: "scene", key: "1", node: "B", start: 9 * S, duration: 5 * S, overlapIn: { kind: "dissolve", duration: S } },
    ];
    const state = frameState(p, { visits, runs: [], duration: 14 * S }, 9.25 * S);
    expect(state.stack.map((e) => e.visit.node)).toEqual(["A", "B"]);
    expect(state.stack[1]!.blend).toEqual({ kind: "dissolve", progress: 0.25 });
    expect(state.visits.map((v) => v.gain)).toEqual([0.75, 0.25]);
  });

  it("holds the last frame of the scene before a question whose backdrop is held", () => {
    const visits: Visit[] = [
      { kind: "scene", key: "0", node: "A", start: 0, duration: 10 * S },
      { kind: "question", key: "1", node: "q", start: 10 * S, end: null },
    ];
    const state = frameState(p, { visits, runs: [], duration: null }, 12 * S);
    expect(state.stack.map((e) => [e.visit.node, e.held, e.at])).toEqual([["A", true, 10 * S - 1], ["q", false, 2 * S]]);
    expect(state.visits[0]!.gain).toBe(0);
  });

  it.each([
    ["play", 0.2 * 0.5, true, 5 * S],
    ["quiet", 0.5 * 0.3, true, 11 * S],
    ["pause", 0.5, false, 10 * S],
  ] as const)("runs a background track that %ss while a question waits", (whileWaiting, gain, playing, position) => {
    const visits: Visit[] = [
      { kind: "scene", key: "0", node: "A", start: 0, duration: 10 * S },
      { kind: "question", key: "1", node: "q", start: 10 * S, end: null },
    ];
    const pp = { ...p, assets: [...p.assets, { id: "m", kind: "audio" as const, name: "m", duration: 100 * S }], soundtracks: [{ id: "bg", asset: "m", sourceIn: 0, startWith: "A", endWith: [], loop: false, whileWaiting, volume: 0.5, ...(whileWaiting === "play" ? { duck: 0.2 } : {}) }] };
    const at = whileWaiting === "play" ? 5 * S : 11 * S;
    const [bg] = frameState(pp, { visits, runs: [{ soundtrack: "bg", start: 0, end: null }], duration: null }, at).tracks;
    expect(bg!.gain).toBeCloseTo(gain);
    expect(bg!.playing).toBe(playing);
    expect(bg!.position).toBe(position);
  });
});

describe("burned-in captions", () => {
  const width = (line: string) => line.length;

  it("puts short paragraphs on one page and balances a two-line page by characters", () => {
    expect(captionPages("One\ntwo", 2, (l) => width(l) <= 20)).toEqual([["One", "two"]]);
    expect(captionPages("alpha beta gamma delta epsilon zeta", 2, (l) => width(l) <= 24)).toEqual([["alpha beta gamma", "delta epsilon zeta"]]);
    expect(captionPages("a b c d e f g h", 1, (l) => width(l) <= 3)).toEqual([["a b"], ["c d"], ["e f"], ["g h"]]);
  });

  it("shares a cue's time among pages and words by characters, with cc- ids", () => {
    const s = scene("s", [track("V", [{ asset: "v", duration: 10 * S }])]);
    const p = project([s], {
      assets: [videoAsset("v")],
      captions: [{ id: "en", language: "en", label: "English", byAsset: {}, byScene: { s: [{ id: "c", start: 0, end: 3 * S, text: "aa bbbb" }] }, open: { size: 0.05, position: "bottom", maxLines: 2, wordHighlight: "#ffd60a" } }],
    });
    const out = withOpenCaptions(p, s, p.captions, (text) => text.length * 0.01);
    const added = out.timeline.video.at(-1)!;
    expect(added.id).toBe("cc-s-en");
    expect(added.name).toBe("Captions (English)");
    expect(added.items.map((i) => [i.id, i.start, i.duration, i.caption?.highlight?.word])).toEqual([
      ["cc-s-en-1", 0, 1_125_000, 0],
      ["cc-s-en-2", 1_125_000, 1_875_000, 1],
    ]);
  });
});

describe("animated titles", () => {
  it.each([
    [12, 500_000, 12, 41_667],
    [200, 500_000, 15, 33_333],
  ])("a typewriter title of %i letters with a %i µs in-animation gets %i reveal pieces of about %i µs", (letters, length, pieces, each) => {
    const out = expandTitle(title({ text: "x".repeat(letters), animate: { in: { kind: "typewriter", duration: length } } }), { in: false, out: false });
    const reveals = out.filter((i) => i.reveal);
    expect(reveals).toHaveLength(pieces);
    for (const piece of reveals) expect(Math.abs(piece.duration - each)).toBeLessThanOrEqual(1);
    expect(reveals.at(-1)!.reveal).toEqual({ count: letters, by: "letters" });
    expect(out.every((i) => !i.animate)).toBe(true);
  });

  it("turns a rise in and pop out into keyframes, and leaves a side joined by a transition alone", () => {
    const [middle] = expandTitle(title({ transform: { x: 0.1, y: 0.1, width: 0.5, height: 0.2, fit: "contain" }, animate: { in: { kind: "rise", duration: 400_000 }, out: { kind: "pop", duration: 400_000 } } }), { in: false, out: false });
    expect(middle!.transform!.y).toBeCloseTo(0.18);
    expect(middle!.opacity).toBe(0);
    expect(middle!.keyframes!.map((k) => k.at)).toEqual([400_000, 1_600_000, 1_720_000, 2_000_000]);
    const joined = expandTitle(title({ animate: { in: { kind: "fade", duration: 400_000 } } }), { in: true, out: false });
    expect(joined).toEqual([expect.objectContaining({ id: "t", start: 0, duration: 2 * S })]);
    expect(joined[0]!.keyframes).toBeUndefined();
  });
});

describe("card style", () => {
  it("keeps checked values and falls back on the rest", () => {
    expect(cardStyle({ position: "top-left", width: 5, choices: "grid", scale: 0.1, color: "#fff", panel: "red", dim: -1, align: "middle" })).toEqual({
      position: "top-left", width: 1, choices: "grid", font: "", scale: 0.6, align: "left", color: "#fff", panel: "#ffffff", dim: 0, ownColors: true,
    });
    expect(cardStyle(undefined)).toMatchObject({ position: "center", width: 0.8, color: "#111827", panel: "#ffffff", dim: 0.55, ownColors: false });
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21);
    expect(isReadable({ color: "#777777", panel: "#ffffff" })).toBe(false);
    expect(isReadable(cardStyle({}))).toBe(true);
  });
});
