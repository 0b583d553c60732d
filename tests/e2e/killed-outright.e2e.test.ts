// The program killed outright: the quiet FFmpeg it started ends with it, and the hidden files that
// writes cut short leave in the library go at the next start.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { App, appProcesses, sleep, until } from "./driver";

let app: App | undefined;
afterEach(async () => {
  await app?.stop();
  app = undefined;
});

// Gone, or a zombie waiting for whoever inherited it: either way no longer running.
function running(pid: number): boolean {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

describe("a program killed outright", () => {
  it("takes its quiet sidecar along, and the next start removes hidden leftovers", async () => {
    app = await App.start();
    const first = app;
    await until("main", () => first.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    const library = join(first.home, "data/com.nordquill.velmora/library/Recordings");
    mkdirSync(library, { recursive: true });
    const leftovers = [".Take 1.mp4.k3j9x0qa.tmp", ".Take 2.webm.part"];
    const kept = ["Take 3.mp4", ".notes.tmp"];
    const anHourAgo = new Date(Date.now() - 3600_000);
    for (const name of [...leftovers, ...kept]) {
      writeFileSync(join(library, name), "partial");
      utimesSync(join(library, name), anHourAgo, anHourAgo);
    }

    // A transcode that prints nothing and never reads its input.
    const pid = await first.run<number>(`
      return await ipc.invoke("plugin:shell|spawn", {
        program: "bin/velmora-ffmpeg",
        args: ["-nostdin", "-v", "quiet", "-nostats", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=600", "-f", "null", "-"],
        onEvent: { $channel: ipc.transformCallback(() => {}) },
      });`);
    await sleep(300);
    expect(running(pid)).toBe(true);

    for (const p of appProcesses(first.exitFile)) process.kill(p, "SIGKILL");
    await until("the program to end", async () => appProcesses(first.exitFile).length === 0, 5000);
    await sleep(2000);
    expect(running(pid), "the sidecar outlived the program").toBe(false);
    await first.stop();

    app = await App.start({ home: first.home });
    const second = app;
    await until("main", () => second.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    await until("the leftovers to go", async () => leftovers.every((name) => !existsSync(join(library, name))), 5000);
    // Whole files stay (the library may sort a media file into its kind's folder meanwhile).
    const kinds = ["", "Video", "Audio"];
    for (const name of kept) expect(kinds.some((kind) => existsSync(join(library, kind, name))), name).toBe(true);
  }, 180000);
});
