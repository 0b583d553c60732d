// Test and benchmark support: short media made on the spot by the real sidecar from
// FFmpeg's generated test pictures and tones.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sidecarPath } from "./node-shell";

export interface ClipSpec {
  seconds: number;
  /** "WxH"; no picture when absent. */
  size?: string;
  rate?: number;
  /** A sine tone alongside the picture (always present when there is no picture). */
  sound?: boolean;
  /** Extra output arguments, before the file name. */
  extra?: string[];
}

export function ffmpegDirect(args: string[]): Promise<{ stdout: string; stderr: string }> {
  return new Promise((done, fail) =>
    execFile(sidecarPath, args, { maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      error ? fail(new Error(`${error.message}\n${stderr}`)) : done({ stdout, stderr }),
    ),
  );
}

export async function makeClip(path: string, spec: ClipSpec): Promise<string> {
  const inputs: string[] = [];
  if (spec.size) inputs.push("-f", "lavfi", "-i", `testsrc=d=${spec.seconds}:s=${spec.size}:r=${spec.rate ?? 30}`);
  if (spec.sound || !spec.size) inputs.push("-f", "lavfi", "-i", `sine=frequency=440:d=${spec.seconds}`);
  const video = spec.size ? ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"] : [];
  await ffmpegDirect(["-hide_banner", "-y", ...inputs, ...video, ...(spec.extra ?? []), path]);
  return path;
}

/** A fresh folder, and its removal. */
export function scratchFolder(): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), "velmora-ffmpeg-"));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}
