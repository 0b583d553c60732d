// Small projects for tests, built from short descriptions.
import { defaultBake } from "../create";
import type { AnyStep, Asset, Item, Project, SceneStep, Track } from "../model";

export const S = 1_000_000;

let counter = 0;
export const uid = (prefix = "id") => `${prefix}${++counter}`;

export function track(name: string, items: Partial<Item>[] = [], extra: Partial<Track> = {}): Track {
  return {
    id: extra.id ?? `t-${name}`,
    name,
    items: items.map((item) => ({ id: uid("i"), kind: "clip", start: 0, duration: S, ...item }) as Item),
    transitions: [],
    ...extra,
  };
}

export function scene(id: string, video: Track[] = [track("V1")], audio: Track[] = [], extra: Partial<SceneStep> = {}): SceneStep {
  return { id, type: "scene", name: id, exits: {}, timeline: { video, audio, markers: [] }, ...extra };
}

export const videoAsset = (id: string, seconds = 60, extra: Partial<Asset> = {}): Asset => ({
  id,
  kind: "video",
  name: `${id}.mp4`,
  local: { path: `Recordings/Video/${id}.mp4` },
  hasAudio: true,
  duration: seconds * S,
  width: 1920,
  height: 1080,
  ...extra,
});

export function project(nodes: AnyStep[], extra: Partial<Project> = {}): Project {
  const settings = { width: 1920, height: 1080, fps: 30, background: "#000000" };
  return {
    format: "velmora-project",
    schema: 1,
    id: "p1",
    revision: 0,
    name: "Test",
    updatedAt: "2025-01-01T00:00:00.000Z",
    settings,
    assets: [],
    captions: [],
    flow: { start: nodes[0]?.id ?? "", nodes, variables: [], viewer: { seek: "free", chapters: true } },
    output: { mode: "both", route: {} },
    bakes: [defaultBake(settings)],
    soundtracks: [],
    ...extra,
  };
}

/** A chain of steps, each leading to the next by "next". */
export function chain(steps: AnyStep[]): AnyStep[] {
  steps.forEach((step, i) => {
    const next = steps[i + 1];
    if (next && Object.keys(step.exits).length === 0 && step.type !== "end") step.exits = { next: next.id };
  });
  return steps;
}

/** Deep-freezes a value so that a change to it throws. */
export function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}
