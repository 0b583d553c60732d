// What the tools under a recording's player may do with it.
export interface MediaPlayer {
  /** The playhead now, in seconds. */
  readonly time: number;
  /** The media's length in seconds. */
  readonly duration: number;
  seek(time: number): void;
  playFrom(time: number): void;
  pause(): void;
}
