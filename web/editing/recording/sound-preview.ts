// Hearing the changed sound while the video plays: stretches of the edited
// sound are rendered by the sidecar a few seconds ahead and played through Web
// Audio in step with the video, which is muted meanwhile. Short stretches come
// first (2 s), longer ones as the lookahead grows (up to 20 s), one render at a
// time; when the two clocks drift apart the stretches are scheduled again.
import { noiseModelFolder } from "./noise-model";
import { removePreviewLeftovers, renderStretch, type Stretch } from "./preview-stretch";
import type { SoundSettings } from "./sound-settings";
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

const DRIFT = 0.12;
const DRIFT_FRAMES = 8;

interface Held extends Stretch {
  buffer: AudioBuffer;
  source?: AudioBufferSourceNode;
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
  }

  setVolume(volume: number): void {
    this.#volume = volume;
  }

  setOriginal(original: boolean): void {
    this.original = original;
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
    this.#stopAll();
    void this.#context?.close().catch(() => undefined);
    this.#context = undefined;
  }

  get #active(): boolean {
    return this.enabled && !this.original && this.error === null && this.#edit !== null;
  }

  #audio(): { context: AudioContext; gain: GainNode } {
    if (!this.#context || !this.#gain) {
      this.#context = new AudioContext();
      this.#gain = this.#context.createGain();
      this.#gain.connect(this.#context.destination);
    }
    return { context: this.#context, gain: this.#gain };
  }

  #stopAll(): void {
    for (const held of this.#held) {
      try {
        held.source?.stop();
      } catch {
        // never started
      }
      held.source = undefined;
    }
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
    this.heard = this.#active && !!media;
    if (!media || !this.#active) {
      if (was) {
        this.#stopAll();
        if (media) media.muted = false;
        this.onchange?.();
      }
      return;
    }
    media.muted = true;
    const { context, gain } = this.#audio();
    const speed = this.#edit!.sound.speed;
    const playing = !media.paused;
    const t = this.#editedNow();
    gain.gain.setTargetAtTime(this.#volume, context.currentTime, 0.015);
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
    const soonest = context.currentTime + 0.03;
    const start = this.#base + held.from / speed;
    if (start + held.buffer.duration <= soonest) return;
    const source = context.createBufferSource();
    source.buffer = held.buffer;
    const fade = context.createGain();
    const at = Math.max(start, soonest);
    fade.gain.setValueAtTime(0, at);
    fade.gain.linearRampToValueAtTime(1, at + 0.005);
    source.connect(fade).connect(gain);
    if (start >= soonest) source.start(start);
    else source.start(soonest, soonest - start);
    held.source = source;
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
    const next = nextStretch(this.#held, this.#cueAt !== null && !playing ? editedTime(this.#edit!.cuts, this.#cueAt) : t, this.#total, playing);
    this.#cueAt = null;
    if (!next) return;
    const abort = new AbortController();
    const render = { ...next, abort };
    this.#render = render;
    const edit = this.#edit!;
    void (async () => {
      try {
        const model = edit.sound.noise !== "off" ? await noiseModelFolder() : null;
        const stretch = await renderStretch({ path: edit.path, keep: this.#keep, mutes: edit.mutes, sound: edit.sound, from: next.from, to: next.to, total: this.#total, modelFolder: model, signal: abort.signal });
        if (this.#render !== render) return;
        const { context } = this.#audio();
        const buffer = context.createBuffer(stretch.channels.length, stretch.channels[0]!.length, stretch.rate);
        stretch.channels.forEach((samples, c) => buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, c));
        const held: Held = { ...stretch, buffer };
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
