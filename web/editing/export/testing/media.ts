/// <reference types="node" />
// Test and benchmark support: small media for exports, made by the real sidecar.
import { ffmpegDirect } from "../../../base/ffmpeg/testing/media";

/** A test picture with a tone (or silence), `seconds` long, as H.264/AAC MP4. */
export async function lavfiClip(path: string, seconds: number, options: { size?: string; tone?: number; silent?: boolean; color?: string } = {}): Promise<void> {
  const size = options.size ?? "320x180";
  const picture = options.color ? `color=c=${options.color}:s=${size}:r=30:d=${seconds}` : `testsrc=s=${size}:r=30:d=${seconds}`;
  const inputs = ["-f", "lavfi", "-i", picture];
  if (!options.silent) inputs.push("-f", "lavfi", "-i", `sine=frequency=${options.tone ?? 440}:d=${seconds}:sample_rate=48000`);
  const audio = options.silent ? [] : ["-c:a", "aac", "-ac", "2"];
  await ffmpegDirect(["-hide_banner", "-y", ...inputs, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", ...audio, "-shortest", path]);
}

/** A tone alone, as M4A. */
export async function tone(path: string, seconds: number, frequency: number): Promise<void> {
  await ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", `sine=frequency=${frequency}:d=${seconds}:sample_rate=48000`, "-c:a", "aac", "-ac", "2", path]);
}

/** What FFmpeg says about a file. */
export async function describe(path: string): Promise<string> {
  return (await ffmpegDirect(["-hide_banner", "-i", path, "-f", "null", "-"]).catch((e: Error) => ({ stderr: e.message }))).stderr;
}

/** The RMS level in dB of a stretch of a file's sound, or of one frequency band of it. */
export async function level(path: string, from: number, to: number, band?: number): Promise<number> {
  const only = band ? `,bandpass=f=${band}:width_type=q:w=8,bandpass=f=${band}:width_type=q:w=8` : "";
  const { stderr } = await ffmpegDirect(["-hide_banner", "-i", path, "-vn", "-af", `atrim=start=${from}:end=${to}${only},astats=measure_perchannel=none`, "-f", "null", "-"]);
  const found = /RMS level dB: (\S+)/.exec(stderr.slice(stderr.lastIndexOf("Overall")))?.[1];
  return found === "-inf" ? -Infinity : Number(found);
}

/** The colour of the frame's middle pixel at a time, as [r, g, b]. */
export async function pixelAt(path: string, seconds: number, x = 0.5, y = 0.5): Promise<[number, number, number]> {
  const { stdout } = await new Promise<{ stdout: Buffer }>((done, fail) => {
    import("node:child_process").then(({ execFile }) =>
      execFile(
        "ffmpeg",
        ["-v", "error", "-ss", String(seconds), "-i", path, "-frames:v", "1", "-vf", `crop=2:2:iw*${x}:ih*${y},scale=1:1`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        { encoding: "buffer" },
        (error, out) => (error ? fail(error) : done({ stdout: out })),
      ),
    );
  });
  return [stdout[0]!, stdout[1]!, stdout[2]!];
}
