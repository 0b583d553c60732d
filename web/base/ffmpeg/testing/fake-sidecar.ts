// Test support: a stand-in sidecar, a small shell script, for the faults the real FFmpeg
// can't be made to show. Each fake appends its argument list to `calls.log` beside it.
import { chmodSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";

export function fakeSidecar(folder: string, body: string): { path: string; calls(): string[] } {
  const path = join(folder, "fake-ffmpeg");
  const log = join(folder, "calls.log");
  writeFileSync(path, `#!/bin/sh\necho "$*" >> '${log}'\n${body}\n`);
  chmodSync(path, 0o755);
  return { path, calls: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []) };
}

/** Answers "-encoders" as FFmpeg does, listing libx264 among a few others. */
export const listsX264 = `case "$*" in *-encoders*)
  printf 'Encoders:\\n V..... = Video\\n A..... = Audio\\n ------\\n V....D libx264              libx264 H.264 (codec h264)\\n A....D aac                  AAC (Advanced Audio Coding)\\n'
  exit 0;;
esac`;
