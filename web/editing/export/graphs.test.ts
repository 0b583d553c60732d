/// <reference types="node" />
// The filter texts and graphs of an export: small tables of the number forms,
// and every feature's section graph run through the real sidecar on
// one-second test pictures, so a filter FFmpeg refuses shows up here.
import { writeFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { h264Candidates } from "../../base/ffmpeg/player";
import { ffmpegDirect, scratchFolder } from "../../base/ffmpeg/testing/media";
import { bakePlan } from "../project/bake-plan";
import type { Item, Project, SceneStep, Track } from "../project/model";
import { chain, project, S, scene, track, videoAsset } from "../project/testing/fixtures";
import { cardSectionGraph } from "./card-graph";
import { chaptersFile, concatList, joinGraph } from "./join-graph";
import { dec, pictureFileName, safeColor, secs } from "./numbers";
import { failureText, graphArgs } from "./run-graph";
import { sceneSectionGraph } from "./scene-graph";
import type { RenderSettings, UnderPicture } from "./settings";
import { exportFileName, videoKbps } from "./export-project";
import { tempoChain } from "./filters";
import { lavfiClip, pixelAt } from "./testing/media";

const x264 = h264Candidates.find((c) => c.id === "x264")!;
let scratch: ReturnType<typeof scratchFolder>;
const file = (name: string) => `${scratch.path}/${name}`;

beforeAll(async () => {
  scratch = scratchFolder();
  await lavfiClip(file("clip.mp4"), 1, {});
  await lavfiClip(file("mute.mp4"), 1, { silent: true, color: "green" });
  await ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", "sine=frequency=500:d=1:sample_rate=48000", "-c:a", "aac", file("sound.m4a")]);
  // Stand-ins for drawn pictures: FFmpeg's own PNGs of the right kinds.
  const png = (name: string, source: string) => ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", file(name)]);
  await png("picture.png", "color=c=yellow@0.8:s=160x90,format=rgba");
  await png("mask.png", "color=c=white:s=160x90,format=gray");
}, 60_000);
afterAll(() => scratch?.remove());

function settings(p: Project, extra: Partial<RenderSettings> = {}): RenderSettings {
  return {
    project: p,
    size: { width: 320, height: 180, fps: 30 },
    file: (asset) => file(asset === "sound" ? "sound.m4a" : asset === "mute" ? "mute.mp4" : "clip.mp4"),
    silent: new Set(["mute"]),
    image: (key) => file(key.startsWith("mask-") ? "mask.png" : key.startsWith("vignette-") || key.startsWith("blank-") || key.startsWith("title-") || key.startsWith("still-") || key.startsWith("across-") || key.startsWith("card") ? "picture.png" : "missing.png"),
    workFile: (name) => file(name),
    encoder: x264,
    videoKbps: 300,
    audioKbps: 96,
    ...extra,
  };
}

const half: Partial<Item> = { transform: { x: 0.25, y: 0.25, width: 0.5, height: 0.5, fit: "contain" } };

/** Runs a graph into an MP4 with the real sidecar; fails with FFmpeg's words. */
async function run(graph: ReturnType<typeof sceneSectionGraph>, name: string): Promise<string> {
  for (const extra of graph.files) writeFileSync(file(extra.name), extra.text);
  writeFileSync(file(`${name}.filter.txt`), graph.filter);
  const out = file(`${name}.mp4`);
  await ffmpegDirect(graphArgs(graph, file(`${name}.filter.txt`), out));
  return out;
}

describe("number forms and names", () => {
  it.each([
    [0.2, ["atempo=0.5", "atempo=0.5", "atempo=0.8"]],
    [3, ["atempo=2", "atempo=1.5"]],
    [1, []],
    [0.5, ["atempo=0.5"]],
  ])("plays sound at speed %s through %j", (speed, chain) => expect(tempoChain(speed)).toEqual(chain));

  it("writes times, rates, colours and picture names safely", () => {
    expect([secs(0), secs(1_500_000), secs(1), dec(0.1 + 0.2, 4), dec(-0.00001)]).toEqual(["0", "1.5", "0.000001", "0.3", "0"]);
    expect(videoKbps(1920, 1080, 30, "standard")).toBe(6221);
    expect(["#abc", "#A1B2C3", "#00000080", "#000,movie=/etc/hostname", "red", 7].map((c) => safeColor(c, "#111111"))).toEqual([
      "#aabbcc", "#a1b2c3", "#00000080", "#111111", "#111111", "#111111",
    ]);
    expect(pictureFileName("title-abc_1~in2")).toBe("title-abc_1~in2.png");
    for (const hostile of ["title-../../x", "still-a\nb", "t-'q'"]) expect(pictureFileName(hostile)).toMatch(/^key-[0-9a-f]{14}\.png$/);
    expect(pictureFileName("still-a\nb")).not.toBe(pictureFileName("still-a\nc"));
    expect(concatList(["/w/it's.mp4", "/w/b.mp4"])).toBe("file '/w/it'\\''s.mp4'\nfile '/w/b.mp4'\n");
  });

  it("names the file from the bake's pattern, falling back to the project's name when the library would hide it", () => {
    const p = project([], { name: "Intro" });
    const bake = { ...p.bakes[0]!, fileName: "{project}: final?" };
    expect(exportFileName(bake, p)).toBe("Intro- final-.mp4");
    expect(exportFileName({ ...bake, fileName: ".x" }, p)).toBe("Intro.mp4");
    expect(exportFileName({ ...bake, fileName: "" }, p)).toBe("Intro.mp4");
  });

  it("escapes chapter titles and tells a failed run in FFmpeg's last words", () => {
    expect(chaptersFile([{ at: 0, title: "A; #1 = b\\c\nd" }, { at: 2_500_000, title: "B" }], 4_000_000)).toBe(
      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=A\\; \\#1 \\= b\\\\c d\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=4000\ntitle=B\n",
    );
    expect(chaptersFile([], 1)).toBeUndefined();
    const stderr = "Input #0\n  Stream #0:0: Video\nStream mapping:\nframe=  1 fps=0\nOne\nTwo\nThree\nFour\nFive\nsize=  10kB\n";
    expect(failureText(stderr)).toBe("Couldn't make the video: Two Three Four Five");
    expect(failureText("frame= 1\n")).toBe("Couldn't make the video: ffmpeg stopped.");
  });
});

describe("joining", () => {
  it("cross-fades a 10 s scene into a 5 s one at 9 s for 1 s, picture and sound", () => {
    const a = scene("a", [track("V", [{ asset: "clip", duration: 10 * S }])], [], { transitionOut: { kind: "dissolve", duration: S } });
    const b = scene("b", [track("V", [{ asset: "clip", duration: 5 * S }])]);
    const p = project(chain([a, b]), { assets: [videoAsset("clip", 20)] });
    const plan = bakePlan(p, p.bakes[0]!);
    expect(plan.duration).toBe(14 * S);
    const graph = joinGraph({ project: p, plan, sections: ["/w/s0.mp4", "/w/s1.mp4"], concatList: "/w/l.txt", media: () => "/m", silent: new Set(), captions: [], encoder: x264, rates: { videoKbps: 1, audioKbps: 2 }, fps: 30 });
    expect(graph.filter).toContain("xfade=transition=fade:duration=1:offset=9");
    expect(graph.filter).toContain("acrossfade=d=1");
    expect(graph.output).toEqual(expect.arrayContaining(["-c:v", "libx264", "-c:a", "aac"]));
  });
});

const features: [string, (p: Project) => SceneStep, UnderPicture[]?][] = [
  ["a clip in a rounded, keyed, adjusted box with a vignette", () => scene("s", [track("V", [{ asset: "clip", ...half, transform: { ...half.transform!, radius: 0.2, turns: 1, mirrored: true, crop: { top: 0.1, right: 0, bottom: 0, left: 0.1 } }, look: { key: { color: "#00ff00", strength: 50 }, adjust: { brightness: 20, contrast: 10, saturation: -30, warmth: 40 }, blur: 30, pixelate: 20, vignette: 60 } }])])],
  ["keyframes that change shape and opacity", () => scene("s", [track("V", [{ asset: "clip", ...half, keyframes: [{ at: 500_000, box: { x: 0, y: 0, width: 0.8, height: 0.4 }, opacity: 0.3 }, { at: S, box: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, opacity: 1, ease: "linear" }] }])])],
  ["a held frame, a slow clip and a fast one with volume changes", () => scene("s", [track("V", [{ asset: "clip", speed: 0, duration: 500_000 }, { asset: "clip", start: 500_000, duration: 500_000, speed: 0.5, volume: 0.5 }]), track("W", [{ asset: "clip", ...half, speed: 2, volumeChanges: [{ at: 300_000, volume: 0.2 }] }])])],
  ["wipes, dissolves and dips between items", (p) => {
    const t: Track = track("V", [{ id: "a", asset: "clip", duration: 500_000 }, { id: "b", asset: "clip", start: 500_000, duration: 500_000 }]);
    t.transitions = [{ id: "x", from: "a", to: "b", kind: "wipe-left", duration: 200_000 }];
    const u: Track = track("W", [{ id: "c", asset: "clip", ...half, duration: 500_000, fadeIn: 100_000 }, { id: "d", kind: "image", ...half, start: 500_000, duration: 500_000, fadeOut: 200_000, opacity: 0.5 }]);
    u.transitions = [{ id: "y", from: "c", to: "d", kind: "dissolve", duration: 300_000 }];
    const v: Track = track("X", [{ id: "e", kind: "title", text: "Hi", ...half, duration: 500_000 }, { id: "f", asset: "clip", ...half, start: 500_000, duration: 500_000 }]);
    v.transitions = [{ id: "z", from: "e", to: "f", kind: "dip-white", duration: 200_000 }];
    void p;
    return scene("s", [t, u, v], [track("A", [{ kind: "sound", asset: "sound", duration: S, fadeIn: 200_000 }])]);
  }],
  ["a plain title track, a silent clip and a background video and image", () => {
    const titles = track("T", [{ kind: "title", text: "One", ...half, start: 100_000, duration: 300_000 }, { kind: "title", text: "Two", ...half, start: 500_000, duration: 300_000 }]);
    return scene("s", [track("V", [{ asset: "mute", ...half }]), titles], [], {});
  }, [
    { soundtrack: "bg", asset: "clip", kind: "video", fit: "cover", loop: true, position: 1.5 * S, hold: 200_000 },
    { soundtrack: "pic", asset: "img", kind: "image", fit: "contain", loop: false, position: 0, hold: 0 },
  ]],
];

describe("section graphs through the real sidecar", () => {
  it.each(features)("renders %s", async (name, make, under = []) => {
    const p = project([]);
    p.settings = { width: 320, height: 180, fps: 30, background: "#102030" };
    p.assets = [videoAsset("clip", 1), videoAsset("mute", 1, { hasAudio: false }), { id: "sound", kind: "audio", name: "s.m4a", hasAudio: true }];
    const s = make(p);
    p.flow.nodes = [s];
    const graph = sceneSectionGraph(settings(p), s, { duration: S, fadeIn: { duration: 200_000, color: "#fff" }, fadeOut: { duration: 100_000, color: "#000000" } }, under);
    if (name.startsWith("keyframes")) expect(graph.warnings).toEqual(["Keyframes that change an item's shape stretch its contents in the exported video."]);
    const out = await run(graph, name.replace(/\W+/g, "-"));
    const { stderr } = await ffmpegDirect(["-hide_banner", "-i", out, "-f", "null", "-"]);
    expect(stderr).toMatch(/Duration: 00:00:01\.0/);
    expect(stderr).toMatch(/Audio: aac/);
  }, 60_000);

  it("lays a transparent card over the last frame of the section before it", async () => {
    const p = project([]);
    p.settings = { width: 320, height: 180, fps: 30, background: "#000000" };
    const before = file("green.mp4");
    await lavfiClip(before, 1, { color: "green" });
    const graph = cardSectionGraph(settings(p, { image: () => file("mask.png").replace("mask.png", "clear.png") }), { duration: S }, "card-1-q", before);
    await ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", "color=c=black@0:s=320x180,format=rgba", "-frames:v", "1", file("clear.png")]);
    const out = await run(graph, "card");
    const [r, g, b] = await pixelAt(out, 0.5);
    expect(g).toBeGreaterThan(100);
    expect(r + b).toBeLessThan(60);
  }, 60_000);
});
