// Files from outside reach the library in the real program: opened with a second start, sent
// with velmora-share through the desktop's "Open with" (gio launch), and picked up by the add
// chooser, which sorts them, shows them for a last look and copies them in with real clicks.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { App, root, until, velmoraBin } from "./driver";
import { mainWindow, seenScript, windowPicture, type Seen } from "./support/on-screen";

const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");
const share = join(dirname(velmoraBin), "velmora-share");
const pictures = join(root, "build/e2e-pictures");

describe("files from outside", { timeout: 240_000 }, () => {
  let app: App;
  let window = "";
  let files = "";
  const library = () => join(app.home, "data/com.nordquill.velmora/library");
  const handoff = () => join(app.home, "cache/com.nordquill.velmora/shared");
  const group = () => join(app.home, "data/QD4XW9TZ2M.com.nordquill.velmora/Shared");
  const namesIn = (folder: string) => (existsSync(folder) ? readdirSync(folder) : []);

  const seen = (selector: string, text: string | null = null) => app.exec<Seen | null>(seenScript, selector, text);
  const shown = (what: string, selector: string, text: string | null = null, ms = 10000) => until(what, () => seen(selector, text).then((s) => s ?? undefined), ms, 100);
  const gone = (what: string, selector: string, text: string | null = null, ms = 10000) => until(what, async () => (await seen(selector, text)) === null, ms, 100);

  async function click(what: string, selector: string, text: string | null = null): Promise<Seen> {
    const box = await shown(what, selector, text);
    spawnSync("xdotool", ["mousemove", "--window", window, String(Math.round(box.x + box.width / 2)), String(Math.round(box.y + box.height / 2)), "click", "1"]);
    return box;
  }

  const picture = (name: string) => windowPicture(window, `add-${name}`);

  /** A later start of velmora with these arguments, as a file manager's "Open with" does it. */
  function secondStart(...args: string[]): void {
    const r = spawnSync(velmoraBin, args, { env: app.env, cwd: files, encoding: "utf8", timeout: 30000 });
    expect(r.status, r.stderr).toBe(0);
  }

  function media(name: string, args: string[]): string {
    const path = join(files, name);
    mkdirSync(dirname(path), { recursive: true });
    const r = spawnSync(ffmpeg, ["-loglevel", "error", "-y", ...args, path], { encoding: "utf8" });
    expect(r.status, r.stderr).toBe(0);
    return path;
  }

  const video = (name: string) => media(name, ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"]);
  const rowOf = (section: string, name: string) => shown(`${name} under ${section}`, `velmora-add-to-library-dialog >>> section[data-section=${section}] .row`, name);

  beforeAll(async () => {
    // Another player is the default for MP4 before velmora ever starts; it must stay so.
    const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
    mkdirSync(join(home, "config"), { recursive: true });
    mkdirSync(join(home, "data/applications"), { recursive: true });
    writeFileSync(join(home, "data/applications/player.desktop"), "[Desktop Entry]\nType=Application\nName=Player\nExec=true %U\nMimeType=video/mp4;\n");
    writeFileSync(join(home, "config/mimeapps.list"), "[Default Applications]\nvideo/mp4=player.desktop\n");
    app = await App.start({ home });
    files = join(app.home, "outside");
    await app.useWindow("main");
    window = await mainWindow();
    await shown("the library, loaded", "section[data-section-id=scripts] .empty", "No scripts yet.", 30000);
  });

  afterEach((context) => {
    if (context.task.result?.state === "fail") picture(`failed-${context.task.name.split(" ").slice(0, 4).join("-")}`);
  });

  afterAll(async () => {
    await app?.stop();
  });

  it("sorts files opened with a later start, converts a BMP, and adds them; the same name again gets (2)", async () => {
    const a = video("a.mp4");
    const voice = media("voice.mp4", ["-f", "lavfi", "-i", "sine=frequency=300", "-t", "1", "-c:a", "aac"]);
    const bmp = media("pic.bmp", ["-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1"]);
    // The webview decodes no TIFF: it goes through the TIFF decoder.
    const tif = media("scan.tif", ["-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-compression_algo", "lzw"]);
    writeFileSync(join(files, "notes.txt"), "not media\n");
    secondStart(a, voice, bmp, tif, join(files, "notes.txt"), "--flag");

    const title = await shown("the add chooser", "velmora-add-to-library-dialog >>> sl-dialog >>> [part=title]", "Add to library");
    expect(title.height).toBeGreaterThan(10);
    await rowOf("video", "a.mp4");
    await rowOf("audio", "voice.mp4"); // sound only: the audio section
    const pic = await rowOf("images", "pic.png");
    expect(pic.text).toContain("From pic.bmp");
    expect((await rowOf("images", "scan.png")).text).toContain("From scan.tif");
    expect(await seen("velmora-add-to-library-dialog >>> .row", "notes.txt")).toBeNull(); // the opened-files rule keeps only media
    picture("opened");
    await click("Add 4", "velmora-add-to-library-dialog >>> sl-button", "Add 4");
    await gone("the add chooser closing", "velmora-add-to-library-dialog >>> sl-dialog >>> [part=title]", "Add to library", 30000);

    expect(readFileSync(join(library(), "Recordings/Video/a.mp4"))).toEqual(readFileSync(a));
    expect(readFileSync(join(library(), "Recordings/Audio/voice.mp4"))).toEqual(readFileSync(voice));
    for (const name of ["pic.png", "scan.png"]) {
      const png = readFileSync(join(library(), "Recordings/Images", name));
      expect(png.subarray(1, 4).toString("latin1"), name).toBe("PNG");
    }
    // No hidden part files are left anywhere.
    expect(readdirSync(library(), { recursive: true }).map(String).filter((name) => name.includes(".part"))).toEqual([]);

    secondStart(a);
    await rowOf("video", "a.mp4");
    await click("Add 1", "velmora-add-to-library-dialog >>> sl-button", "Add 1");
    await until("the second copy", async () => existsSync(join(library(), "Recordings/Video/a (2).mp4")), 30000, 100);
  });

  it("velmora-share copies a shared movie, wakes velmora through its URL, and the hand-off file goes after the import", async () => {
    // Both desktop entries are written at start; "Open with" lists them, and the default stays.
    const mime = spawnSync("gio", ["mime", "video/mp4"], { env: app.env, encoding: "utf8" }).stdout;
    expect(mime).toContain("Default application for “video/mp4”: player.desktop");
    expect(mime).toMatch(/Registered applications:[^]*\tvelmora\.desktop/);
    expect(mime).toMatch(/Registered applications:[^]*\tvelmora-share\.desktop/);

    const movie = video("shared/a.mov");
    const launched = spawnSync("gio", ["launch", join(app.home, "data/applications/velmora-share.desktop"), movie], { env: app.env, encoding: "utf8", timeout: 60000 });
    expect(launched.status, launched.stderr).toBe(0);
    await rowOf("video", "a.mov");
    picture("shared");
    // Taken out of the group folder into the hand-off folder, under the file's own name.
    expect(namesIn(group())).toEqual([]);
    expect(namesIn(handoff())).toEqual(["a.mov"]);
    await click("Add 1", "velmora-add-to-library-dialog >>> sl-button", "Add 1");
    await until("the shared movie in the library", async () => existsSync(join(library(), "Recordings/Video/a.mov")), 30000, 100);
    await until("the hand-off file to go", async () => namesIn(handoff()).length === 0, 10000, 100);
  });

  it("velmora-share with only a text file says so, waits for Done and wakes nothing", async () => {
    writeFileSync(join(files, "only.txt"), "text\n");
    const before = namesIn(handoff());
    const run = spawnSync("bash", ["-c", `"${share}" "${join(files, "only.txt")}" & pid=$!; for i in $(seq 1 100); do w=$(xdotool search --onlyvisible --name "^Send to Velmora$" | head -1); [ -n "$w" ] && break; sleep 0.1; done; sleep 1; ffmpeg -loglevel error -y -f x11grab -window_id "$w" -i "$DISPLAY" -frames:v 1 "${join(pictures, "add-share-refused.png")}"; xdotool windowactivate --sync "$w" key Return; wait $pid`], { env: app.env, encoding: "utf8", timeout: 60000 });
    expect(run.status, run.stderr).toBe(0);
    expect(namesIn(group())).toEqual([]);
    expect(namesIn(handoff())).toEqual(before);
  });

  it("velmora-share hands off the good file of two, and Escape during a large copy ends it with status 1 and no file", async () => {
    const good = video("shared/good.mov");
    const run = spawnSync(share, [join(files, "shared/missing.mov"), good], { env: app.env, encoding: "utf8", timeout: 60000 });
    expect(run.status, run.stderr).toBe(0);
    await rowOf("video", "good.mov");
    await click("Cancel", "velmora-add-to-library-dialog >>> sl-button", "Cancel");
    await gone("the add chooser closing", "velmora-add-to-library-dialog >>> sl-dialog >>> [part=title]", "Add to library");

    const large = join(files, "large.mp4");
    writeFileSync(large, readFileSync(good));
    spawnSync("truncate", ["-s", "3G", large]); // a real header, then a long run of zeros
    const cancelled = spawnSync(
      "bash",
      ["-c", `"${share}" "${large}" & pid=$!; for i in $(seq 1 100); do w=$(xdotool search --onlyvisible --name "^Send to Velmora$" | head -1); [ -n "$w" ] && break; sleep 0.05; done; xdotool windowactivate --sync "$w" key Escape; wait $pid`],
      { env: app.env, encoding: "utf8", timeout: 60000 },
    );
    expect(cancelled.status).toBe(1);
    expect(namesIn(group())).toEqual([]); // no partial copy, hidden or not
  });

  it("takes a drop of browser files: the overlay, a video with its transcript as one row, a refused AVI", async () => {
    const talk = video("drop/talk.mp4");
    // Drag data as the page gets it from a file manager, sent through the page's own events.
    await app.exec(
      `const [bytes, transcript] = arguments;
       const data = new DataTransfer();
       data.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], "talk.mp4", { type: "video/mp4" }));
       data.items.add(new File([transcript], "talk.mp4.transcript.json", { type: "application/json" }));
       data.items.add(new File(["not really"], "clip.avi"));
       window.dropData = data;
       window.dispatchEvent(new DragEvent("dragenter", { dataTransfer: data, bubbles: true }));
       window.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
       return 1;`,
      readFileSync(talk).toString("base64"),
      JSON.stringify({ segments: [{ start: 0, end: 1, text: "Hello" }] }),
    );
    const overlay = await shown("the drop overlay", "velmora-add-to-library-dialog >>> .overlay", "Drop to add to the library");
    expect(overlay.width).toBeGreaterThan(600);
    picture("overlay");
    await app.exec(`window.dispatchEvent(new DragEvent("drop", { dataTransfer: window.dropData, bubbles: true, cancelable: true })); return 1;`);
    const row = await rowOf("video", "talk.mp4");
    expect(row.text).toContain("with its transcript");
    const refused = await rowOf("refused", "clip.avi");
    expect(refused.text).toContain("Convert it to MP4, MOV or WebM first.");
    picture("dropped");
    await click("Add 1", "velmora-add-to-library-dialog >>> sl-button", "Add 1");
    // Something couldn't be added, so the chooser stays with the results.
    await shown("the summary", "velmora-add-to-library-dialog >>> .summary", "Added 1 of 1.");
    expect(readFileSync(join(library(), "Recordings/Video/talk.mp4.transcript.json"), "utf8")).toContain("Hello");
    expect(readFileSync(join(library(), "Recordings/Video/talk.mp4")).equals(readFileSync(talk))).toBe(true);
    await click("Done", "velmora-add-to-library-dialog >>> sl-button", "Done");
    await gone("the add chooser closing", "velmora-add-to-library-dialog >>> sl-dialog >>> [part=title]", "Add to library");
  });

  it("\"Add a copy of a file\" opens the system's chooser and adds the chosen file to the section it was asked from", async () => {
    const chosen = video("chosen/pick me.mp4");
    mkdirSync(join(library(), "Recordings/Video/Trip"), { recursive: true });
    await click("the Video +", "section[data-section-id=video] sl-icon-button[name=plus-lg]");
    await click("Add a copy of a file", "sl-menu-item", "Add a copy of a file");
    // The system's chooser: the path typed into its location field, then Enter.
    const answered = spawnSync(
      "bash",
      ["-c", `for i in $(seq 1 200); do w=$(xdotool search --onlyvisible --name "^Add to library$" | head -1); [ -n "$w" ] && break; sleep 0.05; done; [ -n "$w" ] || exit 3; xdotool windowactivate --sync "$w"; sleep 0.5; xdotool key ctrl+l; sleep 0.3; xdotool type --delay 5 "$1"; sleep 0.3; xdotool key Return`, "bash", chosen],
      { env: app.env, encoding: "utf8", timeout: 60000 },
    );
    expect(answered.status, answered.stderr).toBe(0);
    spawnSync("xdotool", ["windowactivate", "--sync", window]);
    await rowOf("video", "pick me.mp4");
    await click("Add 1", "velmora-add-to-library-dialog >>> sl-button", "Add 1");
    await until("the chosen file in the library", async () => existsSync(join(library(), "Recordings/Video/pick me.mp4")), 30000, 100);
  });
});
