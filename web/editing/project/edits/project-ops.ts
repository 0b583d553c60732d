// Edit operations on the project as a whole: output, frame, media, captions,
// export recipes and background tracks.
import { t } from "../../../i18n/index";
import { assetById, hasPicture, hasSound, scenes, stepById } from "../items";
import { copy, newId, setOwn, withoutKey, type Asset, type Bake, type CaptionTrack, type Cue, type Project, type Soundtrack } from "../model";
import { bakeSizeFor, refitItem, shapeSize } from "../shapes";
import { refuse } from "./context";
import type { Op } from "./item-ops";

export function setOutput(p: Project, op: Op): void {
  p.output.mode = op["mode"];
}

export function setShape(p: Project, op: Op): void {
  const size = shapeSize(op["shape"]);
  const old = { width: p.settings.width, height: p.settings.height };
  if (size.width === old.width && size.height === old.height) return;
  p.settings.width = size.width;
  p.settings.height = size.height;
  for (const scene of scenes(p)) {
    for (const track of scene.timeline.video) track.items = track.items.map((item) => refitItem(item, old, size));
  }
  for (const bake of p.bakes) Object.assign(bake.video, bakeSizeFor(size, bake.video));
}

export function setLimit(p: Project, op: Op): void {
  if (op["limit"]) p.settings.limit = copy(op["limit"]);
  else delete p.settings.limit;
}

export function flowOptions(p: Project, op: Op): void {
  const flow = p.flow as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries((op["changes"] ?? {}) as Record<string, unknown>)) {
    if (key === "nodes" || key === "start") continue;
    flow[key] = copy(value);
  }
}

function putById<T extends { id: string }>(list: T[], value: T): void {
  const index = list.findIndex((entry) => entry.id === value.id);
  if (index >= 0) list[index] = copy(value);
  else list.push(copy(value));
}

export function putAsset(p: Project, op: Op): void {
  putById(p.assets, op["asset"] as Asset);
}

const usesAsset = (scene: ReturnType<typeof scenes>[number], id: string) =>
  [...scene.timeline.video, ...scene.timeline.audio].some((track) => track.items.some((item) => item.asset === id));

export function mediaChanged(p: Project, op: Op): void {
  const asset = assetById(p, op["asset"]) ?? refuse(t("That media isn't in the project."));
  const probe = op["probe"] as Partial<Asset> | undefined;
  if (probe) {
    for (const key of ["duration", "width", "height"] as const) if (probe[key] !== undefined) asset[key] = probe[key];
  }
  for (const scene of scenes(p)) {
    if (!usesAsset(scene, asset.id)) continue;
    const changed = scene.changedMedia ?? [];
    if (!changed.includes(asset.id)) scene.changedMedia = [...changed, asset.id];
  }
}

export function mediaChecked(p: Project, op: Op): void {
  const step = stepById(p, op["node"]) ?? refuse(t("That step doesn't exist."));
  delete (step as { changedMedia?: string[] }).changedMedia;
}

/** The English name of a language code, or the code itself. */
export function languageLabel(code: string): string {
  try {
    const name = new Intl.DisplayNames(["en"], { type: "language" }).of(code);
    return name && name !== code ? name : code;
  } catch {
    return code;
  }
}

export function assetCaptionsOp(p: Project, op: Op): void {
  const asset = String(op["asset"]);
  const code = String(op["language"] ?? "");
  const key = code.split(/[-_]/)[0]!.toLowerCase();
  const cues = op["cues"] as Cue[] | undefined;
  const drop = (track: CaptionTrack) => {
    if (Object.prototype.hasOwnProperty.call(track.byAsset, asset)) track.byAsset = withoutKey(track.byAsset, asset);
  };
  if (!cues || cues.length === 0) {
    p.captions.forEach(drop);
    return;
  }
  let target = p.captions.find((track) => track.language === key);
  if (!target) {
    target = { id: newId(), language: key, label: languageLabel(code), byAsset: {}, byScene: {} };
    p.captions.push(target);
  }
  for (const track of p.captions) if (track !== target) drop(track);
  const byAsset = { ...target.byAsset };
  setOwn(byAsset, asset, copy(cues));
  target.byAsset = byAsset;
}

export function captionStyle(p: Project, op: Op): void {
  const track = p.captions.find((captions) => captions.id === op["captions"]) ?? refuse(t("Those captions don't exist."));
  if (op["style"]) track.open = copy(op["style"]);
  else delete track.open;
}

export function putBake(p: Project, op: Op): void {
  putById(p.bakes, op["bake"] as Bake);
}

export function putSoundtrack(p: Project, op: Op): void {
  const soundtrack = op["soundtrack"] as Soundtrack;
  const asset = assetById(p, soundtrack.asset) ?? refuse(t("That media isn't in the project."));
  if (soundtrack.picture) {
    if (!hasPicture(asset)) refuse(t('"{asset.name}" has no video.', [asset.name]));
  } else if (!hasSound(asset)) refuse(t('"{asset.name}" has no sound.', [asset.name]));
  if (!stepById(p, soundtrack.startWith)) refuse(t("That step doesn't exist."));
  putById(p.soundtracks, soundtrack);
}

export function removeSoundtrack(p: Project, op: Op): void {
  p.soundtracks = p.soundtracks.filter((soundtrack) => soundtrack.id !== op["soundtrack"]);
}
