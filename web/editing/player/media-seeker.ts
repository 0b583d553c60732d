// Smooth seeking on engines whose video elements go blank or stutter while they
// seek: a second, muted video of the same media stays at the wanted time and is
// shown on top until the main element has drawn the new frame.

const SAME = 0.02;

type FrameCallbackVideo = HTMLVideoElement & { requestVideoFrameCallback?: (callback: () => void) => number; cancelVideoFrameCallback?: (id: number) => void };

export class MediaSeeker {
  readonly second: HTMLVideoElement;
  #main: FrameCallbackVideo;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #frame: number | undefined;

  constructor(main: HTMLVideoElement, second?: HTMLVideoElement) {
    this.#main = main as FrameCallbackVideo;
    this.second = second ?? document.createElement("video");
    this.second.muted = true;
    this.second.preload = "auto";
    this.second.playsInline = true;
    this.second.style.visibility = "hidden";
    if (main.crossOrigin !== null) this.second.crossOrigin = main.crossOrigin;
  }

  /** Points the second video at the main one's media. */
  follow(): void {
    const src = this.#main.currentSrc || this.#main.src;
    if (src && this.second.src !== src) this.second.src = src;
  }

  /** Moves the main element to `seconds`, the second video covering it until the new frame is drawn. */
  seek(seconds: number, playing: boolean): void {
    if (Math.abs(this.#main.currentTime - seconds) < SAME) return;
    this.follow();
    if (Math.abs(this.second.currentTime - seconds) >= SAME) this.second.currentTime = seconds;
    this.second.style.visibility = "visible";
    this.#clear();
    this.#main.currentTime = seconds;
    const done = () => this.#hide();
    if (this.#main.requestVideoFrameCallback) this.#frame = this.#main.requestVideoFrameCallback(done);
    else this.#main.addEventListener("seeked", () => (this.#timer = setTimeout(done, playing ? 300 : 60)), { once: true });
  }

  #hide(): void {
    this.#clear();
    this.second.style.visibility = "hidden";
  }

  #clear(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    if (this.#frame !== undefined) this.#main.cancelVideoFrameCallback?.(this.#frame);
    this.#timer = undefined;
    this.#frame = undefined;
  }

  /** Lets go of the second video. */
  release(): void {
    this.#clear();
    this.second.removeAttribute("src");
    this.second.load();
    this.second.remove();
  }
}
