// Start-up, the splash hand-over, a second start and the end of the program, on the real program.
import { afterEach, describe, expect, it } from "vitest";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, output, sleep, startAgain, until, velmoraBin, visibleWindows } from "./driver";

let app: App | undefined;
afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const isVisible = (a: App, label: string) => a.invoke<boolean>("plugin:window|is_visible", { label });
const exists = (a: App, label: string) =>
  isVisible(a, label).then(
    () => true,
    (e: Error) => {
      if (e.message === `window not found: ${label}`) return false;
      throw e;
    },
  );

describe("start-up", () => {
  it("shows main once its page has drawn, then closes the splash", async () => {
    app = await App.start();
    const a = app;
    await until("main to be shown", () => isVisible(a, "main"));
    // How soon is a figure of the start-up benchmark; here only the hand-over matters.
    await until("the splash to close", async () => !(await exists(a, "splash")), 15000);

    expect(await a.invoke<string>("plugin:window|title", { label: "main" })).toMatch(/Velmora$/);
    expect(await a.exec("return [innerWidth, innerHeight, window.__VELMORA_TARGET__]")).toEqual([1280, 800, "linux"]);
    expect(await a.invoke("plugin:app|version")).toBe("0.1.16");
    expect(await a.invoke("plugin:app|name")).toBe("Velmora");
    const mains = await visibleWindows(".*Velmora");
    expect(mains.map((w) => [w.width, w.height])).toContainEqual([1280, 800]);
  });

  it("shows main itself after 2 s when the page never does, and the splash is a black frameless 360×240", async () => {
    const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
    const trace = join(home, "start-trace");
    // The splash lives from its first frame until main is shown, 2 s after the start: on a busy
    // machine that is less than starting a grabber once it is found takes. So the screen's centre,
    // where it opens, is filmed from before the start, over a backdrop that is not black, and the
    // frames say whether it was there and black.
    const watch = await watchCentre(360, 240);
    try {
      app = await App.start({ home, env: { VELMORA_AUTOMATION_REFUSE: "plugin:window|show", FW_START_TRACE: trace } });
      const a = app;
      const splash = await until("the splash on screen", async () =>
        (await visibleWindows("Velmora")).find((w) => w.width === 360 && w.height === 240),
      );
      expect([splash.x, splash.y]).toEqual([watch.x, watch.y]);
      await until("a frame of the black splash", async () => watch.blackFrames() > 0, 15000);

      await until("the watcher to show main", () => isVisible(a, "main"), 15000);
      // The program's own start-up marks tell when main was shown, whatever the machine's load.
      const marks = new Map(readFileSync(trace, "utf8").trim().split("\n").map((line) => line.split(" ") as [string, string]));
      expect(Number(marks.get("show:main")) - Number(marks.get("run"))).toBeGreaterThanOrEqual(1900);
      await until("the splash to close", async () => !(await exists(a, "splash")), 15000);
    } finally {
      await watch.stop();
    }
  });

  it("closing main closes every other window and the program ends with status 0", async () => {
    app = await App.start({ env: { VELMORA_AUTOMATION_REFUSE: "plugin:window|show" } });
    const a = app;
    // Closing as the close button would; the page goes with its window, so don't wait for an answer.
    await a.exec("setTimeout(() => window.__VELMORA_IPC__.invoke('plugin:window|close', {label: 'main'}), 50); return 1;");
    const status = await until("the program to end", async () => a.exitStatus(), 5000);
    expect(status).toBe(0);
    expect(await visibleWindows(".*Velmora")).toEqual([]);
    // Ending while the splash watcher still runs is no crash.
    const reports = join(a.home, "data/com.nordquill.velmora/crash-reports");
    expect(existsSync(reports) ? readdirSync(reports).filter((f) => f.endsWith(".json")) : []).toEqual([]);
  });
});

/**
 * Films the w×h box at the centre of the screen from now on, over a backdrop painted blue, and
 * counts the frames whose four corners (3 px in) are black. Stopping puts the black backdrop back.
 */
async function watchCentre(w: number, h: number) {
  const root = await output("xwininfo", ["-root"]);
  const x = Math.floor((Number(/Width: (\d+)/.exec(root)?.[1]) - w) / 2);
  const y = Math.floor((Number(/Height: (\d+)/.exec(root)?.[1]) - h) / 2);
  const paint = async (colour: string) => {
    const file = join(mkdtempSync(join(tmpdir(), "velmora-backdrop-")), "backdrop.png");
    await output("convert", ["-size", "8x8", `xc:${colour}`, file]);
    // `display` paints the backdrop and ends, with status 1 on some builds: the backdrop is read back instead.
    spawnSync("display", ["-window", "root", file], { timeout: 30000 });
    return (await output("convert", ["x:root", "-format", `%[pixel:p{${x},${y}}]`, "info:"])).trim();
  };
  expect(await paint("#3070b0")).toBe("srgb(48,112,176)");
  const frameBytes = w * h * 3;
  const grabber = spawn("ffmpeg", ["-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "20", "-video_size", `${w}x${h}`, "-i", `${process.env.DISPLAY ?? ":0"}+${x},${y}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], { stdio: ["ignore", "pipe", "inherit"] });
  let pending = Buffer.alloc(0);
  let frames = 0;
  let black = 0;
  const isBlack = (frame: Buffer, px: number, py: number) => {
    const at = (py * w + px) * 3;
    return frame[at] === 0 && frame[at + 1] === 0 && frame[at + 2] === 0;
  };
  grabber.stdout.on("data", (chunk: Buffer) => {
    pending = Buffer.concat([pending, chunk]);
    for (; pending.length >= frameBytes; pending = pending.subarray(frameBytes)) {
      const frame = pending.subarray(0, frameBytes);
      frames++;
      if ([[3, 3], [w - 4, 3], [3, h - 4], [w - 4, h - 4]].every(([px, py]) => isBlack(frame, px!, py!))) black++;
    }
  });
  const ended = new Promise<void>((done) => grabber.on("close", () => done()));
  const stop = async () => {
    grabber.kill("SIGTERM");
    await ended;
    await paint("black");
  };
  // Filming before the program starts; the backdrop's frames are not black.
  try {
    await until("the first frames of the screen's centre", async () => frames >= 2, 30000);
    expect(black).toBe(0);
  } catch (error) {
    await stop();
    throw error;
  }
  return { x, y, blackFrames: () => black, stop };
}

describe("a second start", () => {
  it("hands over to the running copy, ends at once with 0 and raises main", async () => {
    app = await App.start();
    const a = app;
    await until("main to be shown", () => isVisible(a, "main"));
    // On a busy machine the shell shows main before the page does; the page's own show, coming
    // later, would undo the hide below.
    await a.useWindow("main");
    await until("the page to have shown main itself", () => a.exec<boolean>("return document.documentElement.dataset.shown !== undefined"));
    await a.invoke("plugin:automation|hide_window", { label: "main" });
    expect(await isVisible(a, "main")).toBe(false);

    // It ends once it has handed over, not when the first copy ends.
    const second = await startAgain(a);
    expect(second.status).toBe(0);
    await until("main to be raised", () => isVisible(a, "main"), 3000);
  });

  it("passes on media files only, relative to the folder it was started in", async () => {
    app = await App.start();
    const a = app;
    await until("main to be shown", () => isVisible(a, "main"));
    const folder = mkdtempSync(join(a.home, "start-"));
    writeFileSync(join(folder, "take.mp4"), "x");
    writeFileSync(join(folder, "notes.txt"), "x");
    await a.run(`window.__opened = 0;
      ipc.addListener("opened-files", () => { window.__opened++; });
      await ipc.invoke("plugin:event|listen", { event: "opened-files" });`);

    expect((await startAgain(a, ["notes.txt"], folder)).status).toBe(0);
    await sleep(500);
    expect(await a.exec("return window.__opened")).toBe(0);

    expect((await startAgain(a, ["take.mp4", "notes.txt"], folder)).status).toBe(0);
    await until("the opened-files event", async () => (await a.exec<number>("return window.__opened")) === 1, 3000);
  });
});

describe("a start that cannot go on", () => {
  it("ends with status 101 when the app data folder can't be made", async () => {
    const home = mkdtempSync(join(tmpdir(), "velmora-fail-"));
    const runtime = join(home, "runtime");
    mkdirSync(runtime, { mode: 0o700 });
    writeFileSync(join(home, "not-a-folder"), "");
    const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(home, "not-a-folder") };
    const { status, stderr } = await new Promise<{ status: number | null; stderr: string }>((done) => {
      const child = spawn(velmoraBin, [], { env, stdio: ["ignore", "ignore", "pipe"] });
      let err = "";
      child.stderr.on("data", (d) => (err += d));
      child.on("close", (code) => done({ status: code, stderr: err }));
    });
    expect(status).toBe(101);
    expect(stderr).toContain("couldn't create the app data folder");
  });
});
