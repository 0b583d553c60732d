// Opening the camera for a preset: the constraints, the fall-backs, a strict
// reopen when the camera runs far below the asked rate, and a scaled copy when
// it delivers much more than the preset asks.
import { appSettings } from "../../base/settings";
import { showLive } from "../../base/devices/videos-on-leave";

export type CameraPresetName = "480p" | "720p" | "1080p" | "source";
export interface CameraPreset {
  width: number;
  height: number;
  fps: number;
}

const sizes: Record<Exclude<CameraPresetName, "source">, [number, number]> = {
  "480p": [854, 480],
  "720p": [1280, 720],
  "1080p": [1920, 1080],
};

/** The preset's size at the `cameraFps` rate; null for "source" (no size or rate asked). */
export function cameraPreset(name: CameraPresetName, fps: number = appSettings.cameraFps): CameraPreset | null {
  if (name === "source") return null;
  const [width, height] = sizes[name];
  return { width, height, fps };
}

export type Facing = "user" | "environment";

export function cameraConstraints(preset: CameraPreset | null, options: { deviceId?: string; facing?: Facing; strict?: boolean }): MediaTrackConstraints {
  const constraints: MediaTrackConstraints = {};
  if (preset) {
    constraints.width = { ideal: preset.width };
    constraints.height = { ideal: preset.height };
    constraints.frameRate = options.strict ? { min: preset.fps, ideal: preset.fps } : { ideal: preset.fps };
  }
  if (options.deviceId) constraints.deviceId = { exact: options.deviceId };
  else constraints.facingMode = options.facing ?? "user";
  return constraints;
}

/** The constraints to try when the first ones failed: no size or rate; any camera when a device was named. */
export function looseConstraints(options: { deviceId?: string; facing?: Facing }): MediaTrackConstraints | true {
  return options.deviceId ? true : { facingMode: options.facing ?? "user" };
}

/** Whether a camera delivering this rate is too slow for the preset, and is reopened strictly. */
export const needsStrictReopen = (preset: CameraPreset | null, deliveredFps: number | undefined) =>
  !!preset && deliveredFps !== undefined && deliveredFps > 0 && deliveredFps < 0.8 * preset.fps;

/** Whether the camera gives much more than the preset, so a scaled copy is recorded instead. */
export function needsScaledCopy(preset: CameraPreset | null, width: number, height: number, fps: number | undefined): boolean {
  if (!preset) return false;
  return Math.min(width, height) > 1.1 * preset.height || (fps !== undefined && fps > preset.fps + 1);
}

const evenNear = (value: number) => Math.max(2, 2 * Math.round(value / 2));

/** The scaled copy's size: short side the preset's height, both sides even. */
export function scaledSize(preset: CameraPreset, width: number, height: number): { width: number; height: number } {
  const factor = preset.height / Math.min(width, height);
  return { width: evenNear(width * factor), height: evenNear(height * factor) };
}

export interface OpenedCamera {
  /** What the camera delivers, for the preview. */
  stream: MediaStream;
  /** What to record: the camera itself, or its scaled copy. */
  recorded: MediaStream;
  width: number;
  height: number;
  fps: number | undefined;
  /** Stops the copy (when there is one) and the camera. */
  close(): void;
}

type GetUserMedia = (constraints: MediaStreamConstraints) => Promise<MediaStream>;

async function open(getUserMedia: GetUserMedia, strictOrPlain: MediaTrackConstraints, loose: MediaTrackConstraints | true): Promise<MediaStream> {
  try {
    return await getUserMedia({ video: strictOrPlain, audio: false });
  } catch {
    return getUserMedia({ video: loose, audio: false });
  }
}

export async function openCamera(
  preset: CameraPreset | null,
  options: { deviceId?: string; facing?: Facing; getUserMedia?: GetUserMedia; scale?: (stream: MediaStream, preset: CameraPreset) => { stream: MediaStream; stop(): void } } = {},
): Promise<OpenedCamera> {
  const getUserMedia = options.getUserMedia ?? ((c) => navigator.mediaDevices.getUserMedia(c));
  const loose = looseConstraints(options);
  let stream = await open(getUserMedia, cameraConstraints(preset, options), loose);
  let settings = stream.getVideoTracks()[0]?.getSettings() ?? {};
  if (needsStrictReopen(preset, settings.frameRate)) {
    for (const track of stream.getTracks()) track.stop();
    stream = await open(getUserMedia, cameraConstraints(preset, { ...options, strict: true }), cameraConstraints(preset, options));
    settings = stream.getVideoTracks()[0]?.getSettings() ?? {};
  }
  const width = settings.width ?? 0;
  const height = settings.height ?? 0;
  const fps = settings.frameRate;
  let copy: { stream: MediaStream; stop(): void } | undefined;
  if (preset && width > 0 && height > 0 && needsScaledCopy(preset, width, height, fps)) {
    copy = (options.scale ?? scaledCopy)(stream, { ...preset, fps: fps !== undefined && fps > preset.fps + 1 ? preset.fps : (fps ?? preset.fps) });
  }
  const camera = stream;
  return {
    stream: camera,
    recorded: copy?.stream ?? camera,
    width,
    height,
    fps,
    close() {
      copy?.stop();
      for (const track of camera.getTracks()) track.stop();
    },
  };
}

/** A canvas copy of the camera at the preset's short side and rate, redrawn on a schedule that catches up but never runs ahead. */
export function scaledCopy(stream: MediaStream, preset: CameraPreset): { stream: MediaStream; stop(): void } {
  const settings = stream.getVideoTracks()[0]!.getSettings();
  const size = scaledSize(preset, settings.width ?? preset.width, settings.height ?? preset.height);
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  showLive(video, stream);
  void video.play().catch(() => undefined);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d", { alpha: false })!;
  const copy = canvas.captureStream(preset.fps);
  const every = 1000 / preset.fps;
  let next = performance.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const draw = () => {
    if (stopped) return;
    if (video.videoWidth > 0) context.drawImage(video, 0, 0, size.width, size.height);
    const now = performance.now();
    next += every;
    // Behind by more than a frame: skip ahead rather than draw in a burst.
    if (next < now) next = now + every - ((now - next) % every);
    timer = setTimeout(draw, next - now);
  };
  draw();
  return {
    stream: copy,
    stop() {
      stopped = true;
      clearTimeout(timer);
      for (const track of copy.getTracks()) track.stop();
      showLive(video, null);
    },
  };
}
