// The H.264 encoders that exports may use, in the order they are tried, and the
// arguments each one needs. The project renderer builds its encodes from the same table.
import type { AppTarget } from "../platform";

export interface H264Candidate {
  /** Remembered as the one that last worked. */
  readonly id: string;
  /** FFmpeg's encoder name. */
  readonly name: string;
  readonly args: readonly string[];
  /** Placed before the inputs (hardware device set-up). */
  readonly init?: readonly string[];
  /** Filters appended to the end of the video chain that feeds the encoder. */
  readonly upload?: readonly string[];
  /** The targets it may be used on; absent means every target. */
  readonly on?: readonly AppTarget[];
}

// Hardware encoders come first; libx264 is the software encoder of the Linux build's
// FFmpeg, placed before the weaker OpenH264.
export const h264Candidates: readonly H264Candidate[] = [
  { id: "videotoolbox", name: "h264_videotoolbox", args: ["-allow_sw", "1", "-profile:v", "high", "-pix_fmt", "yuv420p"] },
  { id: "mf", name: "h264_mf", args: ["-hw_encoding", "1", "-profile:v", "100", "-pix_fmt", "yuv420p"] },
  { id: "mf-default", name: "h264_mf", args: ["-hw_encoding", "1", "-pix_fmt", "yuv420p"] },
  { id: "nvenc", name: "h264_nvenc", args: ["-preset", "p5", "-profile:v", "high", "-pix_fmt", "yuv420p"], on: ["linux"] },
  {
    id: "vaapi",
    name: "h264_vaapi",
    args: ["-profile:v", "high"],
    init: ["-init_hw_device", "vaapi=gpu", "-filter_hw_device", "gpu"],
    upload: ["format=nv12", "hwupload"],
    on: ["linux"],
  },
  { id: "x264", name: "libx264", args: ["-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p"], on: ["linux"] },
  { id: "openh264", name: "libopenh264", args: ["-profile:v", "high", "-pix_fmt", "yuv420p"] },
  { id: "mediacodec", name: "h264_mediacodec", args: ["-ndk_async", "1", "-profile:v", "high", "-pix_fmt", "nv12"] },
  { id: "mediacodec-default", name: "h264_mediacodec", args: ["-ndk_async", "1", "-pix_fmt", "nv12"] },
];

export function encoderInitArgs(candidate: H264Candidate): string[] {
  return [...(candidate.init ?? [])];
}

/** Text to append to a video filter chain: "," and the upload filters, or "". */
export function encoderUploadSuffix(candidate: H264Candidate): string {
  return candidate.upload?.length ? `,${candidate.upload.join(",")}` : "";
}

/**
 * The encoder with its own arguments, and a key frame at least every 60 frames and at
 * every 2 seconds of output, so any cut or segment of the result can start cleanly.
 */
export function videoEncodeArgs(candidate: H264Candidate): string[] {
  return ["-c:v", candidate.name, ...candidate.args, "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)"];
}
