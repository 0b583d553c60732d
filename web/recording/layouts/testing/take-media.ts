/// <reference types="node" />
// Test and benchmark support: a take's two files made by the real sidecar from
// generated pictures and tones: the screen a grey 2560 × 1440 MP4 with AAC, the
// camera a red 1280 × 720 WebM with Opus.
import { ffmpegDirect } from "../../../base/ffmpeg/testing/media";

export interface TakeMediaSpec {
  seconds: number;
  screenSound?: boolean;
  cameraSound?: boolean;
  /** Pictures a second of the camera; few by default, as this FFmpeg's VP8 encoder is slow. */
  cameraRate?: number;
}

export async function makeTakeMedia(screenFile: string, cameraFile: string, spec: TakeMediaSpec): Promise<void> {
  const d = spec.seconds;
  const tone = (frequency: number) => ["-f", "lavfi", "-i", `sine=frequency=${frequency}:sample_rate=48000:d=${d}`];
  await Promise.all([
    ffmpegDirect([
      "-hide_banner", "-y",
      "-f", "lavfi", "-i", `color=c=gray:s=2560x1440:r=30:d=${d}`,
      ...(spec.screenSound === false ? [] : tone(440)),
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      ...(spec.screenSound === false ? [] : ["-c:a", "aac"]),
      screenFile,
    ]),
    ffmpegDirect([
      "-hide_banner", "-y",
      "-f", "lavfi", "-i", `color=c=red:s=1280x720:r=${spec.cameraRate ?? 2}:d=${d}`,
      ...(spec.cameraSound === false ? [] : tone(660)),
      "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M",
      ...(spec.cameraSound === false ? [] : ["-c:a", "libopus"]),
      cameraFile,
    ]),
  ]);
}
