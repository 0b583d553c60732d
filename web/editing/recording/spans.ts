// Spans of a recording's edit, in seconds of the original media: cuts and
// mutes, what is kept, and how time maps into the edited media.

export interface Span {
  start: number;
  end: number;
}

/** Spans shorter than this go; gaps this small close; ends this near 0 or the duration snap to it. */
export const SPAN_SLACK = 0.01;
/** A span dragged shorter stops at this length; pieces left shorter than this when putting back go. */
export const MIN_SPAN = 0.05;

/** Sorted, merged, clamped spans. */
export function mergeSpans(spans: readonly Span[], duration: number): Span[] {
  const clamped = spans
    .map((span) => {
      let start = Math.max(0, Math.min(span.start, span.end));
      let end = Math.min(duration, Math.max(span.start, span.end));
      if (start < SPAN_SLACK) start = 0;
      if (duration - end < SPAN_SLACK) end = duration;
      return { start, end };
    })
    .filter((span) => span.end - span.start >= SPAN_SLACK)
    .sort((a, b) => a.start - b.start);
  const out: Span[] = [];
  for (const span of clamped) {
    const last = out[out.length - 1];
    if (last && span.start - last.end <= SPAN_SLACK) last.end = Math.max(last.end, span.end);
    else out.push({ ...span });
  }
  return out;
}

/** What remains of the media once the cuts are taken out. */
export function keepSpans(cuts: readonly Span[], duration: number): Span[] {
  const kept: Span[] = [];
  let at = 0;
  for (const cut of mergeSpans(cuts, duration)) {
    if (cut.start > at) kept.push({ start: at, end: cut.start });
    at = Math.max(at, cut.end);
  }
  if (duration > at) kept.push({ start: at, end: duration });
  return kept.filter((span) => span.end - span.start >= SPAN_SLACK);
}

export const keptSeconds = (cuts: readonly Span[], duration: number): number =>
  keepSpans(cuts, duration).reduce((sum, span) => sum + span.end - span.start, 0);

export const addCut = (cuts: readonly Span[], span: Span, duration: number): Span[] => mergeSpans([...cuts, span], duration);

/** The cuts with `span` put back; pieces left shorter than 0.05 s go. */
export function removeFromCuts(cuts: readonly Span[], span: Span, duration: number): Span[] {
  const out: Span[] = [];
  for (const cut of mergeSpans(cuts, duration)) {
    if (span.end <= cut.start || span.start >= cut.end) out.push(cut);
    else {
      if (span.start - cut.start >= MIN_SPAN) out.push({ start: cut.start, end: span.start });
      if (cut.end - span.end >= MIN_SPAN) out.push({ start: span.end, end: cut.end });
    }
  }
  return out;
}

/** The mutes, merged, with the cut time taken out of them. */
export function mutesOutsideCuts(mutes: readonly Span[], cuts: readonly Span[], duration: number): Span[] {
  const kept = keepSpans(cuts, duration);
  const out: Span[] = [];
  for (const mute of mergeSpans(mutes, duration)) {
    for (const span of kept) {
      const start = Math.max(mute.start, span.start);
      const end = Math.min(mute.end, span.end);
      if (end - start >= SPAN_SLACK) out.push({ start, end });
    }
  }
  return mergeSpans(out, duration);
}

/** Original time `t` as time in the edited media: the cut time before it taken off. */
export function editedTime(cuts: readonly Span[], t: number): number {
  let before = 0;
  for (const cut of cuts) {
    if (cut.start >= t) break;
    before += Math.min(cut.end, t) - cut.start;
  }
  return t - before;
}

/** The level of the sound at original time `t`: 0 inside a mute, falling and rising within 10 ms of its ends. */
export function muteGain(mutes: readonly Span[], t: number): number {
  for (const mute of mutes) {
    if (t < mute.start || t > mute.end) continue;
    const fade = Math.min(SPAN_SLACK, (mute.end - mute.start) / 2);
    return 1 - Math.min(1, Math.min(t - mute.start, mute.end - t) / fade);
  }
  return 1;
}
