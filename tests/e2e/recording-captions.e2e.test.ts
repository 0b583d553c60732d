// The captions and chapters tools under a recording in the real program, walked with real clicks
// and keys: captions made from the stored transcript, one cue's words changed in its dialog and
// saved into the video, checked, and saved as SRT through the system's save dialog; a chapter
// added, named, saved, then deleted again; the frame at the playhead saved as a picture.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { parseWebVtt } from "../../web/library/webvtt";
import { App, deepFindScript, until, velmoraBin } from "./driver";
import { answerSaveDialog, Screen } from "./support/on-screen";

const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");
const clip = "Recordings/Video/talk.mp4";
let app: App;
let screen: Screen;
let library: string;
const abs = (path: string) => join(library, path);

/** A transcript of two sentences, a word every 0.4 s, as the speech plugin writes it. */
function transcript() {
  const said = [
    ["Hello", "there", "and", "welcome."],
    ["This", "is", "the", "second", "part."],
  ];
  const words = said.flatMap((sentence, s) => sentence.map((text, i) => ({ start: +(1 + s * 5 + i * 0.4).toFixed(2), end: +(1.3 + s * 5 + i * 0.4).toFixed(2), text, probability: 0.9 })));
  return { language: "en", duration: 12, timing: "speech", segments: [{ start: 1, end: words.at(-1)!.end, text: said.flat().join(" "), words }] };
}

beforeAll(async () => {
  const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  library = join(home, "data/com.nordquill.velmora/library");
  mkdirSync(abs("Recordings/Video"), { recursive: true });
  const made = spawnSync(ffmpeg, [
    "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=12:s=320x240:r=30", "-f", "lavfi", "-i", "sine=d=12",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", abs(clip),
  ]);
  expect(made.status, made.stderr?.toString()).toBe(0);
  writeFileSync(abs(clip) + ".transcript.json", JSON.stringify(transcript()));
  app = await App.start({ home });
  await app.useWindow("main");
  screen = await Screen.of(app, "recording-captions");
  await screen.shown("the recording in the library", `velmora-library-browser >>> [data-path='${clip}'] .name`, null, 60000);
  await screen.clickFor("the recording in the library", `velmora-library-browser >>> [data-path='${clip}'] .name`, null, { selector: "velmora-recording-edit >>> sl-tab", text: "Captions" });
}, 180_000);
/** Scrolls what `selector` finds inside the element `host` into the middle of the window, as a person scrolls down to it. */
async function scrollTo(host: string, selector: string): Promise<void> {
  await app.run(`${deepFindScript} window.deepFind(args[0]).shadowRoot.querySelector(args[1]).scrollIntoView({ block: "center" });`, host, selector);
}

afterEach((context) => {
  if (context.task.result?.state === "fail") screen.picture(`failed-${context.task.name.split(" ").slice(0, 4).join("-")}`);
});
afterAll(async () => app?.stop());

describe("the captions and chapters tools", { timeout: 120_000 }, () => {
  it("makes captions, changes one cue's words and saves them into the video", async () => {
    await screen.clickFor("the Captions tab", "velmora-recording-edit >>> sl-tab", "Captions", { selector: "velmora-captions-tool >>> sl-button", text: "Automatic" });
    const mark = await screen.shown("the captions' state", "velmora-captions-tool >>> .mark", "No captions yet");
    expect(mark.height).toBeGreaterThan(8);
    await screen.clickFor("Automatic", "velmora-captions-tool >>> sl-button", "Automatic", { selector: "velmora-captions-tool >>> .count", text: "2 captions" });
    const cue = await screen.shown("the first cue", "velmora-captions-tool >>> .cue .words", "Hello there and welcome.");
    expect(cue.width).toBeGreaterThan(50);

    await screen.clickFor("the first cue's words", "velmora-captions-tool >>> .cue .words", "Hello there", { selector: "velmora-captions-tool >>> sl-dialog sl-textarea" });
    await screen.shown("the words dialog's help", "velmora-captions-tool >>> sl-dialog sl-textarea >>> [part~=form-control-help-text]", "Press Enter when you're done, or Shift+Enter for a new line.");
    await screen.click("the words field", "velmora-captions-tool >>> sl-dialog sl-textarea");
    screen.key("ctrl+a");
    screen.type("Hello everyone");
    screen.key("Return");
    await screen.shown("the changed cue", "velmora-captions-tool >>> .cue .words", "Hello everyone");

    await screen.click("Save captions", "velmora-captions-tool >>> sl-button", "Save captions");
    const said = await screen.shown("the saved message", "velmora-captions-tool >>> [role=status]", "Added 2 captions to the video. Viewers can turn them on in their player.", 60000);
    expect(said.width).toBeGreaterThan(100);
    screen.picture("captions-saved");

    const cues = parseWebVtt(readFileSync(abs(clip) + ".captions.vtt", "utf8"));
    expect(cues.map((c) => c.text)).toEqual(["Hello everyone", "This is the second part."]);
    const probe = spawnSync(ffmpeg, ["-hide_banner", "-i", abs(clip)]).stderr.toString();
    expect(probe).toMatch(/Subtitle: mov_text/);
    await screen.shown("the new state", "velmora-captions-tool >>> .mark", "Captions not checked yet", 20000);
  });

  it("checks the saved captions against what's said; a flagged cue whose end is moved is settled, and saving writes the check", async () => {
    // The first cue now reads "Hello everyone" where "Hello there and welcome." is said.
    await screen.clickFor("Check captions", "velmora-captions-tool >>> sl-button", "Check captions", { selector: "velmora-captions-tool >>> .count", text: "1 flagged" }, 2);
    await screen.shown("the check's note", "velmora-captions-tool >>> .note", "1 caption doesn't seem to match what's said.");
    const flag = await screen.shown("the flag on the first cue", "velmora-captions-tool >>> .cue[data-cue='0'] .flag", "This doesn't seem to match what's said. Heard: “Hello there and welcome.”");
    expect(flag.width).toBeGreaterThan(100);
    const before = await app.run<number>(`${deepFindScript} return window.deepFind("velmora-recording-edit").player.time;`);
    await scrollTo("velmora-captions-tool", ".cue[data-cue='0'] .actions");
    await screen.click("End at playhead", "velmora-captions-tool >>> .cue[data-cue='0'] sl-button", "End at playhead");
    await until("the flag settled", async () => (await screen.seen("velmora-captions-tool >>> .cue[data-cue='0'] .flag")) === null && (await screen.seen("velmora-captions-tool >>> .count", "flagged")) === null, 10000, 100);

    await screen.click("Save captions", "velmora-captions-tool >>> sl-button", "Save captions");
    await screen.shown("the saved message", "velmora-captions-tool >>> [role=status]", "Added 2 captions to the video. Viewers can turn them on in their player. The captions passed the check.", 60000);
    const cues = parseWebVtt(readFileSync(abs(clip) + ".captions.vtt", "utf8"));
    expect(cues.map((c) => c.text)).toEqual(["Hello everyone", "This is the second part."]);
    // The first cue ends at the playhead now, 0.2 s past its start at the least.
    expect(cues[0]!.end).toBeCloseTo(Math.max(before, cues[0]!.start + 0.2), 1);
    const check = JSON.parse(readFileSync(abs(clip) + ".caption-check.json", "utf8")) as { flags: unknown[] };
    expect(check.flags).toEqual([]);
    await screen.shown("the checked state", "velmora-captions-tool >>> .mark", "Captions checked and passed", 20000);
  });

  it("saves the captions as SRT where the system's save dialog says", async () => {
    const dest = join(mkdtempSync(join(tmpdir(), "velmora-srt-")), "talk captions.srt");
    await scrollTo("velmora-captions-tool", ".bar sl-button");
    await screen.click("Save as .srt…", "velmora-captions-tool >>> sl-button", "Save as .srt…");
    await answerSaveDialog(dest, 30000);
    await screen.shown("the saved message", "velmora-captions-tool >>> [role=status]", `Saved to ${dest}`, 30000);
    const srt = readFileSync(dest, "utf8").replace(/\r\n/g, "\n");
    expect(srt).toMatch(/^1\n\d\d:\d\d:\d\d,\d{3} --> \d\d:\d\d:\d\d,\d{3}\nHello everyone\n\n2\n/);
    expect(srt).toContain("\nThis is the second part.\n");
  });

  it("adds a chapter at the playhead, names it and saves it; deleting it removes the file", async () => {
    await screen.clickFor("the Chapters tab", "velmora-recording-edit >>> sl-tab", "Chapters", { selector: "velmora-chapters-tool >>> p", text: "No chapters yet." });
    await screen.clickFor("Add at playhead", "velmora-chapters-tool >>> sl-button", "Add at playhead", { selector: "velmora-chapters-tool >>> sl-dialog sl-input" });
    await screen.shown("the rename dialog", "velmora-chapters-tool >>> sl-dialog >>> [part~=title]", "Chapter at 0:00");
    await screen.click("the name field", "velmora-chapters-tool >>> sl-dialog sl-input");
    screen.key("ctrl+a");
    screen.type("Opening");
    screen.key("Return");
    await screen.shown("the named chapter", "velmora-chapters-tool >>> .title", "Opening");
    await screen.click("Save chapters", "velmora-chapters-tool >>> sl-button", "Save chapters");
    await screen.shown("the saved message", "velmora-chapters-tool >>> [role=status]", "Saved 1 chapter.");
    const file = JSON.parse(readFileSync(abs(clip) + ".chapters.json", "utf8")) as { title: string; duration: number; chapters: unknown[] };
    expect(file).toEqual({ title: "talk", duration: expect.closeTo(12e6, -6), chapters: [{ at: 0, title: "Opening" }] });
    const tab = await screen.shown("the tab's tip", "velmora-recording-edit >>> sl-tab", "Chapters");
    expect(tab.height).toBeGreaterThan(10);
    const tip = await app.run<string>(`${deepFindScript}
      return [...window.deepFind("velmora-recording-edit").shadowRoot.querySelectorAll("sl-tab")].find((t) => t.textContent.trim() === "Chapters").title;`);
    expect(tip).toBe("1 chapter. Chapters let viewers jump to each part.");

    await screen.click("Delete", "velmora-chapters-tool >>> .chapter sl-button", "Delete");
    await screen.shown("the empty text", "velmora-chapters-tool >>> p", "No chapters yet.");
    await screen.click("Save chapters", "velmora-chapters-tool >>> sl-button", "Save chapters");
    await screen.shown("the removed message", "velmora-chapters-tool >>> [role=status]", "All chapters removed.");
    expect(existsSync(abs(clip) + ".chapters.json")).toBe(false);
  });

  it("extracts the frame at the playhead to a JPEG in Images", async () => {
    const at = await app.run<number>(`${deepFindScript}
      const editor = window.deepFind("velmora-recording-edit");
      const video = editor.shadowRoot.querySelector("video");
      await new Promise((resolve) => { video.addEventListener("seeked", resolve, { once: true }); video.currentTime = 4.5; });
      return editor.player.time;`);
    await scrollTo("velmora-extract-actions", ".bar");
    await screen.click("Extract the frame", "velmora-extract-actions >>> sl-button", "Extract the frame to an image");
    const said = await screen.shown("the saved message", "velmora-extract-actions >>> [role=status]", "Saved the frame as “talk at 0m04s", 30000);
    const folder = said.text.match(/ in (.+)\.$/)![1]!;
    expect(folder).toBe("Recordings/Images");
    const picture = abs(join(folder, said.text.match(/“(.+?)”/)![1]!));
    expect(readFileSync(picture).subarray(0, 2)).toEqual(Buffer.from([0xff, 0xd8]));
    // The picture is the frame at the playhead: closer to FFmpeg's frame there than to one a second on.
    const psnr = (seconds: number) => {
      const run = spawnSync(ffmpeg, ["-hide_banner", "-i", picture, "-ss", String(seconds), "-i", abs(clip), "-frames:v", "1", "-lavfi", "[1:v]scale=320:240[b];[0:v][b]psnr", "-f", "null", "-"]);
      return Number(/average:([\d.]+|inf)/.exec(run.stderr.toString())![1]!.replace("inf", "99"));
    };
    expect(at).toBeCloseTo(4.5, 1);
    const here = psnr(at);
    expect(here).toBeGreaterThan(25);
    expect(here).toBeGreaterThan(psnr(at + 1) + 3);
  });
});
