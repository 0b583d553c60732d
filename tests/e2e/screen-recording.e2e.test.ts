// Native screen recording in the real program: the picker answered with key presses, a window of
// a known colour snapshotted and recorded with the microphone and system sound of a private sound
// server, and a recording that survives the program being killed.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, appProcesses, sleep, until, velmoraBin, visibleWindows } from "./driver";
import { mainWindow } from "./support/on-screen";
import { SoundServer } from "./support/sound-server";

const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");
const title = "Velmora test blue";

// Answers the picker: finds it, focuses it, types the start of a row's name (when given) and
// presses Enter.
function answerPicker(name?: string): ChildProcess {
  const find = "xdotool search --onlyvisible --name 'Choose what to record'";
  const type = name ? `xdotool type --delay 30 '${name}' && ` : "";
  // Keys go to the focused window (keys sent to a named window arrive as synthetic events).
  // The newest picker, again and again until the test stops this: a picker can show before it
  // takes keys, and keys sent then are lost. Enter only while the picker still has the focus: had
  // another window taken it while the name was typed, Enter would choose the first row.
  return spawn("sh", ["-c", `for i in $(seq 600); do w=$(${find} 2>/dev/null | tail -1); [ -n "$w" ] && timeout 2 xdotool windowactivate --sync $w 2>/dev/null && ${type}[ "$(xdotool getactivewindow)" = "$w" ] && xdotool key Return && sleep 1; sleep 0.1; done`], { stdio: "ignore" });
}

function probe(file: string): string {
  return spawnSync(ffmpeg, ["-hide_banner", "-i", file], { encoding: "utf8" }).stderr;
}

// The loudness (dB) of the recording's sound in a narrow band around `hz`.
function bandVolume(file: string, hz: number): number {
  const out = spawnSync(ffmpeg, ["-hide_banner", "-i", file, "-vn", "-af", `bandpass=f=${hz}:width_type=q:w=8,volumedetect`, "-f", "null", "-"], { encoding: "utf8" }).stderr;
  return Number(/mean_volume: (-?[\d.]+) dB/.exec(out)?.[1] ?? -200);
}

describe("screen recording", () => {
  let sound: SoundServer;
  let app: App;
  let window: ChildProcess;

  beforeAll(async () => {
    sound = await SoundServer.start();
    const tk = `import tkinter as t; w = t.Tk(); w.title("${title}"); w.geometry("640x480+200+150"); w.configure(bg="#2050e0"); w.mainloop()`;
    window = spawn("/usr/bin/python3", ["-c", tk], { stdio: "ignore" });
    await until("the test window", async () => spawnSync("xdotool", ["search", "--onlyvisible", "--name", title]).status === 0, 10000, 100);
    app = await App.start({ env: sound.env });
    await app.useWindow("main");
    // A person records from the main window once it is on screen. Its page answers scripts before
    // it shows its window: a pick made then lists the splash, still open, as the first row, and the
    // main window takes the focus when it shows.
    await mainWindow(appProcesses(app.exitFile));
    await until("the splash to close", async () => (await visibleWindows("Velmora")).every((w) => w.width >= 800), 10000, 100);
  });

  afterAll(async () => {
    await app?.stop();
    window?.kill();
    sound?.stop();
  });

  it("records a picked window with the microphone and system sound in one AAC track", async () => {
    const picker = answerPicker(title);
    const selection = await app.invoke("plugin:screen|pick", { mode: "window" });
    picker.kill();
    expect(selection).toEqual({ kind: "window", name: "Window", width: 640, height: 480 });

    const snapshot = await app.invoke<{ dataUrl: string }>("plugin:screen|snapshot");
    expect(snapshot.dataUrl.startsWith("data:image/jpeg;base64,")).toBe(true);
    const jpeg = join(app.home, "snapshot.jpg");
    writeFileSync(jpeg, Buffer.from(snapshot.dataUrl.split(",")[1] ?? "", "base64"));
    const pixel = spawnSync(ffmpeg, ["-hide_banner", "-i", jpeg, "-vf", "scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]).stdout;
    const blue: number[] = [0x20, 0x50, 0xe0];
    expect(pixel.length).toBe(3);
    [...pixel].forEach((v, i) => expect(Math.abs(v - (blue[i] ?? 0))).toBeLessThan(24));

    const tones = [sound.tone(440, "speaker", 12), sound.tone(1000, "mic-in", 12)];
    await sleep(500);
    const path = "library/Recordings/Video/window.mp4";
    const asked = performance.now();
    expect(await app.invoke("plugin:screen|start", { args: { outputPath: path, microphone: true, systemAudio: true } })).toBeNull();
    const started = performance.now();
    await sleep(5000);
    const stopping = performance.now();
    const stopped = await app.invoke<{ durationMs: number }>("plugin:screen|stop");
    const ended = performance.now();
    tones.forEach((t) => t.kill());
    // The recording lasts from its start to its stop, however long the calls took to arrive. (Times
    // from the steady clock, as the program's own: the wall clock may be set while the test runs.)
    expect(stopped.durationMs).toBeGreaterThan(stopping - started - 500);
    expect(stopped.durationMs).toBeLessThan(ended - asked + 500);

    const file = join(app.home, "data", "com.nordquill.velmora", path);
    const info = probe(file);
    expect(info).toMatch(/Video: h264[^\n]* 640x480/);
    expect(info.match(/Audio: /g)?.length).toBe(1);
    expect(info).toMatch(/Audio: aac[^\n]*48000 Hz, stereo/);
    const quiet = bandVolume(file, 3000);
    expect(bandVolume(file, 440)).toBeGreaterThan(quiet + 15);
    expect(bandVolume(file, 1000)).toBeGreaterThan(quiet + 15);

    // Each recording needs a new pick.
    await expect(app.invoke("plugin:screen|snapshot")).rejects.toThrow("Choose a screen or window first.");
  });

  it("leaves a playable recording when the program is killed while recording", async () => {
    const picker = answerPicker();
    await app.invoke("plugin:screen|pick", { mode: "display" });
    picker.kill();
    const path = "library/Recordings/Video/killed.mp4";
    await app.invoke("plugin:screen|start", { args: { outputPath: path } });
    const file = join(app.home, "data", "com.nordquill.velmora", path);
    // How much of the file plays, and how many frames that is.
    const decoded = () => {
      const said = spawnSync(ffmpeg, ["-hide_banner", "-i", file, "-f", "null", "-"], { encoding: "utf8" }).stderr;
      const times = [...said.matchAll(/time=(\d+):(\d+):([\d.]+)/g)].map((m) => Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]));
      const frames = Number([...said.matchAll(/frame=\s*(\d+)/g)].pop()?.[1] ?? 0);
      return { seconds: Math.max(0, ...times), frames };
    };
    // Killed once the file already plays for 4 s (a busy machine writes it later than the clock
    // says): the kill must not take away what was written.
    await until("4 s of the recording in its file", async () => (existsSync(file) && decoded().seconds >= 4) || undefined, 30_000, 500);
    for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
    await until("the program to end", async () => appProcesses(app.exitFile).length === 0, 5000);
    expect(existsSync(file)).toBe(true);
    const after = decoded();
    expect(after.seconds, `decoded ${after.frames} frames`).toBeGreaterThanOrEqual(4);
    expect(readFileSync(file).length).toBeGreaterThan(0);
  });
});
