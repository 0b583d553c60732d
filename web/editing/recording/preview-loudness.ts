// Loudness while previewing the changed sound. Evening out needs a measurement
// of the sound it evens out; measuring the whole edit can take a while, so the
// first 10 s are measured first and playing starts on that. The whole edit is
// measured in the background meanwhile, and once known, stretches already
// rendered with the quick measurement are brought to its level by a plain gain
// where both measurements allow one, or rendered again where they don't.
import { runFfmpegSidecarToEnd } from "../../base/ffmpeg/ffmpeg-sidecar";
import { library } from "../../library/library";
import { graphThroughFile } from "./cut-args";
import { nextPreviewWorkPath, originalSpans, renderStretch, soundOf, type Stretch } from "./preview-stretch";
import { noiseModelFolder } from "./noise-model";
import { linearGain, measureArgs, parseLoudness, soundFilter, type LoudnessMeasurement, type SoundSettings } from "./sound-settings";
import type { Span } from "./spans";

/** Edited seconds measured before playing can start. */
export const QUICK_SECONDS = 10;

/**
 * The factor that brings a stretch evened out with the measurement `own` to
 * the level the measurement `whole` gives, or null when either of them is not
 * a plain gain (the stretch must then be rendered again).
 */
export function levelFactor(whole: LoudnessMeasurement, own: LoudnessMeasurement | null): number | null {
  if (own === null) return null;
  const a = linearGain(whole);
  const b = linearGain(own);
  if (a === null || b === null) return null;
  return 10 ** ((a - b) / 20);
}

export interface MeasureRequest {
  path: string;
  keep: readonly Span[];
  sound: SoundSettings;
  /** Edited seconds (before the speed change) to measure. */
  from: number;
  to: number;
  modelFolder: string | null;
  signal?: AbortSignal;
}

/** The loudness of edited seconds [from, to) after the sound changes, or null when it can't be told (silence, a failed run). */
export async function measureEdited(r: MeasureRequest): Promise<LoudnessMeasurement | null> {
  const lib = library();
  const probe = await soundOf(r.path);
  const spans = originalSpans(r.keep, r.from, r.to);
  if (spans.length === 0) return null;
  const seek = Math.max(0, spans[0]!.start - 0.5);
  const args = measureArgs({
    input: await lib.absolutePath!(r.path),
    keep: spans.map((s) => ({ start: s.start - seek, end: s.end - seek })),
    soundFilter: soundFilter(r.sound, probe.sampleRate, "measure", r.modelFolder !== null),
    seek,
  });
  // A whole edit with hundreds of cuts has a graph too long for one argument.
  const script = nextPreviewWorkPath(r.path);
  const planned = graphThroughFile(args, await lib.absolutePath!(script));
  try {
    if (planned.script) await lib.writeText(script, planned.script.text);
    const result = await runFfmpegSidecarToEnd(planned.args, { ...(r.signal ? { signal: r.signal } : {}), ...(r.modelFolder ? { cwd: r.modelFolder } : {}) });
    return result.code === 0 ? parseLoudness(result.stderr) : null;
  } finally {
    if (planned.script) await lib.remove(script).catch(() => undefined);
  }
}

export interface PreviewSource {
  path: string;
  keep: readonly Span[];
  mutes: readonly Span[];
  sound: SoundSettings;
  /** The edit's kept seconds. */
  total: number;
}

export interface MeasuredStretch extends Stretch {
  /** The measurement it was evened out with; null when loudness is off or none was known. */
  measurement: LoudnessMeasurement | null;
}

/**
 * Renders the stretches of one edit, with the loudness measurements they
 * need: a quick one from the first stretch's start, then, once the first
 * stretch is ready, the whole edit's in the background, announced through
 * `onwhole`.
 */
export class PreviewRenderer {
  whole: LoudnessMeasurement | null = null;
  onwhole: ((whole: LoudnessMeasurement) => void) | undefined;
  readonly #source: PreviewSource;
  readonly #life = new AbortController();
  #quick: Promise<LoudnessMeasurement | null> | null = null;
  #wholeStarted = false;

  constructor(source: PreviewSource) {
    this.#source = source;
  }

  /** Ends the measurements under way; renders in flight end through their own signal. */
  dispose(): void {
    this.#life.abort();
  }

  async render(from: number, to: number, signal?: AbortSignal): Promise<MeasuredStretch> {
    const s = this.#source;
    const model = s.sound.noise !== "off" ? await noiseModelFolder() : null;
    let measurement: LoudnessMeasurement | null = null;
    if (s.sound.loudness) measurement = this.whole ?? (await this.#quickFrom(from, model));
    signal?.throwIfAborted();
    const stretch = await renderStretch({
      path: s.path,
      keep: s.keep,
      mutes: s.mutes,
      sound: s.sound,
      from,
      to,
      total: s.total,
      ...(measurement ? { loudness: measurement } : {}),
      modelFolder: model,
      ...(signal ? { signal } : {}),
    });
    if (s.sound.loudness) this.#measureWhole(model);
    return { ...stretch, measurement };
  }

  #quickFrom(from: number, model: string | null): Promise<LoudnessMeasurement | null> {
    if (!this.#quick) {
      const s = this.#source;
      const to = Math.min(s.total, from + QUICK_SECONDS);
      // A short edit measured from its start is measured whole at once.
      const whole = from <= 1e-6 && to >= s.total - 1e-6;
      this.#quick = measureEdited({ ...s, from, to, modelFolder: model, signal: this.#life.signal })
        .catch(() => null)
        .then((found) => {
          if (whole && found) this.#know(found);
          return found;
        });
    }
    return this.#quick;
  }

  // Started once the first stretch is ready, so that it never slows the first sound.
  #measureWhole(model: string | null): void {
    if (this.whole || this.#wholeStarted || this.#life.signal.aborted) return;
    this.#wholeStarted = true;
    const s = this.#source;
    void measureEdited({ ...s, from: 0, to: s.total, modelFolder: model, signal: this.#life.signal })
      .then((found) => {
        if (found) this.#know(found);
      })
      .catch(() => undefined);
  }

  #know(whole: LoudnessMeasurement): void {
    if (this.#life.signal.aborted) return;
    this.whole = whole;
    this.onwhole?.(whole);
  }
}
