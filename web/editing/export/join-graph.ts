// Joining the sections into one video: cross-fades where pieces overlap, the
// background tracks mixed under everything, caption tracks and chapters.
import { encoderInitArgs, encoderUploadSuffix, videoEncodeArgs, type H264Candidate } from "../../base/ffmpeg/player";
import type { BakePlan } from "../project/bake-plan";
import { assetById, hasSound, sceneById } from "../project/items";
import type { Project } from "../project/model";
import { FilterGraph, type Graph } from "./filter-graph";
import { dec, delayMs, secs } from "./numbers";
import { soundEntries, xfadeName } from "./scene-graph";

export interface CaptionFile {
  file: string;
  language: string;
  label: string;
}

export interface JoinInput {
  project: Project;
  plan: BakePlan;
  sections: string[];
  concatList: string;
  /** Disk path of each asset's file. */
  media: (asset: string) => string;
  silent: ReadonlySet<string>;
  captions: CaptionFile[];
  chapters?: string;
  encoder: H264Candidate;
  rates: { videoKbps: number; audioKbps: number };
  fps: number;
}

const languageCodes: Record<string, string> = {
  en: "eng", es: "spa", fr: "fra", de: "deu", it: "ita", pt: "por", nl: "nld", ja: "jpn", zh: "zho",
  ko: "kor", ru: "rus", ar: "ara", hi: "hin", pl: "pol", sv: "swe", tr: "tur", uk: "ukr", vi: "vie",
};

/** The three-letter code of a caption language, when it has one. */
export const languageCode = (language: string): string | undefined =>
  Object.hasOwn(languageCodes, language.slice(0, 2)) ? languageCodes[language.slice(0, 2)] : undefined;

/** Where each piece starts in the plan. */
export function pieceStarts(plan: BakePlan): number[] {
  const starts: number[] = [];
  let at = 0;
  for (const piece of plan.pieces) {
    at -= piece.overlapIn?.duration ?? 0;
    starts.push(at);
    at += piece.duration;
  }
  return starts;
}

/** The stretches of the plan in which a scene makes sound, merged. */
export function speechStretches(project: Project, plan: BakePlan, silent: ReadonlySet<string>): [number, number][] {
  const starts = pieceStarts(plan);
  const ranges: [number, number][] = [];
  plan.pieces.forEach((piece, i) => {
    const scene = piece.kind === "scene" ? sceneById(project, piece.node) : undefined;
    if (!scene) return;
    for (const entry of soundEntries({ project, silent }, scene)) {
      const from = Math.max(0, entry.start);
      const to = Math.min(piece.duration, entry.start + entry.length);
      if (to > from) ranges.push([from + starts[i]!, to + starts[i]!]);
    }
  });
  ranges.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([...r]);
  }
  return merged;
}

const between = (ranges: readonly { start: number; end: number }[]) => ranges.map((r) => `between(t,${secs(r.start)},${secs(r.end)})`).join("+");

export function joinGraph(input: JoinInput): Graph {
  const { project, plan, fps } = input;
  const g = new FilterGraph(fps);
  const overlaps = plan.pieces.some((piece) => (piece.overlapIn?.duration ?? 0) > 0);
  let video: string;
  let audio: string;
  if (!overlaps) {
    const index = g.input(["-f", "concat", "-safe", "0", "-i", input.concatList]);
    video = `${index}:v`;
    audio = `${index}:a`;
  } else {
    const indexes = input.sections.map((file) => g.input(["-i", file]));
    video = `${indexes[0]}:v`;
    audio = `${indexes[0]}:a`;
    let so = plan.pieces[0]?.duration ?? 0;
    plan.pieces.slice(1).forEach((piece, k) => {
      const i = indexes[k + 1]!;
      const overlap = piece.overlapIn?.duration ?? 0;
      if (overlap > 0) {
        const a = g.chain([video], [`fps=${fps}`], g.label("xv"));
        const b = g.chain([`${i}:v`], [`fps=${fps}`], g.label("xv"));
        video = g.chain([a, b], [`xfade=transition=${xfadeName(piece.overlapIn!.kind)}:duration=${secs(overlap)}:offset=${secs(so - overlap)}`], g.label("xv"));
        audio = g.chain([audio, `${i}:a`], [`acrossfade=d=${secs(overlap)}`], g.label("xa"));
      } else {
        video = g.chain([video, `${i}:v`], ["concat=n=2:v=1:a=0"], g.label("xv"));
        audio = g.chain([audio, `${i}:a`], ["concat=n=2:v=0:a=1"], g.label("xa"));
      }
      so += piece.duration - overlap;
    });
  }

  const speech = speechStretches(project, plan, input.silent);
  const backgrounds: string[] = [];
  for (const span of plan.soundtracks) {
    const track = project.soundtracks.find((tr) => tr.id === span.soundtrack);
    if (!track || (track.volume ?? 1) === 0) continue;
    const asset = assetById(project, track.asset);
    if (!asset || !hasSound(asset) || input.silent.has(asset.id)) continue;
    const index = g.input([...(track.loop ? ["-stream_loop", "-1"] : []), "-ss", secs(track.sourceIn ?? 0), "-i", input.media(asset.id)]);
    const stretches: { start: number; end: number }[] = [];
    if (track.whileWaiting === "pause") {
      let at = span.start;
      for (const wait of span.waits) {
        if (wait.start > at) stretches.push({ start: at, end: wait.start });
        at = Math.max(at, wait.end);
      }
      if (span.end > at) stretches.push({ start: at, end: span.end });
    } else stretches.push({ start: span.start, end: span.end });
    if (!stretches.length) continue;
    let sound = g.chain([`${index}:a`], ["aresample=48000", "aformat=sample_fmts=fltp:channel_layouts=stereo"], g.label("r"));
    const parts = stretches.length > 1 ? stretches.map(() => g.label("r")) : [sound];
    if (stretches.length > 1) g.chains.push(`[${sound}]asplit=${stretches.length}${parts.map((l) => `[${l}]`).join("")}`);
    let used = 0;
    const placed = stretches.map((stretch, k) => {
      const length = stretch.end - stretch.start;
      const out = g.chain(
        [parts[k]!],
        [`atrim=start=${secs(used)}:end=${secs(used + length)}`, "asetpts=PTS-STARTPTS", `adelay=delays=${delayMs(stretch.start)}:all=1`],
        g.label("r"),
      );
      used += length;
      return out;
    });
    sound = placed.length > 1 ? g.chain(placed, [`amix=inputs=${placed.length}:duration=longest:normalize=0`], g.label("r")) : placed[0]!;
    let expression = dec(track.volume ?? 1, 3);
    const duck = track.duck;
    const touching = speech.map(([start, end]) => ({ start, end })).filter((r) => r.end > span.start && r.start < span.end);
    if (duck !== undefined && touching.length) expression += `*if(${between(touching)},${dec(duck, 3)},1)`;
    if (track.whileWaiting === "quiet" && span.waits.length) expression += `*if(${between(span.waits)},${dec(duck ?? 0.3, 3)},1)`;
    const length = span.end - span.start;
    const fadeIn = Math.min(track.fadeIn ?? 0, length);
    const fadeOut = Math.min(track.fadeOut ?? 0, length);
    const filters = [`volume='${expression}':eval=frame`];
    if (fadeIn > 0) filters.push(`afade=t=in:st=${secs(span.start)}:d=${secs(fadeIn)}`);
    if (fadeOut > 0) filters.push(`afade=t=out:st=${secs(span.end - fadeOut)}:d=${secs(fadeOut)}`);
    backgrounds.push(g.chain([sound], filters, g.label("w")));
  }
  if (backgrounds.length) audio = g.chain([audio, ...backgrounds], [`amix=inputs=${backgrounds.length + 1}:duration=first:normalize=0`], g.label("w"));

  const upload = encoderUploadSuffix(input.encoder);
  if (overlaps && upload) video = g.chain([video], [upload.slice(1)], g.label("xv"));
  const ref = (label: string) => (/^\d+:[va]$/.test(label) ? label : `[${label}]`);
  const output = ["-map", ref(video), "-map", ref(audio)];
  if (overlaps) output.push(...videoEncodeArgs(input.encoder), "-b:v", `${input.rates.videoKbps}k`, "-r", String(fps));
  else output.push("-c:v", "copy");
  if (overlaps || backgrounds.length) output.push("-c:a", "aac", "-b:a", `${input.rates.audioKbps}k`);
  else output.push("-c:a", "copy");
  input.captions.forEach((caption, i) => {
    const index = g.input(["-i", caption.file]);
    output.push("-map", `${index}:s`);
    const code = languageCode(caption.language);
    if (code) output.push(`-metadata:s:s:${i}`, `language=${code}`);
    output.push(`-metadata:s:s:${i}`, `handler_name=${caption.label}`);
  });
  if (input.captions.length) output.push("-c:s", "mov_text");
  if (input.chapters !== undefined) {
    const index = g.input(["-i", input.chapters]);
    output.push("-map_chapters", String(index));
  }
  output.push("-movflags", "+faststart");
  return g.result(overlaps ? encoderInitArgs(input.encoder) : [], output);
}

export interface Chapter {
  at: number;
  title: string;
}

export function chapterList(project: Project, plan: BakePlan): Chapter[] {
  const starts = pieceStarts(plan);
  const out: Chapter[] = [];
  plan.pieces.forEach((piece, i) => {
    const scene = piece.kind === "scene" ? sceneById(project, piece.node) : undefined;
    if (scene?.chapter) out.push({ at: Math.max(0, starts[i]!), title: scene.name || "Chapter" });
  });
  return out;
}

const escapeMeta = (text: string) => text.replace(/[=;#\\]/g, (c) => `\\${c}`).replace(/\r\n|\r|\n/g, " ");

/** The chapters as FFmpeg metadata, or undefined when there are none. */
export function chaptersFile(chapters: readonly Chapter[], duration: number): string | undefined {
  if (!chapters.length) return undefined;
  const lines = [";FFMETADATA1"];
  chapters.forEach((chapter, i) => {
    const end = chapters[i + 1]?.at ?? duration;
    lines.push("[CHAPTER]", "TIMEBASE=1/1000", `START=${Math.round(chapter.at / 1000)}`, `END=${Math.round(end / 1000)}`, `title=${escapeMeta(chapter.title)}`);
  });
  return lines.join("\n") + "\n";
}

/** A concat list of the files, each path in single quotes. */
export const concatList = (files: readonly string[]): string => files.map((file) => `file '${file.replace(/'/g, "'\\''")}'\n`).join("");
