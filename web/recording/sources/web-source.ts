// The web screen source: display capture in the page, cropped to a region
// and written by a stream recorder.
import { t } from "../../i18n/index";
import { mixSound, type MixedStream } from "../sound-mixer";
import { StreamRecorder } from "../../library/recorder/stream-recorder";
import { cropTrack, type CroppedTrack } from "./crop";
import type { CaptureMode } from "./labels";
import type { ScreenSource, Selection, StartArgs, StopResult } from "./screen-source";
import { showLive } from "../../base/devices/videos-on-leave";

export class WebScreenSource implements ScreenSource {
  readonly kind = "webview" as const;
  onEnded: (() => void) | null = null;
  #capture: MediaStream | null = null;
  #systemAudio = false;
  #crop: CroppedTrack | null = null;
  #mixer: MixedStream | null = null;
  #recorder: StreamRecorder | null = null;

  get recordedVideo(): MediaStreamTrack | null {
    return this.#recorder ? (this.#crop?.track ?? null) : null;
  }

  async choose(mode: CaptureMode, systemSound: boolean): Promise<Selection | null> {
    await this.release();
    const surface = mode === "window" ? "window" : mode === "tab" ? "browser" : "monitor";
    let capture: MediaStream;
    try {
      capture = await navigator.mediaDevices.getDisplayMedia({
        video: { displaySurface: surface, frameRate: { ideal: 30 } },
        audio: systemSound,
        selfBrowserSurface: "exclude",
        surfaceSwitching: "include",
        systemAudio: systemSound ? "include" : "exclude",
        monitorTypeSurfaces: "include",
      } as DisplayMediaStreamOptions);
    } catch (error) {
      if ((error as { name?: string })?.name === "NotAllowedError") return null;
      throw error;
    }
    this.#capture = capture;
    this.#systemAudio = systemSound;
    const video = capture.getVideoTracks()[0]!;
    video.addEventListener("ended", () => this.onEnded?.());
    const settings = video.getSettings();
    return { preview: capture, snapshotUrl: null, label: video.label || t("Screen"), width: settings.width ?? 0, height: settings.height ?? 0 };
  }

  async snapshot(): Promise<string> {
    const video = this.#capture?.getVideoTracks()[0];
    if (!video) throw new Error(t("Choose a screen or window first."));
    const element = document.createElement("video");
    element.muted = true;
    showLive(element, new MediaStream([video.clone()]));
    await element.play();
    const canvas = document.createElement("canvas");
    canvas.width = element.videoWidth;
    canvas.height = element.videoHeight;
    canvas.getContext("2d")!.drawImage(element, 0, 0);
    // The element lets go of the copy before it stops, which can otherwise hang the web view's
    // media pipeline.
    const copy = element.srcObject as MediaStream;
    showLive(element, null);
    for (const track of copy.getTracks()) track.stop();
    return canvas.toDataURL("image/jpeg", 0.8);
  }

  async start(args: StartArgs): Promise<void> {
    const capture = this.#capture;
    const video = capture?.getVideoTracks()[0];
    if (!capture || !video) throw new Error(t("Choose a screen or window first."));
    // The capture's own track stays for the preview; the crop works on a copy.
    this.#crop = cropTrack(video.clone(), args.region);
    const tracks: MediaStreamTrack[] = [this.#crop.track];
    if (args.systemAudio && this.#systemAudio) tracks.push(...capture.getAudioTracks());
    if (args.microphone && args.micTrack) tracks.push(args.micTrack);
    this.#mixer = mixSound(new MediaStream(tracks));
    try {
      const recorder = await StreamRecorder.create({
        stream: this.#mixer.stream,
        timeslice: args.timesliceMs ?? 1000,
        bitsPerSecond: args.bitsPerSecond ?? 8_000_000,
        folder: args.dir,
        baseName: args.baseName,
        onProblem: args.onProblem,
        onChunk: args.onChunk,
      });
      await recorder.start();
      this.#recorder = recorder;
    } catch (error) {
      this.#stopPieces();
      throw error;
    }
  }

  async stop(): Promise<StopResult> {
    const recorder = this.#recorder;
    if (!recorder) throw new Error(t("Not recording."));
    try {
      const result = await recorder.stop();
      if (!result.filePath) throw new Error(t("The recording wasn't saved."));
      return { path: result.filePath, durationMs: result.durationMs };
    } finally {
      this.#recorder = null;
      this.#stopPieces();
      await this.release();
    }
  }

  #stopPieces(): void {
    this.#crop?.stop();
    this.#crop = null;
    this.#mixer?.close();
    this.#mixer = null;
  }

  async release(): Promise<void> {
    for (const track of this.#capture?.getTracks() ?? []) track.stop();
    this.#capture = null;
  }
}
