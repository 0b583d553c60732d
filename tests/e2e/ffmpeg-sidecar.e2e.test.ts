// The page's FFmpeg driver inside the real program, reaching the real sidecar through
// the shell plugin: discovery, conversions, progress, failures and cancelling.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ffmpegDirect, makeClip } from "../../web/base/ffmpeg/testing/media";
import { App, appProcesses, until } from "./driver";
import { driverScript } from "./ffmpeg-driver-bundle";

let app: App;
let folder: string;
let script: string;

beforeAll(async () => {
  script = await driverScript();
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  folder = join(app.home, "data/com.nordquill.velmora/library/Takes");
  mkdirSync(folder, { recursive: true });
});
afterAll(async () => app?.stop());

/**
 * Runs `body` in the main page with the driver's exports as `d`. The driver is loaded once
 * and keeps its memories across calls, as a page does; `freshPage` loads a new copy.
 */
function inPage<T>(body: string, ...args: unknown[]): Promise<T> {
  return app.run<T>(`if (!window.ffmpegDriver) { ${script} }\nconst d = window.ffmpegDriver;\n${body}`, ...args);
}
const freshPage = () => app.run("window.ffmpegDriver = undefined;");

/** The program's sidecar children, zombies included. */
function sidecarChildren(): number[] {
  const parents = new Set(appProcesses(app.exitFile));
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parents.has(parent) && comm === "velmora-ffmpeg") found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

describe("the FFmpeg driver in the real program", () => {
  it("collects a run's outputs and exit code, whatever the code", async () => {
    const runs = await inPage<{ code: number | null; stdout: string; stderr: string }[]>(`
      return [
        await d.runFfmpegSidecar(["-hide_banner", "-f", "lavfi", "-i", "sine=d=0.5", "-f", "md5", "-"]),
        await d.runFfmpegSidecar(["-hide_banner", "-i", args[0]]),
      ];`, join(folder, "missing.mp4"));
    expect(runs[0]!.code).toBe(0);
    expect(runs[0]!.stdout).toMatch(/^MD5=[0-9a-f]{32}\n$/);
    expect(runs[1]!.code).not.toBe(0);
    expect(runs[1]!.stderr).toContain("No such file or directory\n");
  });

  it("picks libx264, converts to MP4 and M4A with progress that reaches 1, and the outputs probe as expected", async () => {
    const input = await makeClip(join(folder, "take.mkv"), { seconds: 3, size: "640x480", rate: 25, sound: true });
    const mp4 = join(folder, "take.mp4");
    const m4a = join(folder, "take.m4a");
    const seen = await inPage<{ encoder: string | null; progress: (number | null)[]; video: unknown; sound: unknown }>(`
      const encoder = await d.workingH264Encoder();
      const progress = [];
      await d.transcodeVideoToMp4(args[0], args[1], { onProgress: (f) => progress.push(f ?? null) });
      await d.transcodeAudioToM4a(args[0], args[2]);
      return { encoder: encoder ? encoder.name : null, progress, video: await d.probeVideo(args[1]), sound: (await d.probeVideo(args[2])) ?? null };`,
      input, mp4, m4a);
    expect(seen.encoder).toBe("libx264");
    expect(seen.progress.length).toBeGreaterThan(1);
    expect(seen.progress).toEqual([...seen.progress].sort((a, b) => a! - b!));
    expect(seen.progress.at(-1)).toBe(1);
    expect(seen.video).toEqual({ width: 640, height: 480, fps: 25 });
    expect(seen.sound).toBeNull();
    const video = (await ffmpegDirect(["-hide_banner", "-i", mp4, "-f", "null", "-"])).stderr;
    expect(video).toMatch(/Video: h264 \(High\)/);
    expect(video).toMatch(/Audio: aac/);
    const sound = (await ffmpegDirect(["-hide_banner", "-i", m4a, "-f", "null", "-"])).stderr;
    expect(sound).toMatch(/Input #0, mov,mp4,m4a/);
    expect(sound).not.toMatch(/Video:/);
  });

  it("fails on a broken input with FFmpeg's own account of it", async () => {
    // In table order the last candidate tried is libx264, the one that reads the input.
    await freshPage();
    const broken = join(folder, "broken.mp4");
    writeFileSync(broken, Buffer.alloc(4096, 0x5a));
    const message = await inPage<string>(`
      try { await d.transcodeVideoToMp4(args[0], args[1]); return "converted"; } catch (e) { return e.message; }`,
      broken, join(folder, "broken-out.mp4"));
    expect(message).toContain(`${broken}: Invalid data found when processing input\n`);
  });

  it("when a conversion is cancelled, leaves no output and no child process", async () => {
    const input = await makeClip(join(folder, "long.mkv"), { seconds: 20, size: "960x540", sound: true });
    const output = join(folder, "long.mp4");
    const error = await inPage<{ name: string; message: string }>(`
      const controller = new AbortController();
      try {
        await d.transcodeVideoToMp4(args[0], args[1], {
          signal: controller.signal,
          onProgress: (f) => { if (f > 0) controller.abort(); },
        });
        return { name: "none", message: "converted" };
      } catch (e) { return { name: e.name, message: e.message }; }`,
      input, output);
    expect(error).toEqual({ name: "AbortError", message: "Export cancelled." });
    expect(existsSync(output)).toBe(false);
    expect(sidecarChildren()).toEqual([]);
  });

  it("when a bare run is cancelled, fails at once and the child is killed and reaped", async () => {
    const error = await inPage<string>(`
      const controller = new AbortController();
      const argv = ["-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc=d=60", "-f", "null", "-"];
      const running = d.runFfmpegSidecar(argv, { signal: controller.signal, onProgress: () => controller.abort() });
      try { await running; return "ran to the end"; } catch (e) { return e.name + ": " + e.message; }`);
    expect(error).toBe("AbortError: Export cancelled.");
    await until("the sidecar to be reaped", async () => sidecarChildren().length === 0, 5000);
  });
});
