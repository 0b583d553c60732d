// The captions a scene shows for one caption track: its own cues and the cues
// of the recordings it plays, mapped to scene time; and those cues as titles.
import { assetById, isMuted, itemEnd, sceneLength, speedOf } from "./items";
import { own, type CaptionTrack, type Cue, type Item, type Project, type SceneStep, type TitleStyle } from "./model";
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
