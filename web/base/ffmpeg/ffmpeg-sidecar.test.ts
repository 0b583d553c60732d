import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { runFfmpegSidecar } from "./ffmpeg-sidecar";
import { fakeSidecar } from "./testing/fake-sidecar";
import { makeClip, scratchFolder } from "./testing/media";
import { installNodeShell, sidecarChildren, type NodeShell } from "./testing/node-shell";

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

async function until(what: string, probe: () => boolean, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe("runFfmpegSidecar with the real FFmpeg", () => {
  beforeEach(() => {
    shell = installNodeShell();
  });

  it("collects both outputs line by line and leaves the exit code to the caller", async () => {
    const ok = await runFfmpegSidecar(["-hide_banner", "-f", "lavfi", "-i", "sine=d=0.5", "-f", "md5", "-"]);
    expect(ok.code).toBe(0);
    expect(ok.stdout).toMatch(/^MD5=[0-9a-f]{32}\n$/);
    expect(ok.stderr).toContain("Output #0, md5, to 'pipe:':\n");

    const missing = await runFfmpegSidecar(["-hide_banner", "-i", `${scratch.path}/missing.mp4`]);
    expect(missing.code).not.toBe(0);
    expect(missing.stderr).toContain("No such file or directory\n");
  });

  it("reports progress that never goes back and reaches 1, from the input's duration or the caller's", async () => {
    const input = await makeClip(`${scratch.path}/in.mp4`, { seconds: 3, size: "320x240" });
    for (const durationSecs of [undefined, 3]) {
      const reports: (number | undefined)[] = [];
      const args = ["-hide_banner", "-y", "-i", input, "-c:v", "libx264", "-preset", "ultrafast", `${scratch.path}/out.mp4`];
      const run = await runFfmpegSidecar(args, { durationSecs, onProgress: (fraction) => reports.push(fraction) });
      expect(run.code).toBe(0);
      expect(reports.length).toBeGreaterThan(1);
      expect(reports.every((fraction) => typeof fraction === "number" && fraction >= 0 && fraction <= 1)).toBe(true);
      expect(reports).toEqual([...(reports as number[])].sort((a, b) => a - b));
      expect(reports.at(-1)).toBe(1);
    }
  });

  it("runs in the given working folder", async () => {
    await makeClip(`${scratch.path}/here.wav`, { seconds: 0.2 });
    const run = await runFfmpegSidecar(["-hide_banner", "-i", "here.wav", "-f", "null", "-"], { cwd: scratch.path });
    expect(run.code).toBe(0);
  });

  it("fails with the signal's own reason when cancelled before it starts, starting nothing", async () => {
    const controller = new AbortController();
    controller.abort(new Error("gave up"));
    await expect(runFfmpegSidecar(["-version"], { signal: controller.signal })).rejects.toThrow("gave up");
    expect(shell!.spawned).toEqual([]);
  });

  it("fails at once when cancelled during the run; the process is killed and reaped and reports no more", async () => {
    const controller = new AbortController();
    const reports: (number | undefined)[] = [];
    // Read at its own pace, this input would take a minute.
    const args = ["-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc=d=60:s=320x240", "-f", "null", "-"];
    const running = runFfmpegSidecar(args, {
      signal: controller.signal,
      onProgress: (fraction) => {
        reports.push(fraction);
        controller.abort();
      },
    });
    const error = await running.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DOMException);
    expect(error).toMatchObject({ name: "AbortError", message: "Export cancelled." });
    expect(reports).toHaveLength(1);
    await until("the child to be killed and reaped", () => sidecarChildren().length === 0);
    expect(shell!.calls).toContain("plugin:shell|kill");
  });

  it("fails with the start's own failure when the program can't start", async () => {
    shell!.uninstall();
    shell = installNodeShell({ sidecar: `${scratch.path}/not-there` });
    await expect(runFfmpegSidecar(["-version"])).rejects.toMatch(/^failed to start .*not-there/);
  });

  it("is only offered inside the desktop app", async () => {
    shell!.uninstall();
    shell = undefined;
    await expect(runFfmpegSidecar(["-version"])).rejects.toThrow("FFmpeg sidecar is only available in the desktop app.");
  });
});

describe("runFfmpegSidecar with a faulty sidecar", () => {
  it("gives the run that a crash ended, with no exit code, and no completion", async () => {
    const fake = fakeSidecar(
      scratch.path,
      String.raw`printf '  Duration: 00:00:10.00, start: 0.000000\n' >&2
printf 'frame=  1 time=00:00:02.00 bitrate=N/A\r' >&2
printf 'frame=  2 time=00:00:04.00 bitrate=N/A\r' >&2
kill -SEGV $$`,
    );
    shell = installNodeShell({ sidecar: fake.path });
    const reports: (number | undefined)[] = [];
    const run = await runFfmpegSidecar(["-i", "x.mp4", "y.mp4"], { onProgress: (fraction) => reports.push(fraction) });
    expect(run).toEqual({
      code: null,
      stdout: "",
      stderr: "  Duration: 00:00:10.00, start: 0.000000\nframe=  1 time=00:00:02.00 bitrate=N/A\nframe=  2 time=00:00:04.00 bitrate=N/A\n",
    });
    expect(reports).toEqual([0.2, 0.4]);
  });

  it("survives garbage on standard error: broken bytes, NULs, empty and odd fields, an endless line", async () => {
    const fake = fakeSidecar(
      scratch.path,
      String.raw`printf '\377\376\000 time=00:00:01.00\r\n' >&2
printf 'time=\rtime=::\rDuration: 99:99\r' >&2
printf 'time=-1\rtime=N/A\r\r\n\n' >&2
head -c 200000 /dev/zero | tr '\0' 'x' >&2
printf 'out\r\nput' `,
    );
    shell = installNodeShell({ sidecar: fake.path });
    const reports: (number | undefined)[] = [];
    const run = await runFfmpegSidecar([], { durationSecs: 2, onProgress: (fraction) => reports.push(fraction) });
    expect(run.code).toBe(0);
    expect(run.stdout).toBe("out\nput\n");
    const lines = run.stderr.split("\n");
    expect(lines[0]).toBe("\uFFFD\uFFFD\u0000 time=00:00:01.00");
    expect(lines.slice(1, 8)).toEqual(["time=", "time=::", "Duration: 99:99", "time=-1", "time=N/A", "", ""]);
    expect(lines[8]).toHaveLength(200000);
    // time=:: can't be read; the rest say nothing; success completes the bar.
    expect(reports).toEqual([0.5, undefined, 1]);
  });
});
