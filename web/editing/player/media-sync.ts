// Keeping a media element at the time the timeline wants, without moving a
// playing element for every small drift.

export type StageMode = "play" | "hold" | "still";

/** How far an element may drift before it is moved, by what it plays. */
export const TOLERANCE = { clip: 0.25, sound: 0.3, background: 0.35, prepared: 0.1 } as const;

/** How long a play request may go unanswered before it is made again. */
const START_PATIENCE_MS = 2000;

interface SyncMemory {
  starting?: boolean;
  startAt: number;
  /** A move was made for the start being prepared. */
  movedToStart?: boolean;
  lastMove: number;
  lastCorrection: number;
  grown: number;
  pending?: number;
}

const memory = new WeakMap<HTMLMediaElement, SyncMemory>();
const now = () => performance.now();

export interface KeepOptions {
  mode: StageMode;
  tolerance: number;
  speed: number;
  /** Called when the system refuses to start the element with sound. */
  onBlocked: () => void;
}

function move(el: HTMLMediaElement, seconds: number, m: SyncMemory): void {
  if (el.seeking) {
    m.pending = seconds;
    return;
  }
  el.currentTime = seconds;
  m.lastMove = now();
}

/** Moves, starts or pauses `el` so that it shows `wanted` seconds. */
export function keepInStep(el: HTMLMediaElement, wanted: number, play: boolean, options: KeepOptions): void {
  let m = memory.get(el);
  if (!m) {
    m = { lastMove: -Infinity, lastCorrection: -Infinity, grown: 1, startAt: -Infinity };
    memory.set(el, m);
    el.addEventListener("seeked", () => {
      const pending = m!.pending;
      m!.pending = undefined;
      if (pending !== undefined && Math.abs(el.currentTime - pending) > 0.02) move(el, pending, m!);
    });
  }
  const duration = Number.isFinite(el.duration) ? el.duration : Infinity;
  const p = Math.max(0, Math.min(wanted, duration - 0.001));
  if (el.playbackRate !== options.speed && options.speed > 0) el.playbackRate = options.speed;
  (el as HTMLMediaElement & { preservesPitch?: boolean }).preservesPitch = true;
  const off = Math.abs(el.currentTime - p);
  if (play && options.mode === "play") {
    const tolerance = options.tolerance * Math.max(1, options.speed) * m.grown;
    if (el.ended && duration - p <= tolerance) return;
    if (el.paused) {
      // Started only once the element shows the frame it was moved to: the webview's player can
      // stall the page for good when told to play while that frame is still on its way.
      // A start that hasn't taken after a while is asked again: the webview can drop a play
      // request, leaving its promise unsettled for good.
      if ((m.starting && now() - m.startAt < START_PATIENCE_MS) || el.seeking) return;
      // One move per start: once it has landed the element plays from there, even if the
      // timeline ran on meanwhile (the playing rule below catches it up), or a machine whose
      // moves take longer than a frame would move it for ever.
      if (off > 0.04 && !m.movedToStart) {
        move(el, p, m);
        m.movedToStart = true;
        return;
      }
      if (el.readyState < 2) return; // HAVE_CURRENT_DATA
      m.movedToStart = false;
      m.starting = true;
      m.startAt = now();
      start(el, options.onBlocked, () => (m!.starting = false));
      m.lastMove = now();
      return;
    }
    if (off > tolerance && now() - m.lastMove > 1000) {
      m.grown = now() - m.lastCorrection < 5000 ? m.grown * 2 : 1;
      m.lastCorrection = now();
      move(el, p, m);
    }
    return;
  }
  if (!el.paused) el.pause();
  // Stopped (not merely waiting for data): the next start finds its place afresh.
  if (options.mode === "still") m.movedToStart = false;
  if (off > (options.mode === "hold" ? 0.15 : 0.02)) move(el, p, m);
}

function start(el: HTMLMediaElement, onBlocked: () => void, settled: () => void): void {
  const started = el.play() ?? Promise.resolve();
  started.then(settled, (error: unknown) => {
    if ((error as DOMException)?.name !== "NotAllowedError" || el.muted) return settled();
    // Sound isn't allowed yet: play on without it and say so.
    onBlocked();
    el.muted = true;
    (el.play() ?? Promise.resolve()).then(settled, settled);
  });
}

/** Sets the element's volume from a gain (cut to 0–1) when it changed by more than 0.001, and its mute. */
export function setGain(el: HTMLMediaElement, gain: number, silenced: boolean): void {
  const g = Math.min(1, Math.max(0, gain));
  if (Math.abs(el.volume - g) > 0.001) el.volume = g;
  const muted = g === 0 || silenced;
  if (el.muted !== muted) el.muted = muted;
}

/** A fixed number of media elements handed out and taken back. */
export class MediaPool<T extends HTMLMediaElement> {
  readonly #free: T[] = [];
  readonly #all: T[] = [];
  constructor(
    private readonly make: () => T,
    readonly size: number,
  ) {}

  get elements(): readonly T[] {
    return this.#all;
  }

  fill(): void {
    while (this.#all.length < this.size) {
      const el = this.make();
      this.#all.push(el);
      this.#free.push(el);
    }
  }

  take(): T | undefined {
    if (!this.#free.length && this.#all.length < this.size) {
      const el = this.make();
      this.#all.push(el);
      return el;
    }
    return this.#free.pop();
  }

  give(el: T): void {
    el.pause();
    el.removeAttribute("src");
    el.load();
    el.remove();
    if (!this.#free.includes(el)) this.#free.push(el);
  }

  releaseAll(): void {
    for (const el of this.#all) {
      el.pause();
      el.removeAttribute("src");
      el.load();
      el.remove();
    }
    this.#all.length = 0;
    this.#free.length = 0;
  }
}
