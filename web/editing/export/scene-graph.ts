// The filter graph of one scene section: the background, the pictures of every
// visible track laid over it in order, and the mix of every sound.
import { t } from "../../i18n/index";
import { encoderInitArgs, encoderUploadSuffix, videoEncodeArgs } from "../../base/ffmpeg/player";
import { itemJoins, noJoin, type ItemJoin } from "../project/item-joins";
import { assetById, hasSound, isMuted, itemEnd, speedOf, toSource, toTimeline } from "../project/items";
import { baseBox, keyframeBound, opacityVaries } from "../project/keyframes";
import type { Box, Item, SceneStep, Track } from "../project/model";
import { FilterGraph, type Graph } from "./filter-graph";
import { hasEffects, keyframeExpression, lookFilters, opacityFilters, pictureSpeed, tempoChain, volumeExpression } from "./filters";
import { dec, delayMs, pictureFileName, safeColor, secs } from "./numbers";
import type { RenderSettings, SectionPiece, UnderPicture } from "./settings";

const even = (value: number) => Math.max(2, 2 * Math.round(value / 2));
const sweepNames: Record<string, string> = { dissolve: "fade", "wipe-left": "wipeleft", "wipe-right": "wiperight", "slide-left": "slideleft", "slide-right": "slideright" };
/** FFmpeg's transition name for a kind; unknown kinds dissolve. */
export const xfadeName = (kind: string): string => (Object.hasOwn(sweepNames, kind) ? sweepNames[kind]! : "fade");

/** A track drawn from one list of pictures: two or more plain titles sharing one box and opacity. */
export function isPlainTitleTrack(track: Track): boolean {
  const items = track.items;
  if (items.length < 2 || track.transitions.length > 0) return false;
  const first = items[0]!;
  const box = JSON.stringify(baseBox(first));
  return items.every(
    (item) =>
      item.kind === "title" &&
      !item.keyframes?.length &&
      !item.animate &&
      !item.fadeIn &&
      !item.fadeOut &&
      (item.opacity ?? 1) === (first.opacity ?? 1) &&
      JSON.stringify(baseBox(item)) === box,
  );
}

/** The picture keys a scene's items need, by kind. */
export function scenePictureKeys(scene: SceneStep): { key: string; item?: Item; track?: Track; kind: "title" | "still" | "mask" | "vignette" | "blank" }[] {
  const keys: ReturnType<typeof scenePictureKeys> = [];
  for (const track of scene.timeline.video) {
    if (track.hidden) continue;
    if (isPlainTitleTrack(track)) keys.push({ key: `blank-${track.id}`, track, kind: "blank" });
    for (const item of track.items) {
      if (item.kind === "title") keys.push({ key: `title-${item.id}`, item, kind: "title" });
      if (item.kind === "image") keys.push({ key: `still-${item.id}`, item, kind: "still" });
      if ((item.transform?.radius ?? 0) > 0 && item.kind !== "title") keys.push({ key: `mask-${item.id}`, item, kind: "mask" });
      if ((item.look?.vignette ?? 0) > 0 && (item.kind === "clip" || item.kind === "image")) keys.push({ key: `vignette-${item.id}`, item, kind: "vignette" });
    }
  }
  return keys;
}

/** An item's box in pixels: position rounded, sides even. */
export function pixelBox(box: Box, width: number, height: number) {
  return { x: Math.round(box.x * width), y: Math.round(box.y * height), w: even(box.width * width), h: even(box.height * height) };
}

const quote = (path: string) => `'${path.replace(/'/g, "'\\''")}'`;

export function sceneSectionGraph(s: RenderSettings, scene: SceneStep, piece: SectionPiece, under: readonly UnderPicture[]): Graph {
  const { width: W, height: H, fps } = s.size;
  const p = s.project;
  const d = piece.duration;
  const g = new FilterGraph(fps);
  let video = g.chain([], [`color=c=${safeColor(p.settings.background)}:s=${W}x${H}:r=${fps}:d=${secs(d)}`, "format=yuv420p"], "base");
  const over = (top: string, position = "x=0:y=0:eof_action=pass") => (video = g.chain([video, top], [`overlay=${position}`], g.label("v")));

  for (const pic of under) {
    if (pic.kind === "image") {
      over(g.chain([g.held(s.image(`across-${pic.soundtrack}`), d)], ["format=rgba", "setpts=PTS-STARTPTS"], g.label("u")));
      continue;
    }
    const index = g.videoInput([...(pic.loop ? ["-stream_loop", "-1"] : []), "-ss", secs(pic.position), "-t", secs(d), "-i", s.file(pic.asset)]);
    const filters = [...fitFilters(pic.fit, W, H, true), "setsar=1", `fps=${fps}`, "setpts=PTS-STARTPTS"];
    if (pic.hold > 0) filters.push(`tpad=start_mode=clone:start_duration=${secs(pic.hold)}`);
    over(g.chain([`${index}:v`], filters, g.label("u")));
  }

  for (const track of scene.timeline.video) {
    if (track.hidden) continue;
    if (isPlainTitleTrack(track)) {
      const first = track.items[0]!;
      const name = `text-${pictureFileName(track.id).slice(0, -4)}.txt`;
      g.files.push({ name, text: plainTitleList(s, track, d) });
      const index = g.input(["-f", "concat", "-safe", "0", "-i", s.workFile(name)]);
      const opacity = first.opacity ?? 1;
      const box = pixelBox(baseBox(first), W, H);
      over(g.chain([`${index}:v`], ["format=rgba", ...(opacity < 1 ? [`colorchannelmixer=aa=${dec(opacity, 3)}`] : [])], g.label("c")), `x=${box.x}:y=${box.y}:eof_action=pass`);
      continue;
    }
    const joins = itemJoins(track);
    for (const item of track.items) {
      if (item.kind === "sound") continue;
      const layer = itemLayer(s, g, item, joins.get(item.id) ?? noJoin(), d);
      if (layer) over(layer.label, layer.position);
    }
  }

  let audio = g.chain([], ["anullsrc=r=48000:cl=stereo", `atrim=0:${secs(d)}`], "silence");
  const entries = soundEntries(s, scene);
  const mixed = [audio];
  for (const entry of entries) {
    const label = soundEntry(s, g, entry, d);
    if (label) mixed.push(label);
  }
  if (mixed.length > 1) audio = g.chain(mixed, [`amix=inputs=${mixed.length}:duration=first:normalize=0`], g.label("m"));

  const vFades: string[] = [];
  const aFades: string[] = [];
  if (piece.fadeIn && piece.fadeIn.duration > 0) {
    vFades.push(`fade=t=in:st=0:d=${secs(piece.fadeIn.duration)}:color=${safeColor(piece.fadeIn.color)}`);
    aFades.push(`afade=t=in:st=0:d=${secs(piece.fadeIn.duration)}`);
  }
  if (piece.fadeOut && piece.fadeOut.duration > 0) {
    const st = secs(d - piece.fadeOut.duration);
    vFades.push(`fade=t=out:st=${st}:d=${secs(piece.fadeOut.duration)}:color=${safeColor(piece.fadeOut.color)}`);
    aFades.push(`afade=t=out:st=${st}:d=${secs(piece.fadeOut.duration)}`);
  }
  const upload = encoderUploadSuffix(s.encoder);
  const tail = [...vFades, ...(upload ? [upload.slice(1)] : [])];
  if (tail.length) video = g.chain([video], tail, g.label("v"));
  if (aFades.length) audio = g.chain([audio], aFades, g.label("a"));
  return g.result(encoderInitArgs(s.encoder), sectionOutput(s, video, audio, d));
}

/** The output arguments of a section. */
export function sectionOutput(s: RenderSettings, video: string, audio: string, d: number): string[] {
  const out = ["-map", `[${video}]`, "-map", `[${audio}]`, ...videoEncodeArgs(s.encoder), "-b:v", `${s.videoKbps}k`, "-r", String(s.size.fps)];
  out.push("-c:a", "aac", "-b:a", `${s.audioKbps}k`, "-ar", "48000", "-ac", "2", "-t", secs(d), "-video_track_timescale", "90000");
  if (s.fragmented) {
    out.push("-g", String(Math.round(s.size.fps * 2)), "-force_key_frames", "expr:gte(t,n_forced*2)", "-movflags", "+frag_keyframe+empty_moov+default_base_moof+global_sidx");
  } else out.push("-movflags", "+faststart");
  return out;
}

/** Scaling a picture to w × h by its fit; `pad` fills a contained picture out to the whole box. */
function fitFilters(fit: string, w: number, h: number, pad: boolean): string[] {
  if (fit === "contain") {
    const out = [`scale=${w}:${h}:force_original_aspect_ratio=decrease:force_divisible_by=2`];
    if (pad) out.push("format=rgba", `pad=${w}:${h}:(ow-iw)/2:(oh-ih)/2:color=black@0`);
    return out;
  }
  return [`scale=${w}:${h}:force_original_aspect_ratio=increase`, `crop=${w}:${h}`];
}

function turnFilters(item: Item): string[] {
  const turns = (((Math.round(item.transform?.turns ?? 0) % 4) + 4) % 4) || 0;
  const table: readonly string[][] = [[], ["transpose=clock"], ["hflip", "vflip"], ["transpose=cclock"]];
  const out = table[turns] ?? [];
  return item.transform?.mirrored ? [...out, "hflip"] : [...out];
}

function cropFilter(item: Item): string[] {
  const c = item.transform?.crop;
  if (!c || (!c.top && !c.right && !c.bottom && !c.left)) return [];
  const f = (v: number) => dec(v, 4);
  return [`crop=iw*${f(1 - c.left - c.right)}:ih*${f(1 - c.top - c.bottom)}:iw*${f(c.left)}:ih*${f(c.top)}`];
}

/** One item's picture as a stream laid over the frame, or undefined when it shows nothing. */
function itemLayer(s: RenderSettings, g: FilterGraph, item: Item, join: ItemJoin, d: number): { label: string; position: string } | undefined {
  const { width: W, height: H, fps } = s.size;
  const speed = speedOf(item);
  let f = item.start - join.before;
  const pEnd = Math.min(d, itemEnd(item) + join.after);
  let source = (item.sourceIn ?? 0) - toSource(item, join.before);
  if (source < 0) {
    f += speed > 0 ? toTimeline(item, -source) : 0;
    source = 0;
  }
  if (f < 0) {
    source += toSource(item, -f);
    f = 0;
  }
  if (pEnd <= f) return undefined;
  const keyed = !!item.keyframes?.length;
  const box = pixelBox(keyed ? keyframeBound(item) : baseBox(item), W, H);
  const radius = (item.transform?.radius ?? 0) * box.h;
  const fit = item.transform?.fit ?? "contain";
  const fades = !!item.fadeIn || !!item.fadeOut || !!join.dissolveIn || join.dips.length > 0;
  const opacity = item.opacity ?? 1;
  const vignette = (item.look?.vignette ?? 0) > 0;
  const place = `setpts=PTS-STARTPTS+${secs(f)}/TB`;
  let label: string;

  if (item.kind === "clip") {
    if (!item.asset) return undefined;
    const held = speed === 0;
    const index = g.videoInput(["-ss", secs(source), "-t", held ? "0.5" : secs(toSource(item, pEnd - f)), "-i", s.file(item.asset)]);
    const filters: string[] = [];
    if (held) filters.push("trim=end_frame=1");
    filters.push(...turnFilters(item), ...cropFilter(item), ...fitFilters(fit, box.w, box.h, false), ...lookFilters(item.look, box.w, box.h));
    const plain = fit === "cover" && !hasEffects(item.look) && !keyed && radius <= 0 && !fades && join.sweeps.length === 0 && opacity >= 1 && !opacityVaries(item) && !vignette;
    if (!plain) filters.push("format=rgba", ...(fit === "contain" ? [`pad=${box.w}:${box.h}:(ow-iw)/2:(oh-ih)/2:color=black@0`] : []));
    filters.push("setsar=1");
    label = g.chain([`${index}:v`], filters, g.label("cv"));
    if (vignette) label = g.chain([label, vignetteInput(s, g, item)], ["overlay=x=(W-w)/2:y=(H-h)/2:format=auto:eof_action=repeat"], g.label("cv"));
    const timing = held ? ["setpts=PTS-STARTPTS", `tpad=stop_mode=clone:stop_duration=${secs(pEnd - f)}`] : pictureSpeed(speed);
    label = g.chain([label], [...timing, `fps=${fps}`, place], g.label("cv"));
  } else {
    const key = `${item.kind === "title" ? "title" : "still"}-${item.id}`;
    const filters: string[] = [];
    if (item.kind === "image" && hasEffects(item.look)) filters.push(...lookFilters(item.look, box.w, box.h));
    filters.push("format=rgba");
    label = g.chain([g.held(s.image(key), pEnd - f)], filters, g.label("sp"));
    if (item.kind === "image" && vignette) label = g.chain([label, vignetteInput(s, g, item)], ["overlay=x=(W-w)/2:y=(H-h)/2:format=auto:eof_action=repeat"], g.label("sp"));
    label = g.chain([label], ["setsar=1", place], g.label("sp"));
  }

  if (radius > 0 && item.kind !== "title") {
    const mask = g.chain([g.held(s.image(`mask-${item.id}`), pEnd - f)], ["format=gray", place], g.label("sm"));
    label = g.chain([label, mask], ["alphamerge"], g.label("sv"));
  }

  const after: string[] = [];
  if (item.fadeIn) after.push(`fade=t=in:st=${secs(item.start)}:d=${secs(item.fadeIn)}:alpha=1`);
  if (item.fadeOut) after.push(`fade=t=out:st=${secs(itemEnd(item) - item.fadeOut)}:d=${secs(item.fadeOut)}:alpha=1`);
  if (join.dissolveIn) after.push(`fade=t=in:st=${secs(join.dissolveIn.start)}:d=${secs(join.dissolveIn.duration)}:alpha=1`);
  for (const dip of join.dips) after.push(`fade=t=${dip.dir}:st=${secs(dip.start)}:d=${secs(dip.duration)}:color=${dip.color}`);
  if (opacityVaries(item)) after.push(...opacityFilters(item, item.start));
  else if (opacity < 1) after.push(`colorchannelmixer=aa=${dec(opacity, 3)}`);
  if (after.length) label = g.chain([label], after, g.label("sv"));

  for (const sweep of join.sweeps) {
    const frame = 1_000_000 / fps;
    const clear = g.chain(
      [],
      [`color=c=black@0:s=${box.w}x${box.h}:r=${fps}:d=${secs(sweep.duration + 2 * frame)}`, "format=rgba", `setpts=PTS-STARTPTS+${secs(sweep.start)}/TB`, `fps=${fps}`],
      g.label("sb"),
    );
    const stepped = g.chain([label], [`fps=${fps}`], g.label("sv"));
    const kind = xfadeName(sweep.kind);
    label =
      sweep.dir === "in"
        ? g.chain([clear, stepped], [`xfade=transition=${kind}:duration=${secs(sweep.duration)}:offset=0`], g.label("sv"))
        : g.chain([stepped, clear], [`xfade=transition=${kind}:duration=${secs(sweep.duration)}:offset=${secs(sweep.start - f)}`], g.label("sv"));
  }

  let position = `x=${box.x}:y=${box.y}:eval=init`;
  if (keyed) {
    const boxes = [baseBox(item), ...item.keyframes!.map((k) => k.box)].map((b) => (b.width * W) / Math.max(1e-9, b.height * H));
    if (Math.max(...boxes) / Math.min(...boxes) > 1.01) g.warnings.push(t("Keyframes that change an item's shape stretch its contents in the exported video."));
    const e = (pick: (b: Box) => number) => keyframeExpression(item, item.start, pick);
    label = g.chain(
      [label],
      [`scale=w='max(2,2*trunc((${e((b) => b.width * W)})/2))':h='max(2,2*trunc((${e((b) => b.height * H)})/2))':eval=frame`],
      g.label("sv"),
    );
    position = `x='${e((b) => b.x * W)}':y='${e((b) => b.y * H)}':eval=frame`;
  }
  return { label, position: `${position}:eof_action=pass:enable='between(t,${secs(f)},${secs(pEnd)})'` };
}

function vignetteInput(s: RenderSettings, g: FilterGraph, item: Item): string {
  const index = g.input(["-i", s.image(`vignette-${item.id}`)]);
  return g.chain([`${index}:v`], ["format=rgba"], g.label("n"));
}

/** The pictures of a plain title track as a concat list: a blank between titles, each cut at the section's end. */
export function plainTitleList(s: RenderSettings, track: Track, d: number): string {
  const blank = quote(s.image(`blank-${track.id}`));
  const lines = ["ffconcat version 1.0"];
  let at = 0;
  for (const item of track.items) {
    if (item.start >= d) break;
    if (item.start > at) lines.push(`file ${blank}`, `duration ${secs(item.start - at)}`);
    const end = Math.min(d, itemEnd(item));
    lines.push(`file ${quote(s.image(`title-${item.id}`))}`, `duration ${secs(end - Math.max(at, item.start))}`);
    at = end;
  }
  lines.push(`file ${blank}`);
  return lines.join("\n") + "\n";
}

interface SoundEntry {
  item: Item;
  asset: string;
  start: number;
  source: number;
  length: number;
  join: ItemJoin;
}

/** Every sound a scene plays: clips' own sound and sound items, with their transition extensions. */
export function soundEntries(s: { project: RenderSettings["project"]; silent: ReadonlySet<string> }, scene: SceneStep): SoundEntry[] {
  const out: SoundEntry[] = [];
  const add = (item: Item, join: ItemJoin, offset: number) => {
    if (!item.asset || isMuted(item) || !(speedOf(item) > 0)) return;
    if (!hasSound(assetById(s.project, item.asset)) || s.silent.has(item.asset)) return;
    out.push({
      item,
      asset: item.asset,
      start: item.start - join.before + offset,
      source: (item.sourceIn ?? 0) - toSource(item, join.before),
      length: item.duration + join.before + join.after,
      join,
    });
  };
  for (const track of scene.timeline.video) {
    if (track.hidden) continue;
    const joins = itemJoins(track);
    for (const item of track.items) if (item.kind === "clip") add(item, joins.get(item.id) ?? noJoin(), item.audioOffset ?? 0);
  }
  for (const track of scene.timeline.audio) {
    if (track.muted) continue;
    const joins = itemJoins(track);
    for (const item of track.items) add(item, joins.get(item.id) ?? noJoin(), 0);
  }
  return out;
}

function soundEntry(s: RenderSettings, g: FilterGraph, entry: SoundEntry, d: number): string | undefined {
  const { item, join } = entry;
  let start = entry.start;
  let source = entry.source;
  let length = entry.length;
  if (start < 0) {
    source += toSource(item, -start);
    length += start;
    start = 0;
  }
  if (source < 0) {
    const later = toTimeline(item, -source);
    start += later;
    length -= later;
    source = 0;
  }
  const a = Math.min(length, d - start);
  if (!(a > 0)) return undefined;
  const speed = speedOf(item);
  const index = g.input(["-ss", secs(source), "-t", secs(toSource(item, a)), "-i", s.file(entry.asset)]);
  const filters = ["aresample=48000", "aformat=sample_fmts=fltp:channel_layouts=stereo"];
  if (speed !== 1) filters.push(...tempoChain(speed), `atrim=0:${secs(a)}`);
  const shift = start - item.start;
  if (item.volumeChanges?.length) {
    filters.push(`volume='${volumeExpression(item, shift)}':eval=frame`);
  } else if ((item.volume ?? 1) !== 1) filters.push(`volume=${dec(item.volume ?? 1, 3)}`);
  const fadeIn = join.soundIn ?? (item.fadeIn ? { start: item.start, duration: item.fadeIn } : undefined);
  const fadeOut = join.soundOut ?? (item.fadeOut ? { start: itemEnd(item) - item.fadeOut, duration: item.fadeOut } : undefined);
  if (fadeIn && fadeIn.duration > 0) filters.push(`afade=t=in:st=${secs(Math.max(0, fadeIn.start - start))}:d=${secs(fadeIn.duration)}`);
  if (fadeOut && fadeOut.duration > 0) filters.push(`afade=t=out:st=${secs(Math.max(0, fadeOut.start - start))}:d=${secs(fadeOut.duration)}`);
  filters.push(`adelay=delays=${delayMs(start)}:all=1`);
  return g.chain([`${index}:a`], filters, g.label("a"));
}

