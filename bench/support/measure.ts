// What the benchmarks share: the middle figure of a run, and the sidecar run bare, the anchor a
// page's FFmpeg work is measured against (its output read and dropped, as the page's is).
import { spawn } from "node:child_process";
import { sidecarPath } from "../../web/base/ffmpeg/testing/node-shell";

export const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

export const inSeconds = (ms: number): string => (ms / 1000).toFixed(2) + " s";

/**
 * Runs the sidecar with these arguments and nothing around it. With `anyExit`, an exit status
 * other than 0 still counts: a page's list may hold encoders that fail before one works.
 */
export function bareSidecar(args: string[], { anyExit = false } = {}): Promise<void> {
  return new Promise((done, fail) => {
    const child = spawn(sidecarPath, args, { stdio: ["ignore", "pipe", "pipe"], detached: true });
    child.stdout.resume();
    child.stderr.resume();
    child.on("error", fail);
    child.on("close", (code) => (code === 0 || anyExit ? done() : fail(new Error(`ffmpeg exited ${code}: ${args.join(" ")}`))));
  });
}
