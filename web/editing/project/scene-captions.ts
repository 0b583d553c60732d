// The captions a scene shows for one caption track: its own cues and the cues
// of the recordings it plays, mapped to scene time; and those cues as titles.
import { assetById, isMuted, itemEnd, sceneLength, speedOf } from "./items";
import { own, type CaptionTrack, type Cue, type Item, type Project, type SceneStep, type TitleStyle, type Track } from "./model";
import { captionTextStyle } from "./tables";

export function sceneCaptionCues(p: Project, captions: CaptionTrack, scene: SceneStep): Cue[] {
  const cues: (Cue & { media?: string; whole?: number })[] = (own(captions.byScene, scene.id) ?? []).map((cue) => ({ ...cue }));
  const sources: { item: Item; rank: number }[] = [];
  const tracks = [...scene.timeline.video.filter((track) => !track.hidden), ...scene.timeline.audio.filter((track) => !track.muted)];
  const allTracks = [...scene.timeline.video, ...scene.timeline.audio];
  for (const track of tracks) {
    for (const item of track.items) {
      if ((item.kind !== "clip" && item.kind !== "sound") || isMuted(item) || speedOf(item) === 0) continue;
      if (!item.asset || !own(captions.byAsset, item.asset)?.length) continue;
      sources.push({ item, rank: item.asset === scene.captionsFrom ? -1 : allTracks.indexOf(track) });
    }
  }
  const seen = new Set<string>();
  for (const { item, rank } of sources) {
    const speed = speedOf(item);
    const mediaStart = item.sourceIn ?? 0;
    const mediaEnd = mediaStart + Math.round(item.duration * speed);
    for (const cue of own(captions.byAsset, item.asset!) ?? []) {
      const from = Math.max(cue.start, mediaStart);
      const to = Math.min(cue.end, mediaEnd);
      if (to <= from) continue;
      const start = item.start + Math.round((from - mediaStart) / speed);
      const end = item.start + Math.round((to - mediaStart) / speed);
      const covered = sources.some(
        (other) => other.item.asset !== item.asset && other.rank < rank && other.item.start < end && itemEnd(other.item) > start,
      );
      if (covered) continue;
      const key = `${start}|${end}|${cue.text}`;
      if (seen.has(key)) continue;
      seen.add(key);
      cues.push({ id: `${cue.id}@${item.id}`, start, end, text: cue.text, media: cue.id, whole: Math.round((cue.end - cue.start) / speed) });
    }
  }
  cues.sort((a, b) => a.start - b.start || a.end - b.end);
  const joined: typeof cues = [];
  for (const cue of cues) {
    const last = joined[joined.length - 1];
    if (last && cue.media && last.media === cue.media && Math.abs(cue.start - last.end) <= 1000) last.end = Math.max(last.end, cue.end);
    else joined.push({ ...cue });
  }
  return joined
    .filter((cue) => !(cue.media && cue.end - cue.start < 300_000 && (cue.whole ?? 0) - (cue.end - cue.start) > 1000))
    .map(({ id, start, end, text }) => ({ id, start, end, text }));
}

/** The caption box at the top or bottom of the frame for text of size `size` and `lines` lines. */
export function captionBox(size: number, position: "top" | "bottom", lines: number, frame: { width: number; height: number }) {
  const k = Math.min(frame.width, frame.height) / frame.height;
  const height = Math.min(0.5, size * k * (lines * 1.2 + 0.6));
  return { x: 0.05, y: position === "top" ? 0.04 : 0.96 - height, width: 0.9, height, fit: "contain" as const };
}

/** The cues of a scene as titles on a track of their own. */
export function captionTitles(p: Project, captions: CaptionTrack, scene: SceneStep, trackId: string): Item[] {
  let style: TitleStyle = { ...captionTextStyle };
  if (captions.open) {
    const { position: _position, maxLines: _lines, wordHighlight: _highlight, ...rest } = captions.open as Record<string, unknown>;
    style = { ...style, ...(rest as Partial<TitleStyle>) };
  }
  const box = captionBox(style.size, "bottom", 2, p.settings);
  const cues = sceneCaptionCues(p, captions, scene);
  const length = sceneLength(scene);
  const titles: Item[] = [];
  cues.forEach((cue, i) => {
    const start = Math.max(0, cue.start);
    const end = Math.min(cue.end, cues[i + 1]?.start ?? Infinity, length);
    const text = cue.text.trim();
    if (!text || end <= start) return;
    titles.push({ id: `${trackId}-${titles.length + 1}`, kind: "title", start, duration: end - start, text, style: { ...style }, transform: { ...box } });
  });
  return titles;
}

/** Which recordings' cues compete in a scene: the assets whose cues overlap a higher-ranked asset's, and the one used. */
export function captionConflict(p: Project, captions: CaptionTrack, scene: SceneStep): { assets: string[]; used: string } | undefined {
  const allTracks = [...scene.timeline.video, ...scene.timeline.audio];
  const spans: { asset: string; rank: number; start: number; end: number }[] = [];
  for (const track of [...scene.timeline.video.filter((tr) => !tr.hidden), ...scene.timeline.audio.filter((tr) => !tr.muted)]) {
    for (const item of track.items) {
      if ((item.kind !== "clip" && item.kind !== "sound") || isMuted(item) || speedOf(item) === 0 || !item.asset) continue;
      const rank = item.asset === scene.captionsFrom ? -1 : allTracks.indexOf(track);
      const speed = speedOf(item);
      const mediaStart = item.sourceIn ?? 0;
      const mediaEnd = mediaStart + Math.round(item.duration * speed);
      for (const cue of own(captions.byAsset, item.asset) ?? []) {
        const from = Math.max(cue.start, mediaStart);
        const to = Math.min(cue.end, mediaEnd);
        if (to > from) spans.push({ asset: item.asset, rank, start: item.start + (from - mediaStart) / speed, end: item.start + (to - mediaStart) / speed });
      }
    }
  }
  const involved = new Map<string, number>();
  for (const a of spans) {
    for (const b of spans) {
      if (a.asset !== b.asset && b.rank < a.rank && a.start < b.end && b.start < a.end) {
        involved.set(a.asset, Math.min(involved.get(a.asset) ?? Infinity, a.rank));
        involved.set(b.asset, Math.min(involved.get(b.asset) ?? Infinity, b.rank));
      }
    }
  }
  if (involved.size < 2) return undefined;
  const assets = [...involved.entries()].sort((x, y) => x[1] - y[1]).map(([asset]) => asset);
  return { assets, used: assets[0]! };
}

export interface CaptionPreset {
  id: string;
  label: string;
  style: Record<string, unknown>;
}

/** The ready-made looks of burned-in captions. */
export const captionPresets: readonly CaptionPreset[] = [
  { id: "classic", label: "Classic", style: { ...captionTextStyle, position: "bottom", maxLines: 2 } },
  {
    id: "bold",
    label: "Bold, word by word",
    style: { font: "system-ui", size: 0.07, weight: 700, color: "#ffffff", background: "#00000000", outline: "#000000", align: "center", position: "bottom", maxLines: 2, wordHighlight: "#ffd60a" },
  },
  {
    id: "big",
    label: "Big, one line",
    style: { font: "system-ui", size: 0.09, weight: 700, color: "#ffffff", background: "#00000000", outline: "#000000", align: "center", position: "bottom", maxLines: 1, wordHighlight: "#32d74b" },
  },
  {
    id: "shadow",
    label: "Soft shadow",
    style: { font: "system-ui", size: 0.055, weight: 700, color: "#ffffff", background: "#00000000", shadow: true, align: "center", position: "bottom", maxLines: 2 },
  },
];

/** The style of a burned-in caption track's titles, and its layout fields. */
export function openStyle(open: Record<string, unknown>) {
  const { position, maxLines, wordHighlight, ...rest } = open;
  const style: TitleStyle = { ...captionTextStyle, ...(rest as Partial<TitleStyle>) };
  return {
    style,
    position: position === "top" ? ("top" as const) : ("bottom" as const),
    maxLines: typeof maxLines === "number" && maxLines >= 1 ? Math.floor(maxLines) : 2,
    highlight: typeof wordHighlight === "string" && /^#[0-9a-fA-F]{3,8}$/.test(wordHighlight) ? wordHighlight : undefined,
  };
}

/** Splits `total` microseconds from `start` among parts weighted by `weights`; answers [start, end] of each, rounded. */
export function shareTime(start: number, end: number, weights: readonly number[]): [number, number][] {
  const sum = weights.reduce((a, b) => a + b, 0) || 1;
  let acc = 0;
  return weights.map((w) => {
    const from = Math.round(start + ((end - start) * acc) / sum);
    acc += w;
    return [from, Math.round(start + ((end - start) * acc) / sum)];
  });
}

/** A cue's text as pages of at most `maxLines` lines that fit, two-line pages balanced. */
export function captionPages(text: string, maxLines: number, fits: (line: string) => boolean): string[][] {
  const paragraphs = text
    .split(/\n/)
    .map((p) => p.replace(/\s+/g, " ").trim())
    .filter(Boolean);
  if (paragraphs.length <= maxLines && paragraphs.every(fits)) return [paragraphs];
  const lines: string[] = [];
  let line = "";
  for (const word of paragraphs.join(" ").split(" ")) {
    const next = line ? `${line} ${word}` : word;
    if (line && !fits(next)) {
      lines.push(line);
      line = word;
    } else line = next;
  }
  if (line) lines.push(line);
  const pages: string[][] = [];
  for (let i = 0; i < lines.length; i += maxLines) pages.push(lines.slice(i, i + maxLines));
  return pages.map((page) => (page.length === 2 ? balanced(page, fits) : page));
}

function balanced(page: string[], fits: (line: string) => boolean): string[] {
  const words = page.join(" ").split(" ");
  let best = page;
  let bestLonger = Math.max(page[0]!.length, page[1]!.length);
  for (let k = 1; k < words.length; k++) {
    const a = words.slice(0, k).join(" ");
    const b = words.slice(k).join(" ");
    const longer = Math.max(a.length, b.length);
    if (longer < bestLonger && fits(a) && fits(b)) {
      best = [a, b];
      bestLonger = longer;
    }
  }
  return best;
}

/**
 * The scene with a title track on top for every given caption track that has a
 * burned-in style: each cue cut into pages that fit, the cue's time shared among
 * them by characters, and with a highlight one title per word.
 */
export function withOpenCaptions(p: Project, scene: SceneStep, tracks: readonly CaptionTrack[], measure: (text: string, style: TitleStyle) => number): SceneStep {
  const short = Math.min(p.settings.width, p.settings.height);
  const added: Track[] = [];
  for (const captions of tracks) {
    if (!captions.open) continue;
    const { style, position, maxLines, highlight } = openStyle(captions.open);
    const box = captionBox(style.size, position, maxLines, p.settings);
    const usable = (box.width * p.settings.width) / short - 0.6 * style.size;
    const fits = (line: string) => measure(line, style) <= usable;
    const trackId = `cc-${scene.id}-${captions.id}`;
    const cues = sceneCaptionCues(p, captions, scene);
    const length = sceneLength(scene);
    const items: Item[] = [];
    const title = (text: string, start: number, end: number, word?: number): Item => ({
      id: `${trackId}-${items.length + 1}`,
      kind: "title",
      start,
      duration: end - start,
      text,
      style: { ...style },
      transform: { ...box },
      caption: { anchor: position, ...(word !== undefined && highlight ? { highlight: { word, color: highlight } } : {}) },
    });
    cues.forEach((cue, i) => {
      const start = Math.max(0, cue.start);
      const end = Math.min(cue.end, cues[i + 1]?.start ?? Infinity, length);
      const text = cue.text.trim();
      if (!text || end <= start) return;
      const pages = captionPages(text, maxLines, fits);
      const times = shareTime(start, end, pages.map((page) => page.join(" ").length + 1));
      pages.forEach((page, k) => {
        const [from, to] = times[k]!;
        if (to <= from) return;
        if (!highlight) return void items.push(title(page.join("\n"), from, to));
        const words = page.join(" ").split(" ");
        const wordTimes = shareTime(from, to, words.map((w) => w.length + 1));
        words.forEach((_w, n) => {
          const [a, b] = wordTimes[n]!;
          if (b > a) items.push(title(page.join("\n"), a, b, n));
        });
      });
    });
    added.push({ id: trackId, name: `Captions (${captions.label || captions.language})`, items, transitions: [] });
  }
  if (!added.length) return scene;
  return { ...scene, timeline: { ...scene.timeline, video: [...scene.timeline.video, ...added] } };
}
