// The project the export benchmarks render, with its media made on the spot: a screen clip
// with a camera clip in a box over it, two scenes joined by a dissolve and a wipe, a third
// short one, music ducked under speech, captions and chapters.
import { mkdirSync } from "node:fs";
import { lavfiClip, tone } from "../../web/editing/export/testing/media";

const S = 1_000_000;

/** The media files' library paths. */
export const fixtureFiles = ["Recordings/Video/screen.mp4", "Recordings/Video/camera.mp4", "Recordings/Audio/music.m4a"];

/** Makes the media under `abs` (library path → disk path) and answers the project. */
export async function makeExportFixture(abs: (path: string) => string, seconds: number, width: number, height: number, quick: boolean) {
  // Page modules are loaded once the caller has set up what they need.
  const { defaultBake } = await import("../../web/editing/project/create");
  mkdirSync(abs("Recordings/Video"), { recursive: true });
  mkdirSync(abs("Recordings/Audio"), { recursive: true });
  const size = `${width}x${height}`;
  const half = Math.round(seconds / 2);
  await lavfiClip(abs("Recordings/Video/screen.mp4"), seconds, { size, tone: 300 });
  await lavfiClip(abs("Recordings/Video/camera.mp4"), seconds, { size: quick ? "160x90" : "1280x720", tone: 500 });
  await tone(abs("Recordings/Audio/music.m4a"), seconds, 1000);

  const video = (id: string) => ({ id, kind: "video" as const, name: `${id}.mp4`, local: { path: `Recordings/Video/${id}.mp4` }, hasAudio: true, duration: seconds * S, width, height });
  const sceneOf = (id: string, from: number, length: number, extra: Record<string, unknown>) => ({
    id, type: "scene" as const, name: id, exits: {}, chapter: true, ...extra,
    timeline: {
      video: [
        { id: `${id}-screen`, name: "Screen", transitions: [], items: [{ id: `${id}-s`, kind: "clip" as const, asset: "screen", start: 0, duration: length, sourceIn: from, transform: { x: 0, y: 0, width: 1, height: 1, fit: "cover" as const } }] },
        { id: `${id}-camera`, name: "Camera", transitions: [], items: [{ id: `${id}-c`, kind: "clip" as const, asset: "camera", start: 0, duration: length, sourceIn: from, volume: 0, transform: { x: 0.7, y: 0.05, width: 0.25, height: 0.25, fit: "cover" as const } }] },
      ],
      audio: [], markers: [],
    },
  });
  const settings = { width, height, fps: 30, background: "#000000" };
  const first = sceneOf("one", 0, half * S, { exits: { next: "two" }, transitionOut: { kind: "dissolve", duration: S } });
  const second = sceneOf("two", half * S, (seconds - half) * S, { exits: { next: "three" }, transitionOut: { kind: "wipe-left", duration: S } });
  const third = sceneOf("three", 0, 3 * S, {});
  return {
    format: "velmora-project" as const, schema: 1, id: "bench", revision: 0, name: "Bench", updatedAt: "", settings,
    assets: [video("screen"), video("camera"), { id: "music", kind: "audio" as const, name: "music.m4a", local: { path: "Recordings/Audio/music.m4a" }, hasAudio: true, duration: seconds * S }],
    captions: [{ id: "en", language: "en", label: "English", byAsset: {}, byScene: { one: [{ id: "a", start: S, end: 3 * S, text: "Welcome to the show" }], two: [{ id: "b", start: S, end: 2 * S, text: "Part two" }] } }],
    flow: { start: "one", nodes: [first, second, third], variables: [], viewer: { seek: "free" as const, chapters: true } },
    output: { mode: "render" as const, route: {} }, bakes: [defaultBake(settings)],
    soundtracks: [{ id: "bg", asset: "music", sourceIn: 0, startWith: "one", endWith: ["three"], loop: true, whileWaiting: "play" as const, volume: 0.8, duck: 0.25 }],
  };
}
