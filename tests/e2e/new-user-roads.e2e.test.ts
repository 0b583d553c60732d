// The roads a new user walks, in the real program at its default 1280 × 800 window, with no
// camera and a private sound server whose microphone runs at 44.1 kHz in stereo. Each road is
// walked with real pointer clicks on what the screen shows, leaves a picture of where it ended
// (build/e2e-pictures/roads-*.png) and checks what a person would see there: sizes on screen and
// visible text, not elements merely present in the page.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { App, appProcesses, root, sleep, until, velmoraBin, visibleWindows } from "./driver";
import { mainWindow, seenScript, windowPicture, type Seen } from "./support/on-screen";
import { deep } from "./prompter-page";
import { SoundServer } from "./support/sound-server";

const ffprobe = join(dirname(velmoraBin), "velmora-ffmpeg");
const pictures = join(root, "build/e2e-pictures");
const libraryOf = (home: string) => join(home, "data/com.nordquill.velmora/library");

describe("the roads a new user walks", { timeout: 240_000 }, () => {
  let sound: SoundServer;
  let app: App;
  let window = "";
  let picker: ChildProcess | undefined;

  const seen = (selector: string, text: string | null = null) => app.exec<Seen | null>(seenScript, selector, text, true);
  const shown = (what: string, selector: string, text: string | null = null, ms = 10000) => until(what, () => seen(selector, text).then((s) => s ?? undefined), ms, 100);

  /** A real click at the middle of what the screen shows, once it has stopped moving (menus slide in). */
  async function click(what: string, selector: string, text: string | null = null, at: "middle" | "start" = "middle"): Promise<Seen> {
    let box = await shown(what, selector, text);
    for (let settled = 0; settled < 2; ) {
      await sleep(100);
      const now = await shown(what, selector, text);
      settled = now.x === box.x && now.y === box.y && now.width === box.width && now.height === box.height ? settled + 1 : 0;
      box = now;
    }
    // "start": a switch is toggled on its knob, at the left, not in the empty end of its row.
    const x = Math.round(at === "start" ? box.x + Math.min(16, box.width / 2) : box.x + box.width / 2);
    const y = Math.round(at === "start" ? box.y + Math.min(12, box.height / 2) : box.y + box.height / 2);
    spawnSync("xdotool", ["mousemove", "--window", window, String(x), String(y), "click", "1"]);
    return box;
  }

  const picture = (name: string) => windowPicture(window, `roads-${name}`);

  const toasts = () => app.exec<string[]>(`return [...document.querySelectorAll("sl-alert")].map((a) => a.textContent.trim())`);

  beforeAll(async () => {
    sound = await SoundServer.start({ micRate: 44100 });
    app = await App.start({ env: sound.env });
    await app.useWindow("main");
    window = await mainWindow(appProcesses(app.exitFile));
    await shown("the library, loaded", "section[data-section-id=scripts] .empty", "No scripts yet.", 30000);
    // Each wait above fails with its own name before this limit does.
  }, 400_000);

  // A road that fails leaves a picture of where it stopped.
  afterEach((context) => {
    if (context.task.result?.state === "fail") picture(`failed-${context.task.name.split(" ").slice(0, 4).join("-")}`);
  });

  afterAll(async () => {
    picker?.kill();
    await app?.stop();
    sound?.stop();
  });

  it("with no camera, offers the screen and the microphone on the Create screen itself", async () => {
    const screen = await shown("the Screen choice", "sl-radio-button", "Screen");
    const microphone = await shown("the Microphone only choice", "sl-radio-button", "Microphone only");
    picture("no-camera");
    for (const choice of [screen, microphone]) expect(choice.height).toBeGreaterThan(20);
    expect(await seen("velmora-camera-recorder >>> .placeholder", "The camera isn't on.")).not.toBeNull();
  });

  it("writes a new script, then reads one copied into the Scripts folder from outside", async () => {
    await click("the Scripts +", "section[data-section-id=scripts] sl-icon-button[name=plus-lg]");
    await click("New script", "sl-menu-item", "New script");
    // A picked script opens in the script screen; recording with it goes back to the prompter.
    await click("Record with this script", "velmora-script-screen >>> sl-button", "Record");
    const empty = await shown("the empty-script text", "velmora-script-view >>> .empty", "This script is empty");
    picture("empty-script");
    expect(empty.height).toBeGreaterThan(10);
    // The record buttons: one Record on the screen, the prompter's.
    await shown("the prompter's Record", "velmora-prompter-panel >>> sl-button", "Record");
    expect(await seen("velmora-camera-recorder >>> sl-button.record")).toBeNull();

    const first = "Good morning and welcome to the quarterly review of our small team.";
    const outside = join(sound.dir, "Quarterly review.md");
    writeFileSync(outside, `# Quarterly review\n\n${first}\n\nThen we look at the numbers.\n`);
    // As a person does it: over in another program (a file manager), then back to Velmora.
    const other = spawn("xmessage", ["-geometry", "300x100+900+600", "Copying"], { stdio: "ignore" });
    await until("the other program", async () => spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^xmessage$"]).status === 0, 10000, 100);
    spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^xmessage$", "windowactivate", "--sync"]);
    copyFileSync(outside, join(libraryOf(app.home), "Scripts", "Quarterly review.md"));
    other.kill();
    spawnSync("xdotool", ["windowactivate", "--sync", window]);
    const back = performance.now();
    await shown("the copied script in the library", "section[data-section-id=scripts] .row.item .name", "Quarterly review");
    expect(performance.now() - back).toBeLessThan(2000 * 3);
    await click("the copied script", "section[data-section-id=scripts] .row.item .name", "Quarterly review");
    await click("Record with this script", "velmora-script-screen >>> sl-button", "Record");
    const line = await shown("the script's first paragraph", "velmora-script-view >>> p", "Good morning");
    const view = await shown("the script view", "velmora-script-view");
    picture("script-picked");
    expect(view.height).toBeGreaterThanOrEqual(260);
    expect(line.height).toBeGreaterThan(20);
    expect(line.y).toBeGreaterThanOrEqual(view.y);
    expect(line.y).toBeLessThan(view.y + view.height - 20);
  });

  it("reaches Start listening with the settings as they come, and the highlight follows the first paragraph read aloud", async () => {
    const listen = await shown("Start listening", "velmora-prompter-panel >>> sl-button", "Start listening");
    expect(listen.width).toBeGreaterThan(40);
    await click("Start listening", "velmora-prompter-panel >>> sl-button", "Start listening");
    await shown("Stop listening", "velmora-prompter-panel >>> sl-button", "Stop listening", 20000);
    await shown("the script's first paragraph", "velmora-script-view >>> p", "Good morning");
    // The highlight starts on the title; reading the paragraph carries it past the paragraph's
    // first words, and it is drawn inside the paragraph's box. The page itself notes where the
    // highlight is drawn every 50 ms: on a busy machine one look from here can take a second, and
    // the highlight may pass through the paragraph between two looks. A reader who isn't followed
    // reads the paragraph again (the recogniser is a small one and espeak's voice is not a
    // person's).
    await app.exec(`
      const look = function () { ${seenScript} };
      window.roadHighlights = [];
      window.roadWatch = setInterval(() => {
        const now = look("velmora-script-view >>> .w.now", null, true);
        const paragraph = look("velmora-script-view >>> p", "Good morning", true);
        if (now && paragraph) window.roadHighlights.push({ now, paragraph });
      }, 50);
      return 1;`);
    const later = ["welcome", "to", "the", "quarterly", "review", "of", "our", "small", "team"];
    const followed = async () => {
      const drawn = await app.exec<{ now: Seen; paragraph: Seen }[]>(`return window.roadHighlights.splice(0)`);
      return drawn.find(
        ({ now, paragraph }) =>
          now.y >= paragraph.y - 2 &&
          now.y + now.height <= paragraph.y + paragraph.height + 2 &&
          later.includes(now.text.replace(/[^\p{L}]/gu, "").toLowerCase()),
      )?.now;
    };
    let word: Seen | undefined;
    // On a machine busy with other tests the recogniser can run seconds behind the voice: each
    // reading is watched for a while after it ends. A misheard reading can carry the highlight
    // into the next paragraph, where reading the first one again from the top doesn't find it
    // (a jump back needs the reader to have been where the highlight is): before reading again,
    // the reader presses Restart, as a person would.
    for (let reading = 0; reading < 4 && !word; reading++) {
      if (reading > 0) await click("Restart", "velmora-prompter-panel >>> sl-button.restart", "Restart");
      let done = false;
      void sound.say("Good morning and welcome to the quarterly review of our small team.").then(() => (done = true));
      for (let after = 0; !word && after < 60; after += done ? 1 : 0) {
        word = await followed();
        await sleep(100);
      }
    }
    await app.exec(`clearInterval(window.roadWatch); return 1;`);
    if (!word) {
      // What the recogniser made of the readings says whether it heard nothing, misheard, or
      // heard well and the follower stayed put.
      const state = await app
        .run<string>(`${deep} const p = panel(); return JSON.stringify({ state: p?.listener.state, heard: p?.listener.finals, partial: p?.listener.partial, position: p?.readingPosition });`)
        .catch((error: unknown) => String(error));
      throw new Error(`the highlight was never drawn on the first paragraph's later words in four readings; the prompter stood at ${state}`);
    }
    picture("highlight");
    expect(word.height).toBeGreaterThan(20);
    await click("Stop listening", "velmora-prompter-panel >>> sl-button", "Stop listening");
    await shown("Start listening again", "velmora-prompter-panel >>> sl-button", "Start listening", 20000);
  });

  it("records the microphone at 44.1 kHz from the Audio +, and the file has its sound", async () => {
    await click("the Audio +", "section[data-section-id=audio] sl-icon-button[name=plus-lg]");
    await click("New audio recording", "sl-menu-item", "New audio recording");
    await shown("the microphone recorder", "velmora-camera-recorder >>> .placeholder", "Microphone only");
    await click("Record", "velmora-prompter-panel >>> sl-button[variant=primary]:not([disabled])", "Record");
    await shown("the recording's Stop", "velmora-prompter-panel >>> sl-button[variant=danger]", "Stop", 20000);
    const started = performance.now();
    await sleep(3000);
    await click("Stop", "velmora-prompter-panel >>> sl-button[variant=danger]", "Stop");
    const stopped = performance.now();
    const folder = join(libraryOf(app.home), "Recordings/Audio");
    const file = await until("the audio file", async () => {
      const files = existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith(".webm")) : [];
      const pending = await app.exec<string | null>(`return localStorage.getItem("recordings.pending")`);
      return pending === null && files.length === 1 ? join(folder, files[0]!) : undefined;
    }, 30000);
    picture("audio-saved");
    expect((await toasts()).join("\n")).not.toMatch(/sampleRate|Couldn't save/);
    const probe = spawnSync(ffprobe, ["-hide_banner", "-i", file], { encoding: "utf8" }).stderr;
    expect(probe.match(/Stream #\d+:\d+.*: Audio: opus/g)?.length, `${statSync(file).size} bytes: ${probe.slice(-300)}`).toBe(1);
    expect(probe).not.toMatch(/Video:/);
    const duration = /Duration: (\d+):(\d+):([\d.]+)/.exec(probe)!;
    const seconds = Number(duration[2]) * 60 + Number(duration[3]);
    // The recording ran from Stop showing to Stop pressed: within half a second of that, with the
    // patience of the waits on a busy machine, whose encoder starts and ends late.
    const wall = (stopped - started) / 1000;
    expect(seconds).toBeGreaterThan(wall - 0.5 * 3);
    expect(seconds).toBeLessThan(wall + 0.5 * 3);
  });

  it("records the screen from the Video +, saves it, and plays it from the library with the clock moving", async () => {
    await click("the Video +", "section[data-section-id=video] sl-icon-button[name=plus-lg]");
    await click("New screen recording", "sl-menu-item", "New screen recording");
    // The system's picker: the whole screen, chosen with Enter.
    picker = spawn("sh", ["-c", "for i in $(seq 600); do w=$(xdotool search --onlyvisible --name 'Choose what to record' 2>/dev/null | tail -1); [ -n \"$w\" ] && timeout 2 xdotool windowactivate --sync $w 2>/dev/null && xdotool key Return && sleep 1; sleep 0.1; done"], { stdio: "ignore" });
    await click("what to record", "velmora-screen-recorder >>> sl-button.choose");
    await click("Entire screen", "velmora-screen-recorder >>> sl-menu-item", "Entire screen");
    await shown("the picked screen", "velmora-screen-recorder >>> .caption", null, 30000);
    picker.kill();
    picker = undefined;
    // Back from the system's picker to Velmora's window; the first click there may only bring the
    // window forward, as it can for a person, who then clicks again.
    spawnSync("xdotool", ["windowactivate", "--sync", window]);
    await click("Record", "velmora-prompter-panel >>> sl-button[variant=primary]:not([disabled])", "Record");
    const stop = "velmora-prompter-panel >>> sl-button[variant=danger]";
    if (!(await shown("the recording's Stop", stop, "Stop", 5000).catch(() => null)) && (await seen("velmora-screen-recorder >>> .status")) === null) {
      await click("Record again", "velmora-prompter-panel >>> sl-button[variant=primary]:not([disabled])", "Record");
    }
    await shown("the recording's Stop", stop, "Stop", 30000);
    await sleep(3000);
    await click("Stop", "velmora-prompter-panel >>> sl-button[variant=danger]", "Stop");
    const saved = await until("the saved notice", async () => (await toasts()).find((text) => text.includes("Saved to")), 30000);
    expect(saved).toMatch(/Saved to Video › Screen /);
    const folder = join(libraryOf(app.home), "Recordings/Video");
    const name = await until("the screen file", async () => (existsSync(folder) ? readdirSync(folder).find((n) => /^Screen .*\.(mp4|webm)$/.test(n)) : undefined), 30000);
    await click("the recording in the library", "section[data-section-id=video] .row.item .name", name.replace(/\.\w+$/, ""));
    const video = `const walk = (n) => n.querySelector("video") ?? [...n.querySelectorAll("*")].map((e) => e.shadowRoot && walk(e.shadowRoot)).find(Boolean);
      const v = walk(document);`;
    // The recording's first picture shows before a person reaches for Play.
    await until("the first picture", () => app.exec<boolean>(`${video} return !!v && v.readyState >= 2`), 10000, 50);
    await click("Play", "velmora-recording-edit >>> sl-button", "Play");
    const pressed = performance.now();
    const playhead = `${video} return v ? v.currentTime : 0;`;
    await until("the playback to start", async () => (await app.exec<number>(playhead)) > 0, 1000, 20);
    const started = performance.now() - pressed;
    const moving = await until("the clock to move", async () => {
      const readout = await seen("velmora-recording-edit >>> .readout");
      return readout && !readout.text.startsWith("0:00") ? readout.text : undefined;
    }, 5000, 50);
    picture("screen-playing");
    expect(moving).toMatch(/^0:0[1-9]/);
    // One second, on a quiet machine; the patience of the waits above on a busy one.
    expect(started).toBeLessThan(1000 * 3);
  });
  it("moves the prompter on to the other script when the one it shows is deleted, with no error", async () => {
    // Back from the recording's edit screen to the recorder, then the empty script into the prompter.
    await click("Close", "velmora-recording-edit >>> sl-button", "Close");
    await click("the empty script", "section[data-section-id=scripts] .row.item .name", "New script");
    await click("Record with this script", "velmora-script-screen >>> sl-button", "Record");
    await shown("the empty script in the prompter", "velmora-script-view >>> .empty", "This script is empty");
    await click("the empty script's actions", "section[data-section-id=scripts] .row.item sl-icon-button[name=three-dots]", "New script");
    await click("Delete", "sl-menu-item", "Delete");
    await click("the dialog's Delete", "sl-dialog.deleting sl-button[variant=danger]", "Delete");
    await until("the script gone from the library", async () => ((await seen("section[data-section-id=scripts] .row.item .name", "New script")) === null ? true : undefined), 10000, 100);
    const line = await shown("the other script's first paragraph in the prompter", "velmora-script-view >>> p", "Good morning", 15000);
    picture("script-deleted");
    expect(line.height).toBeGreaterThan(20);
    await sleep(1000);
    expect(await seen("velmora-prompter-panel >>> sl-alert[open]")).toBeNull();
    expect((await toasts()).join("\n")).not.toMatch(/Couldn't|No such file/);
  });

  it("shows the script in the prompter window, at least three lines at its 1100 × 486", async () => {
    // A click that lands while the menu is still opening can go unheard; a person clicks again.
    await until("the Settings dialog", async () => {
      if (await seen("velmora-settings-dialog >>> sl-tab", "Prompter")) return true;
      if (await seen("velmora-account-menu >>> sl-menu-item", "Settings")) await click("Settings", "velmora-account-menu >>> sl-menu-item", "Settings");
      else await click("the account menu", "velmora-account-menu >>> sl-button.trigger");
      return undefined;
    }, 20000, 500);
    const tab = await click("the Prompter tab", "velmora-settings-dialog >>> sl-tab", "Prompter");
    // The switch is further down the tab: the wheel over the dialog brings it up, as a person scrolls.
    const toggle = "velmora-settings-dialog >>> sl-switch.prompter-window";
    await until("the window switch scrolled into view", async () => {
      if (await seen(toggle, "Show the prompter in its own window")) return true;
      spawnSync("xdotool", ["mousemove", "--window", window, String(Math.round(tab.x + tab.width / 2)), String(Math.round(tab.y + 300)), "click", "--repeat", "3", "--delay", "30", "5"]);
      return undefined;
    }, 20000, 200);
    await click("Show the prompter in its own window", toggle, "Show the prompter in its own window", "start");
    await click("Done", "velmora-settings-dialog >>> sl-button", "Done");
    const [prompter] = await until("the prompter window", async () => {
      const shown = await visibleWindows("Prompter");
      return shown.length ? shown : undefined;
    }, 30000, 100);
    expect([prompter!.width, prompter!.height]).toEqual([1100, 486]);
    await app.useWindow("prompter", 60000);
    await sleep(1000);
    windowPicture(prompter!.id, "roads-prompter-window");
    // The lines of script text a person sees: distinct rows of words inside the view's box.
    const rows = await until("three lines of script on screen", async () => {
      const count = await app.exec<number>(`
        const all = (node, sel, out = []) => {
          out.push(...node.querySelectorAll(sel));
          for (const el of node.querySelectorAll("*")) if (el.shadowRoot) all(el.shadowRoot, sel, out);
          return out;
        };
        const view = all(document, "velmora-script-view")[0];
        if (!view) return 0;
        const box = view.getBoundingClientRect();
        const tops = new Set();
        for (const w of view.shadowRoot.querySelectorAll(".w")) {
          const r = w.getBoundingClientRect();
          if (r.height > 10 && r.width > 1 && r.top >= box.top && r.bottom <= box.bottom && r.bottom <= innerHeight) tops.add(Math.round(r.top));
        }
        return tops.size;`);
      return count >= 3 ? count : undefined;
    }, 30000, 200);
    expect(rows).toBeGreaterThanOrEqual(3);
    await app.useWindow("main");
  });
});
