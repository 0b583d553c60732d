// Edit operations on scenes and their tracks.
import { t } from "../../../i18n/index";
import { itemEnd, sceneLength, trackById } from "../items";
import { copy, newId, own, setOwn, withoutKey, type Marker, type Project, type SceneStep, type Track } from "../model";
import { captionTitles } from "../scene-captions";
import { refuse, sceneToEdit, trackToEdit } from "./context";
import { nextTrackName, type Op } from "./item-ops";
import { insertTime, removeTime, rippleTracks, splitItem } from "./timeline-rules";

const allTracks = (scene: SceneStep) => [...scene.timeline.video, ...scene.timeline.audio];

export function insertTimeOp(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  const every = new Set(allTracks(scene).map((track) => track.id));
  insertTime(p, scene, rippleTracks(scene, every), Number(op["at"]), Number(op["duration"]));
}

export function removeTimeOp(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  removeTime(p, scene, rippleTracks(scene, new Set()), Number(op["start"]), Number(op["end"]));
}

export function updateScene(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]) as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries((op["changes"] ?? {}) as Record<string, unknown>)) {
    if (key === "id" || key === "type") continue;
    if (value === undefined || value === null) delete scene[key];
    else scene[key] = copy(value);
  }
}

export function putMarker(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  const marker = { ...(op["marker"] as Marker) };
  marker.at = Math.max(0, Math.round(marker.at));
  const markers = scene.timeline.markers.filter((existing) => existing.id !== marker.id);
  markers.push(marker);
  scene.timeline.markers = markers.sort((a, b) => a.at - b.at);
}

export function removeMarker(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  scene.timeline.markers = scene.timeline.markers.filter((marker) => marker.id !== op["marker"]);
}

export function splitScene(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  const at = Number(op["at"]);
  if (!(at > 0 && at < sceneLength(scene))) refuse(t("Split somewhere inside the scene."));
  const name = `${scene.name || t("Scene")} (2)`;
  const twin = (track: Track): Track => {
    const { items: _items, transitions: _transitions, ...flags } = track;
    return { ...flags, id: newId(), items: [], transitions: [] };
  };
  const later: SceneStep = {
    id: newId(),
    type: "scene",
    name,
    exits: scene.exits,
    timeline: { video: scene.timeline.video.map(twin), audio: scene.timeline.audio.map(twin), markers: [] },
  };
  const pairs: [Track, Track][] = [
    ...scene.timeline.video.map((track, i): [Track, Track] => [track, later.timeline.video[i]!]),
    ...scene.timeline.audio.map((track, i): [Track, Track] => [track, later.timeline.audio[i]!]),
  ];
  for (const [track, moved] of pairs) {
    for (const item of [...track.items]) if (item.start < at && itemEnd(item) > at) splitItem(track, item, at);
    const going = track.items.filter((item) => item.start >= at);
    const ids = new Set(going.map((item) => item.id));
    track.items = track.items.filter((item) => !ids.has(item.id));
    moved.items = going.map((item) => ({ ...item, start: item.start - at }));
    moved.transitions = track.transitions.filter((tr) => ids.has(tr.from) && ids.has(tr.to));
    track.transitions = track.transitions.filter((tr) => !ids.has(tr.from) && !ids.has(tr.to));
  }
  later.timeline.markers = scene.timeline.markers.filter((marker) => marker.at >= at).map((marker) => ({ ...marker, at: marker.at - at }));
  scene.timeline.markers = scene.timeline.markers.filter((marker) => marker.at < at);
  for (const captions of p.captions) {
    const cues = own(captions.byScene, scene.id);
    if (!cues) continue;
    setOwn(captions.byScene, scene.id, cues.filter((cue) => cue.start < at).map((cue) => ({ ...cue, end: Math.min(cue.end, at) })));
    const moved = cues.filter((cue) => cue.end > at).map((cue) => ({ ...cue, id: newId(), start: Math.max(0, cue.start - at), end: cue.end - at }));
    if (moved.length) setOwn(captions.byScene, later.id, moved);
  }
  if (scene.transitionOut) later.transitionOut = scene.transitionOut;
  delete scene.transitionOut;
  if (scene.captionsFrom) later.captionsFrom = scene.captionsFrom;
  scene.exits = { next: later.id };
  // The old scene's choice for rendered videos now belongs to the scene that took its exits.
  const route = own(p.output.route, scene.id);
  if (route !== undefined) {
    p.output.route = withoutKey(p.output.route, scene.id);
    setOwn(p.output.route, later.id, route);
  }
  for (const soundtrack of p.soundtracks) soundtrack.endWith = soundtrack.endWith.map((id) => (id === scene.id ? later.id : id));
  p.flow.nodes.splice(p.flow.nodes.indexOf(scene) + 1, 0, later);
}

export function addTrack(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  const kind = op["kind"] === "audio" ? "audio" : "video";
  const list = scene.timeline[kind];
  const track: Track = { id: op["id"] ?? newId(), name: nextTrackName(scene, kind === "audio" ? "A" : "V"), items: [], transitions: [] };
  if (op["after"] !== undefined && op["after"] !== null) {
    const index = list.findIndex((existing) => existing.id === op["after"]);
    if (index < 0) refuse(t("That isn't one of the scene's {kind} tracks.", [kind]));
    list.splice(index + 1, 0, track);
  } else list.push(track);
}

export function updateTrack(p: Project, op: Op): void {
  const found = trackById(p, op["track"]) ?? refuse(t("That track doesn't exist."));
  const video = found.scene.timeline.video.includes(found.track);
  const changes = (op["changes"] ?? {}) as Record<string, unknown>;
  if (video && "muted" in changes) refuse(t("Video tracks are hidden, not muted."));
  if (!video && "hidden" in changes) refuse(t("Audio tracks are muted, not hidden."));
  const target = found.track as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(changes)) {
    if (key === "id" || key === "items" || key === "transitions") continue;
    if (value === undefined || value === null || value === false) delete target[key];
    else target[key] = copy(value);
  }
}

export function removeTrack(p: Project, op: Op): void {
  const { scene, track } = trackToEdit(p, op["track"]);
  if (scene.timeline.video.includes(track)) {
    if (scene.timeline.video.length === 1) refuse(t("A scene needs a video track."));
    scene.timeline.video = scene.timeline.video.filter((other) => other !== track);
  } else scene.timeline.audio = scene.timeline.audio.filter((other) => other !== track);
}

/** The name of a track made from a caption track. */
export const captionTrackName = (captions: { label: string; language: string }) => t("Captions ({track.label || track.language})", [captions.label || captions.language]);

export function captionText(p: Project, op: Op): void {
  const scene = sceneToEdit(p, op["scene"]);
  const captions = p.captions.find((track) => track.id === op["captions"]) ?? refuse(t("Those captions don't exist."));
  const id: string = op["id"] ?? newId();
  const titles = captionTitles(p, captions, scene, id);
  if (titles.length === 0) refuse(t("This step has no captions in that language."));
  scene.timeline.video.push({ id, name: captionTrackName(captions), items: titles, transitions: [] });
}

export function styleText(p: Project, op: Op): void {
  const { track } = trackToEdit(p, op["track"]);
  const titles = track.items.filter((item) => item.kind === "title");
  if (titles.length === 0) refuse(t("{track.name} has no text.", [track.name]));
  for (const title of titles) title.style = copy(op["style"]);
}
