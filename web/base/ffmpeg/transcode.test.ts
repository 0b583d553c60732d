import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeSidecar } from "./testing/fake-sidecar";
import { ffmpegDirect, makeClip, scratchFolder } from "./testing/media";
import { installNodeShell, sidecarChildren, type NodeShell } from "./testing/node-shell";

// A new page: every per-page memory starts empty.
async function freshPage() {
  vi.resetModules();
  return import("./ffmpeg-export");
}

let shell: NodeShell | undefined;
let scratch: ReturnType<typeof scratchFolder>;
beforeEach(() => {
  scratch = scratchFolder();
});
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
  scratch.remove();
});

/** What FFmpeg prints about a file. */
async function described(path: string): Promise<string> {
  return (await ffmpegDirect(["-hide_banner", "-i", path, "-f", "null", "-"]).catch((e: Error) => ({ stderr: e.message }))).stderr;
}

/** The times of the key frames of a file's video. */
async function keyFrameTimes(path: string): Promise<number[]> {
  const { stderr } = await ffmpegDirect(["-hide_banner", "-skip_frame", "nokey", "-i", path, "-an", "-vf", "showinfo", "-f", "null", "-"]);
  return [...stderr.matchAll(/pts_time:([\d.]+)/g)].map((found) => Number(found[1]));
}

/** Where a top-level MP4 box begins, or -1. */
function boxAt(path: string, type: string): number {
  const bytes = readFileSync(path);
  for (let at = 0; at + 8 <= bytes.length; ) {
    if (bytes.toString("latin1", at + 4, at + 8) === type) return at;
    const size = bytes.readUInt32BE(at);
    if (size < 8) return -1;
    at += size;
  }
  return -1;
}

describe("conversions with the real FFmpeg", () => {
  beforeEach(() => {
    shell = installNodeShell();
  });

  it("makes an H.264/AAC MP4 at the default rates, starting fast and with a key frame every 2 seconds", async () => {
    const page = await freshPage();
    const input = await makeClip(`${scratch.path}/take.mkv`, { seconds: 5, size: "640x480", rate: 25, sound: true });
    const output = `${scratch.path}/take.mp4`;
    await page.transcodeVideoToMp4(input, output);

    expect(await page.probeVideo(output)).toEqual({ width: 640, height: 480, fps: 25 });
    const about = await described(output);
    expect(about).toMatch(/Video: h264 \(High\)/);
    expect(about).toMatch(/Audio: aac/);
    expect(boxAt(output, "moov")).toBeGreaterThan(-1);
    expect(boxAt(output, "moov")).toBeLessThan(boxAt(output, "mdat"));
    expect(await keyFrameTimes(output)).toEqual([0, 2, 4]);

    const ran = shell!.spawned.findLast((args) => args[0] === "-y" && args.at(-1) === output)!;
    expect(ran).toEqual([
      "-y", "-i", input,
      "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p",
      "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)",
      "-b:v", "8M", "-c:a", "aac", "-b:a", "192k", "-c:s", "mov_text", "-movflags", "+faststart", output,
    ]); // prettier-ignore
    const x264 = (await page.h264Encoders())[0]!;
    expect(x264.id).toBe("x264");
    expect(page.encoderHasWorked(x264)).toBe(true);
  });

  it("scales, sets the rate and rates, and takes chapters from a metadata file", async () => {
    const page = await freshPage();
    const input = await makeClip(`${scratch.path}/take.mp4`, { seconds: 2, size: "640x480", sound: true });
    const chapters = `${scratch.path}/chapters.txt`;
    writeFileSync(chapters, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Close\n");
    const output = `${scratch.path}/small.mp4`;
    await page.transcodeVideoToMp4(input, output, { height: 240, fps: 15, videoKbps: 300, audioKbps: 96, chapters });

    expect(await page.probeVideo(output)).toEqual({ width: 320, height: 240, fps: 15 });
    const about = await described(output);
    expect(about).toMatch(/Chapter #0:0: start 0\.000000, end 1\.000000\n\s+Metadata:\n\s+title\s+: Opening/);
    expect(about).toMatch(/Chapter #0:1: start 1\.000000, end 2\.000000/);
    const ran = shell!.spawned.findLast((args) => args[0] === "-y" && args.at(-1) === output)!;
    expect(ran.slice(0, 8)).toEqual(["-y", "-i", input, "-i", chapters, "-map_chapters", "1", "-vf"]);
    expect(ran[8]).toBe("scale=-2:240,fps=15");
    expect(ran).toEqual(expect.arrayContaining(["-b:v", "300k", "-b:a", "96k"]));
  });

  it("makes an AAC M4A of the sound alone", async () => {
    const page = await freshPage();
    const input = await makeClip(`${scratch.path}/take.mp4`, { seconds: 1, size: "320x240", sound: true });
    const output = `${scratch.path}/take.m4a`;
    await page.transcodeAudioToM4a(input, output);
    expect(await page.probeVideo(output)).toBeUndefined();
    const about = await described(output);
    expect(about).toMatch(/Input #0, mov,mp4,m4a/);
    expect(about).toMatch(/Stream #0:0.*: Audio: aac/);
    expect(about).toMatch(/Duration: 00:00:01\.0/);
    expect(boxAt(output, "moov")).toBeLessThan(boxAt(output, "mdat"));
  });

  it("fails on a broken input with FFmpeg's own account of it", async () => {
    const page = await freshPage();
    const broken = `${scratch.path}/broken.mp4`;
    writeFileSync(broken, Buffer.alloc(4096, 0x5a));
    for (const convert of [page.transcodeVideoToMp4, page.transcodeAudioToM4a]) {
      const error = await convert(broken, `${scratch.path}/out.mp4`).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toContain(`${broken}: Invalid data found when processing input\n`);
    }
  });

  it("when cancelled, stops at once: no process left, no output, no other candidate tried", async () => {
    const page = await freshPage();
    const input = await makeClip(`${scratch.path}/long.mp4`, { seconds: 20, size: "960x540", rate: 30, sound: true });
    const output = `${scratch.path}/long-out.mp4`;
    for (const convert of [page.transcodeVideoToMp4, page.transcodeAudioToM4a]) {
      const controller = new AbortController();
      const started = shell!.spawned.length;
      const error = await convert(input, output, {
        signal: controller.signal,
        onProgress: (fraction) => {
          if (fraction !== undefined && fraction > 0) controller.abort();
        },
      }).catch((e: unknown) => e);
      expect(error).toMatchObject({ name: "AbortError", message: "Export cancelled." });
      expect(existsSync(output)).toBe(false);
      expect(sidecarChildren()).toEqual([]);
      const runs = shell!.spawned.slice(started);
      await new Promise((resolve) => setTimeout(resolve, 200));
      expect(shell!.spawned.slice(started)).toEqual(runs);
      expect(runs.at(-1)!.at(-1)).toBe(output);
    }
  });

  it("leaves a file it was asked to write untouched when cancelled before anything ran", async () => {
    const page = await freshPage();
    const output = `${scratch.path}/kept.mp4`;
    writeFileSync(output, "earlier export");
    const controller = new AbortController();
    controller.abort(new Error("not now"));
    await expect(page.transcodeAudioToM4a("/in.wav", output, { signal: controller.signal })).rejects.toThrow("not now");
    expect(readFileSync(output, "utf8")).toBe("earlier export");
  });
});

describe("conversions with a faulty sidecar", () => {
  // Lists the two candidates, then runs `encode` for every other call; $out is the output path.
  function fakeWith(encode: string) {
    const fake = fakeSidecar(
      scratch.path,
      String.raw`case "$*" in *-encoders*)
  printf ' V....D h264_nvenc           NVIDIA NVENC H.264 encoder\n V....D libx264              libx264 H.264\n'; exit 0;;
esac
for out; do :; done
${encode}`,
    );
    shell = installNodeShell({ sidecar: fake.path });
    return fake;
  }
  const encodersOf = (calls: string[]) => calls.slice(1).map((call) => /-c:v (\S+)/.exec(call)?.[1]);

  it("tries the next candidate after a failure, and fails with the last account when all fail, leaving the output", async () => {
    const fake = fakeWith(`echo partial > "$out"; case "$*" in *h264_nvenc*) echo "nvenc: no device" >&2;; *) echo "x264: crashed" >&2; kill -SEGV $$;; esac; exit 1`);
    const page = await freshPage();
    const output = `${scratch.path}/out.mp4`;
    await expect(page.transcodeVideoToMp4("/in.mov", output)).rejects.toThrow(/^x264: crashed\n$/);
    expect(encodersOf(fake.calls())).toEqual(["h264_nvenc", "libx264"]);
    expect(readFileSync(output, "utf8")).toBe("partial\n");
  });

  it("remembers the candidate that worked after one that failed", async () => {
    const fake = fakeWith(`case "$*" in *h264_nvenc*) exit 1;; esac; exit 0`);
    const page = await freshPage();
    await page.transcodeVideoToMp4("/in.mov", `${scratch.path}/out.mp4`);
    await page.transcodeVideoToMp4("/in.mov", `${scratch.path}/out.mp4`);
    expect(encodersOf(fake.calls())).toEqual(["h264_nvenc", "libx264", "libx264"]);
  });

  it("says the export failed when FFmpeg fails without a word", async () => {
    fakeWith("exit 1");
    const page = await freshPage();
    await expect(page.transcodeVideoToMp4("/in.mov", `${scratch.path}/a.mp4`)).rejects.toThrow(/^FFmpeg export failed\.$/);
    await expect(page.transcodeAudioToM4a("/in.wav", `${scratch.path}/a.m4a`)).rejects.toThrow(/^FFmpeg export failed\.$/);
  });

  it("when cancelled during a candidate, tries no other and removes what it wrote", async () => {
    const fake = fakeWith(`echo partial > "$out"; echo "time=00:00:01.00" >&2; sleep 30`);
    const page = await freshPage();
    const controller = new AbortController();
    const output = `${scratch.path}/out.mp4`;
    const error = await page
      .transcodeVideoToMp4("/in.mov", output, { signal: controller.signal, durationSecs: 2, onProgress: () => controller.abort() })
      .catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "AbortError" });
    expect(encodersOf(fake.calls())).toEqual(["h264_nvenc"]);
    expect(existsSync(output)).toBe(false);
  });
});
