// The page side of the project player benchmark, bundled and run inside the real program: one
// side plays six clips through the project player, the other the same six files in plain video
// elements, each in the same box on screen and measured over the same stretch of playing.
import { restoreDefine } from "./bundle-names";
import { ProjectPlayer } from "../../web/editing/player/project-player";
import type { Project } from "../../web/editing/project/model";
import { library } from "../../web/library/library";

restoreDefine();

const S = 1_000_000;
const COLUMNS = 3;
const ROWS = 2;

export interface SideOptions {
  /** Library paths of the clips, one a box. */
  paths: string[];
  width: number;
  height: number;
  seconds: number;
  warmMs: number;
  windowMs: number;
}

export interface SideResult {
  /** Animation-frame intervals over the window, in ms. */
  intervals: number[];
  /** Summed over the six videos during the window. */
  dropped: number;
  frames: number;
  /** Whether the engine reports playback quality at all. */
  quality: boolean;
  /** From asking for the addresses to all six able to play on. */
  readyMs: number;
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** What each video is doing, for a failure's message. */
const states = (videos: HTMLVideoElement[]) => videos.map((v) => `${v.paused ? "paused" : "playing"} at ${v.currentTime.toFixed(2)} s, ready ${v.readyState}${v.error ? `, error ${v.error.code}` : ""}`).join("; ");

async function until(what: string, probe: () => boolean, videos: () => HTMLVideoElement[], limitMs = 60_000): Promise<void> {
  const end = performance.now() + limitMs;
  while (!probe()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what} (${states(videos())})`);
    await sleep(20);
  }
}

/** A scene of six clips in a 3 × 2 grid, each on its own track, as the editor makes them. */
export function gridProject(options: SideOptions): Project {
  const { paths, width, height, seconds } = options;
  const settings = { width, height, fps: 30, background: "#000000" };
  return {
    format: "velmora-project",
    schema: 1,
    id: "player-bench",
    revision: 0,
    name: "Player bench",
    updatedAt: "",
    settings,
    assets: paths.map((path, i) => ({ id: `clip${i}`, kind: "video", name: path.slice(path.lastIndexOf("/") + 1), local: { path }, hasAudio: false, duration: seconds * S, width, height })),
    captions: [],
    flow: {
      start: "grid",
      nodes: [
        {
          id: "grid",
          type: "scene",
          name: "Grid",
          exits: {},
          timeline: {
            video: paths.map((_, i) => ({
              id: `track${i}`,
              name: `Clip ${i + 1}`,
              transitions: [],
              items: [{ id: `item${i}`, kind: "clip", asset: `clip${i}`, start: 0, duration: seconds * S, sourceIn: 0, transform: { ...cell(i), fit: "cover" } }],
            })),
            audio: [],
            markers: [],
          },
        },
      ],
      variables: [],
      viewer: { seek: "free", chapters: false },
    },
    output: { mode: "render", route: {} },
    bakes: [],
    soundtracks: [],
  };
}

/** Where the i-th box sits, as fractions of the frame. */
function cell(i: number) {
  return { x: (i % COLUMNS) / COLUMNS, y: Math.floor(i / COLUMNS) / ROWS, width: 1 / COLUMNS, height: 1 / ROWS };
}

/** The box both sides draw into: the same place and size on screen, over the program's page. */
function frameBox(options: SideOptions): HTMLDivElement {
  const box = document.createElement("div");
  const width = Math.min(innerWidth, 1280);
  Object.assign(box.style, { position: "fixed", left: "0", top: "0", width: `${width}px`, height: `${Math.round((width * options.height) / options.width)}px`, zIndex: "2147483647", background: "#000" });
  document.body.append(box);
  return box;
}

async function urls(paths: string[]): Promise<string[]> {
  return Promise.all(paths.map(async (path) => (await library().mediaUrl(path)).url));
}

/** Plays on for the warm-up, then counts animation frames and video frames over the window. */
async function measure(playing: () => HTMLVideoElement[], options: SideOptions): Promise<Omit<SideResult, "readyMs">> {
  await sleep(options.warmMs);
  // The elements playing when the window opens are the ones counted, whatever joins them later.
  const shown = playing();
  const videos = () => shown;
  const quality = videos().every((v) => typeof v.getVideoPlaybackQuality === "function");
  const counts = () => videos().map((v) => (quality ? v.getVideoPlaybackQuality() : { droppedVideoFrames: 0, totalVideoFrames: 0 }));
  const before = counts();
  const stamps: number[] = [];
  await new Promise<void>((done) => {
    const end = performance.now() + options.windowMs;
    const tick = (now: number) => {
      stamps.push(now);
      if (now < end) requestAnimationFrame(tick);
      else done();
    };
    requestAnimationFrame(tick);
  });
  const after = counts();
  if (videos().some((v) => v.ended)) throw new Error("a video ended before the window did: make the clips longer");
  const delta = (key: "droppedVideoFrames" | "totalVideoFrames") => after.reduce((sum, q, i) => sum + q[key] - before[i]![key], 0);
  return { intervals: stamps.slice(1).map((t, i) => t - stamps[i]!), dropped: delta("droppedVideoFrames"), frames: delta("totalVideoFrames"), quality };
}

const ready = (videos: HTMLVideoElement[]) => videos.length === 6 && videos.every((v) => v.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA);

/** The six clips through the project player, from a fresh element to its release. */
export async function playerSide(options: SideOptions): Promise<SideResult> {
  const box = frameBox(options);
  const started = performance.now();
  const player = new ProjectPlayer();
  const project = gridProject(options);
  const line = { visits: [{ kind: "scene" as const, key: "0", node: "grid", start: 0, duration: options.seconds * S }], runs: [], duration: options.seconds * S };
  const byAsset = new Map(project.assets.map((a) => [a.id, a.local!.path]));
  player.project = project;
  player.show = line;
  player.muted = true;
  player.urlOf = async (asset) => {
    const path = byAsset.get(asset);
    return path ? (await library().mediaUrl(path)).url : undefined;
  };
  Object.assign(player.style, { width: "100%", height: "100%" });
  box.append(player);
  // Only the element showing each clip has an address; the seeking helpers stay empty while playing.
  const videos = () => [...(player.shadowRoot?.querySelectorAll("video") ?? [])].filter((v) => v.getAttribute("src"));
  try {
    await until("the player's six videos to load", () => ready(videos()), videos);
    const readyMs = performance.now() - started;
    player.play();
    await until("the player to play", () => videos().every((v) => !v.paused && v.currentTime > 0), () => [...(player.shadowRoot?.querySelectorAll("video") ?? [])]);
    const measured = await measure(videos, options);
    if (!player.playing) throw new Error("the player stopped before the window ended: make the clips longer");
    return { ...measured, readyMs };
  } finally {
    player.remove();
    box.remove();
  }
}

/** The same six files in plain video elements, each filling its grid box as the player's clips do. */
export async function plainSide(options: SideOptions): Promise<SideResult> {
  const box = frameBox(options);
  const started = performance.now();
  const videos = (await urls(options.paths)).map((url, i) => {
    const video = document.createElement("video");
    Object.assign(video, { muted: true, playsInline: true, preload: "auto", crossOrigin: "anonymous" });
    const place = cell(i);
    Object.assign(video.style, { position: "absolute", left: `${place.x * 100}%`, top: `${place.y * 100}%`, width: `${place.width * 100}%`, height: `${place.height * 100}%`, objectFit: "cover" });
    video.src = url;
    box.append(video);
    return video;
  });
  try {
    await until("the six videos to load", () => ready(videos), () => videos);
    const readyMs = performance.now() - started;
    await Promise.all(videos.map((v) => v.play()));
    return { ...(await measure(() => videos, options)), readyMs };
  } finally {
    for (const video of videos) {
      video.pause();
      video.removeAttribute("src");
      video.load();
    }
    box.remove();
  }
}
