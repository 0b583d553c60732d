// Hearing the changed sound while the video plays: stretches of the edited
// sound are rendered by the sidecar a few seconds ahead and played through Web
// Audio in step with the video, which is muted meanwhile. Short stretches come
// first (2 s), longer ones as the lookahead grows (up to 20 s), one render at a
// time; when the two clocks drift apart the stretches are scheduled again.
// A stretch that continues one already playing cross-fades with its tail, and
// no more than about 70 s of decoded sound is held at once.
import { levelFactor, PreviewRenderer, type MeasuredStretch } from "./preview-loudness";
import { removePreviewLeftovers } from "./preview-stretch";
import type { LoudnessMeasurement, SoundSettings } from "./sound-settings";
import { editedTime, keepSpans, keptSeconds, mergeSpans, type Span } from "./spans";

export interface PreviewEdit {
  path: string;
  duration: number;
  cuts: readonly Span[];
  mutes: readonly Span[];
  sound: SoundSettings;
}

interface Range {
  from: number;
  to: number;
}

/**
 * The next stretch to render from edited time `at`: past those already
 * rendered that cover it, none once the end or the lookahead (30 s playing,
 * 2 s paused) is reached, else min(20, max(2, lookahead so far)) seconds,
 * ending at the next rendered stretch or the end.
 */
export function nextStretch(rendered: readonly Range[], at: number, total: number, playing: boolean): Range | null {
  const sorted = [...rendered].sort((a, b) => a.from - b.from);
  let pos = at;
  for (const r of sorted) if (r.from <= pos + 1e-6 && r.to > pos) pos = r.to;
  const lookahead = pos - at;
  if (pos >= total - 1e-6 || lookahead >= (playing ? 30 : 2)) return null;
  const next = sorted.find((r) => r.from > pos + 1e-6);
  const end = Math.min(pos + Math.min(20, Math.max(2, lookahead)), next?.from ?? Infinity, total);
  return { from: pos, to: end };
}

/** Seconds of decoded sound held at most. */
export const HELD_SECONDS = 70;

interface HeldRange extends Range {
  /** Seconds of decoded sound. */
  seconds: number;
}

/**
 * Keeps the decoded sound within `cap` seconds: answers the stretches to let go
 * (those behind the playhead first, the oldest first) and the next stretch to
 * render, shortened to the room left, or null when there is no room for at
 * least half a second.
 */
export function withinCap(
  held: readonly HeldRange[],
  at: number,
  total: number,
  playing: boolean,
  speed: number,
  cap = HELD_SECONDS,
): { drop: HeldRange[]; next: Range | null } {
  const next = nextStretch(held, at, total, playing);
  if (!next) return { drop: [], next: null };
  const wanted = Math.min((next.to - next.from) / speed, 0.5);
  let used = held.reduce((sum, h) => sum + h.seconds, 0);
  const drop: HeldRange[] = [];
  for (const behind of held.filter((h) => h.to <= at).sort((a, b) => a.to - b.to)) {
    if (cap - used >= wanted) break;
    drop.push(behind);
    used -= behind.seconds;
  }
  const room = cap - used;
  if (room < wanted) return { drop, next: null };
  return { drop, next: { from: next.from, to: Math.min(next.to, next.from + room * speed) } };
}

export interface Placement {
  /** Audio-clock time it starts at. */
  at: number;
  /** Seconds into the buffer it starts from. */
  offset: number;
  /** Seconds it fades in over. */
  fadeIn: number;
  /** It cross-fades with the stretch before it. */
  crossfade: boolean;
}

/**
 * Where a stretch of edited seconds from `from`, `seconds` long once decoded,
 * goes on the audio clock: at base + from / speed, or from its middle when
 * that is already past `soonest`; nothing when it is over. A stretch that
 * continues one playing fades in over 0.04 s of edited sound (the tail every
 * stretch has past its end) while the other fades out; otherwise it only
 * avoids a click.
 */
export function placeStretch(from: number, seconds: number, base: number, speed: number, soonest: number, follows: boolean): Placement | null {
  const start = base + from / speed;
  if (start + seconds <= soonest) return null;
  if (start >= soonest) return { at: start, offset: 0, fadeIn: follows ? 0.04 / speed : 0.005, crossfade: follows };
  return { at: soonest, offset: soonest - start, fadeIn: 0.005, crossfade: false };
}

const DRIFT = 0.12;
const DRIFT_FRAMES = 8;

interface Held extends MeasuredStretch {
  buffer: AudioBuffer;
  /** The gain that brings it to the whole edit's loudness. */
  level: number;
  source?: AudioBufferSourceNode;
  fade?: GainNode;
  levelNode?: GainNode;
}

export class SoundPreview {
  waiting = false;
  error: string | null = null;
  original = false;
  enabled = false;
  /** The changed sound is what the user hears now. */
  heard = false;
  onchange: (() => void) | undefined;

  #media: HTMLMediaElement | undefined;
  #context: AudioContext | undefined;
  #gain: GainNode | undefined;
  #edit: PreviewEdit | null = null;
  #renderer: PreviewRenderer | null = null;
  #key = "";
  #keep: Span[] = [];
  #total = 0;
  #held: Held[] = [];
  #render: (Range & { abort: AbortController }) | null = null;
  #base = 0;
  #scheduled = false;
  #drifting = 0;
  #frame = 0;
  #volume = 1;
  #cueAt: number | null = null;
  #running = false;
  #unmutedForOriginal = false;
  #cueTimer: ReturnType<typeof setTimeout> | undefined;

  attach(media: HTMLMediaElement): () => void {
    this.#media = media;
    const loop = () => {
      this.#step();
      this.#frame = requestAnimationFrame(loop);
    };
    this.#frame = requestAnimationFrame(loop);
    return () => {
      cancelAnimationFrame(this.#frame);
      this.#stopAll();
      this.#media = undefined;
    };
  }

  /** The edit to hear, or null; `on` false hears the recording as it is. */
  set(edit: PreviewEdit | null, on: boolean): void {
    this.enabled = on && edit !== null;
    const key = edit ? JSON.stringify([edit.path, keepSpans(edit.cuts, edit.duration), edit.mutes, edit.sound]) : "";
    if (key === this.#key) return;
    if (edit && edit.path !== this.#edit?.path) {
      this.original = false;
      void removePreviewLeftovers(edit.path).catch(() => undefined);
    }
    this.#key = key;
    this.#edit = edit;
    this.#keep = edit ? keepSpans(edit.cuts, edit.duration) : [];
    this.#total = edit ? keptSeconds(edit.cuts, edit.duration) : 0;
    this.error = null;
    this.#render?.abort.abort();
    this.#render = null;
    this.#stopAll();
    this.#held = [];
    this.#renderer?.dispose();
    this.#renderer = null;
    if (edit) {
      const renderer = new PreviewRenderer({ path: edit.path, keep: this.#keep, mutes: edit.mutes, sound: edit.sound, total: this.#total });
      renderer.onwhole = (whole) => {
        if (this.#renderer === renderer) this.#matchLevels(whole);
      };
      this.#renderer = renderer;
    }
  }

  /** Brings every stretch evened out with another measurement to the whole edit's level, or lets it go to be rendered again. */
  #matchLevels(whole: LoudnessMeasurement): void {
    const context = this.#context;
    this.#held = this.#held.filter((held) => {
      if (held.measurement === whole) return true;
      const factor = levelFactor(whole, held.measurement);
      if (factor === null) {
        this.#stopOne(held);
        return false;
      }
      held.level = factor;
      held.measurement = whole;
      if (context && held.levelNode) {
        const now = context.currentTime;
        held.levelNode.gain.cancelScheduledValues(now);
        held.levelNode.gain.setValueAtTime(held.levelNode.gain.value, now);
        held.levelNode.gain.linearRampToValueAtTime(factor, now + 0.02);
      }
      return true;
    });
    // A render under way with the quick measurement comes back to be matched on arrival.
  }

  /** Seconds of decoded sound held now. */
  get heldSeconds(): number {
    return this.#held.reduce((sum, h) => sum + h.buffer.duration, 0);
  }

  setVolume(volume: number): void {
    this.#volume = volume;
  }

  /** Hears the recording as it is (true) or as changed; the changed sound keeps being scheduled meanwhile. */
  setOriginal(original: boolean): void {
    this.original = original;
    this.onchange?.();
  }

  /** The stretches of the changed sound are placed on the audio clock now. */
  get scheduled(): boolean {
    return this.#scheduled;
  }

  /** Paused at `time` (original seconds): prepares stretches from there so playing starts at once. */
  cue(time: number): void {
    clearTimeout(this.#cueTimer);
    this.#cueTimer = setTimeout(() => (this.#cueAt = time), 300);
  }

  destroy(): void {
    cancelAnimationFrame(this.#frame);
    clearTimeout(this.#cueTimer);
    this.#render?.abort.abort();
    this.#renderer?.dispose();
    this.#stopAll();
    void this.#context?.close().catch(() => undefined);
    this.#context = undefined;
  }

  #audio(): { context: AudioContext; gain: GainNode } {
    if (!this.#context || !this.#gain) {
      this.#context = new AudioContext();
      this.#gain = this.#context.createGain();
      this.#gain.connect(this.#context.destination);
    }
    return { context: this.#context, gain: this.#gain };
  }

  #stopOne(held: Held): void {
    try {
      held.source?.stop();
    } catch {
      // never started
    }
    held.source?.disconnect();
    held.levelNode?.disconnect();
    held.source = undefined;
    held.fade = undefined;
    held.levelNode = undefined;
  }

  #stopAll(): void {
    for (const held of this.#held) this.#stopOne(held);
    this.#scheduled = false;
  }

  /** The playhead in edited seconds (before the speed change). */
  #editedNow(): number {
    const media = this.#media;
    if (!media || !this.#edit) return 0;
    const cuts = mergeSpans(this.#edit.cuts, this.#edit.duration);
    return editedTime(cuts, media.currentTime);
  }

  #step(): void {
    const media = this.#media;
    const was = this.heard;
    const wasRunning = this.#running;
    const running = this.enabled && this.error === null && this.#edit !== null && !!media;
    this.#running = running;
    this.heard = running && !this.original;
    if (!media || !running) {
      if (wasRunning) {
        this.#stopAll();
        if (media) media.muted = false;
        this.#unmutedForOriginal = false;
        this.onchange?.();
      }
      return;
    }
    if (was !== this.heard) this.onchange?.();
    // Hearing the original keeps the stretches going, silent, so switching back is instant:
    // the element plays its own sound (unmuted once, so mutes set on the player still hold).
    if (!this.original) {
      media.muted = true;
      this.#unmutedForOriginal = false;
    } else if (!this.#unmutedForOriginal) {
      media.muted = false;
      this.#unmutedForOriginal = true;
    }
    const { context, gain } = this.#audio();
    const speed = this.#edit!.sound.speed;
    const playing = !media.paused;
    const t = this.#editedNow();
    gain.gain.setTargetAtTime(this.original ? 0 : this.#volume, context.currentTime, 0.015);
    const waiting = !this.#held.some((h) => h.from <= t && h.to > t);
    if (waiting !== this.waiting) {
      this.waiting = waiting;
      this.onchange?.();
    }
    if (playing) {
      if (context.state === "suspended") void context.resume();
      const latency = context.outputLatency || 0;
      const position = (context.currentTime - latency - this.#base) * speed;
      const apart = Math.abs(position - t) / speed;
      if (!this.#scheduled || apart > 1) this.#schedule(t);
      else if (apart > DRIFT && !media.seeking) {
        if (++this.#drifting >= DRIFT_FRAMES) this.#schedule(t);
      } else this.#drifting = 0;
    } else if (this.#scheduled) this.#stopAll();
    // Stretches far from the playhead are let go unless playing.
    if (!playing) this.#held = this.#held.filter((h) => h.to > t - 20 && h.from < t + 50);
    this.#plan(t, playing);
  }

  #schedule(t: number): void {
    const { context } = this.#audio();
    this.#stopAll();
    this.#drifting = 0;
    const speed = this.#edit!.sound.speed;
    const latency = context.outputLatency || 0;
    this.#base = context.currentTime - latency - t / speed;
    for (const held of [...this.#held].sort((a, b) => a.from - b.from)) this.#start(held);
    this.#scheduled = true;
  }

  /** Starts a rendered stretch at its place on the audio clock, from its middle when that is past. */
  #start(held: Held): void {
    const { context, gain } = this.#audio();
    const speed = this.#edit!.sound.speed;
    const before = this.#held.find((h) => h !== held && h.fade && Math.abs(h.to - held.from) < 1e-6);
    const after = this.#held.find((h) => h !== held && h.fade && Math.abs(h.from - held.to) < 1e-6);
    const place = placeStretch(held.from, held.buffer.duration, this.#base, speed, context.currentTime + 0.03, before !== undefined);
    if (!place) return;
    const source = context.createBufferSource();
    source.buffer = held.buffer;
    const fade = context.createGain();
    const level = context.createGain();
    level.gain.value = held.level;
    fade.gain.setValueAtTime(0, place.at);
    fade.gain.linearRampToValueAtTime(1, place.at + place.fadeIn);
    if (place.crossfade) this.#fadeOut(before!, place.at, place.fadeIn);
    source.connect(fade).connect(level).connect(gain);
    source.start(place.at, place.offset);
    held.source = source;
    held.fade = fade;
    held.levelNode = level;
    // A stretch rendered later that fills the gap before one already waiting to play.
    if (after) {
      const at = this.#base + after.from / speed;
      if (at >= context.currentTime + 0.03) {
        const span = 0.04 / speed;
        after.fade!.gain.cancelScheduledValues(at);
        after.fade!.gain.setValueAtTime(0, at);
        after.fade!.gain.linearRampToValueAtTime(1, at + span);
        this.#fadeOut(held, at, span);
      }
    }
  }

  #fadeOut(held: Held, at: number, over: number): void {
    const gain = held.fade!.gain;
    gain.cancelScheduledValues(at);
    gain.setValueAtTime(1, at);
    gain.linearRampToValueAtTime(0, at + over);
  }

  #plan(t: number, playing: boolean): void {
    if (this.#render) {
      // A render that no longer covers anything near the playhead is let go.
      if (this.#render.to < t || this.#render.from > t + 50) {
        this.#render.abort.abort();
        this.#render = null;
      }
      return;
    }
    const from = this.#cueAt !== null && !playing ? editedTime(this.#edit!.cuts, this.#cueAt) : t;
    this.#cueAt = null;
    const speed = this.#edit!.sound.speed;
    const { drop, next } = withinCap(
      this.#held.map((h) => ({ from: h.from, to: h.to, seconds: h.buffer.duration })),
      from,
      this.#total,
      playing,
      speed,
    );
    if (drop.length) {
      const gone = new Set(drop.map((d) => d.from));
      for (const held of this.#held) if (gone.has(held.from)) this.#stopOne(held);
      this.#held = this.#held.filter((held) => !gone.has(held.from));
    }
    if (!next) return;
    const renderer = this.#renderer;
    if (!renderer) return;
    const abort = new AbortController();
    const render = { ...next, abort };
    this.#render = render;
    void (async () => {
      try {
        const stretch = await renderer.render(next.from, next.to, abort.signal);
        if (this.#render !== render) return;
        // Evened out with the quick measurement after the whole one arrived.
        let level = 1;
        const whole = renderer.whole;
        if (whole && stretch.measurement !== whole) {
          const factor = levelFactor(whole, stretch.measurement);
          if (factor === null) return;
          level = factor;
        }
        const { context } = this.#audio();
        const buffer = context.createBuffer(stretch.channels.length, stretch.channels[0]!.length, stretch.rate);
        stretch.channels.forEach((samples, c) => buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, c));
        const held: Held = { ...stretch, channels: [], buffer, level };
        this.#held.push(held);
        if (this.#scheduled) this.#start(held);
      } catch (error) {
        if (!abort.signal.aborted && this.#render === render) {
          this.error = error instanceof Error ? error.message : String(error);
          this.onchange?.();
        }
      } finally {
        if (this.#render === render) this.#render = null;
      }
    })();
  }
}
