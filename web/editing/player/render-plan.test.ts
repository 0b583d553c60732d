// The browser renderer's plan: frame counts, the scenes shown back to back, the
// media it loads, the format it picks; and the sizes and fingerprints of shared scenes.
import { describe, expect, it } from "vitest";
import { chain, project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import { canonicalJson, sectionFingerprint, shareSizes } from "../export/share";
import { chooseBrowserFormat, frameCount, frameLayers, frameTime, mediaNeeded, plainSceneShow } from "./render-plan";

describe("render plan", () => {
  it("counts frames up to the end and times them on the frame grid", () => {
    expect([frameCount(0, 30), frameCount(S, 30), frameCount(S + 1, 30), frameCount(1_033_333, 30)]).toEqual([1, 30, 31, 31]);
    expect([frameTime(1, 30), frameTime(30, 30), frameTime(1, 24)]).toEqual([33_333, S, 41_667]);
  });

  it.each([
    [["avc", "vp9"], ["aac", "opus"], { container: "mp4", video: "avc", audio: "aac" }],
    [["vp8", "avc"], ["opus"], { container: "webm", video: "vp8", audio: "opus" }],
    [["avc"], ["opus"], { container: "mp4", video: "avc", audio: "opus" }],
    [["av1"], ["aac"], { container: "mp4", video: "av1", audio: "aac" }],
    [["vp8"], ["aac"], undefined],
  ])("picks a format from video %j and audio %j", (video, audio, format) => expect(chooseBrowserFormat(video, audio)).toEqual(format));

  it("shows reachable scenes with a length back to back, with the media they need and their layers in pixels", () => {
    const a = scene("a", [track("V", [{ asset: "v", duration: 2 * S, transform: { x: 0.5, y: 0, width: 0.5, height: 0.5, fit: "cover" } }])]);
    const empty = scene("e", [track("V", [])]);
    const b = scene("b", [track("V", [{ asset: "v", duration: S }])], [track("A", [{ kind: "sound", asset: "m", duration: S }])]);
    const lost = scene("lost", [track("V", [{ asset: "x", duration: S }])]);
    const p = project([...chain([a, empty, b]), lost], { assets: [videoAsset("v"), videoAsset("x")] });
    const show = plainSceneShow(p);
    expect(show.visits.map((v) => [v.node, v.start])).toEqual([["a", 0], ["b", 2 * S]]);
    expect(show.duration).toBe(3 * S);
    const need = mediaNeeded(p, show);
    expect([[...need.videos], [...need.sounds]]).toEqual([["v"], ["m"]]);
    const [layer] = frameLayers(p, show, S, { width: 1920, height: 1080 });
    expect(layer!.layers[0]).toMatchObject({ x: 960, y: 0, width: 960, height: 540, alpha: 1, source: S });
  });
});

describe("shared scenes", () => {
  it("offers sizes scaled down, never up, each height once", () => {
    expect(shareSizes({ width: 1920, height: 1080 })).toEqual([{ width: 1280, height: 720 }, { width: 640, height: 360 }]);
    expect(shareSizes({ width: 640, height: 360 })).toEqual([{ width: 640, height: 360 }]);
    expect(shareSizes({ width: 1080, height: 1920 })).toEqual([{ width: 720, height: 1280 }, { width: 360, height: 640 }]);
  });

  it("keys a section by its canonical fingerprint: key order doesn't matter, a changed file does", async () => {
    expect(canonicalJson({ b: 1, a: [undefined, { d: undefined, c: 2 }] })).toBe('{"a":[null,{"c":2}],"b":1}');
    const s = scene("s", [track("V", [{ asset: "v", duration: S }])]);
    const p = project([s], { assets: [videoAsset("v")] });
    const size = { width: 640, height: 360, fps: 30 };
    const one = await sectionFingerprint(p, s, size, [], () => "stamp-1");
    const same = await sectionFingerprint(structuredClone(p), structuredClone(s), size, [], () => "stamp-1");
    const changed = await sectionFingerprint(p, s, size, [], () => "stamp-2");
    expect(one.key).toMatch(/^[0-9a-f]{32}$/);
    expect(same.key).toBe(one.key);
    expect(changed.key).not.toBe(one.key);
  });
});
