// Publishing an interactive project from the real program to the real service: every scene a
// viewer can reach is rendered by the bundled FFmpeg at 720p and 360p as fragmented MP4 with a
// key frame every 2 seconds, the background sound and the question's picture are copied small,
// all of it is kept in the cache's "shared" folder without work files left, sent straight from
// the disk, and the manifest names them. A second publish makes and sends nothing new and moves
// the link to its next version; a changed scene is the only piece made and sent again.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, until, velmoraBin } from "./driver";
import { pageBundle } from "./page-bundle";
import { SessionBus } from "./shell-keyring";
import { Screen } from "./support/on-screen";

const S = 1_000_000;
let cloud: CloudService;
let app: App;
let script: string;
let onFail = () => {};
let bus: SessionBus;
let home: string;
const libraryFolder = () => join(home, "data/com.nordquill.velmora/library");
const bakeStore = () => join(home, "cache/com.nordquill.velmora/shared");

function ffmpeg(...args: string[]): void {
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args]);
  expect(made.status, made.stderr?.toString()).toBe(0);
}

function inPage<T>(body: string, ...args: unknown[]): Promise<T> {
  return app.run<T>(`if (!window.publishing) { ${script} }\nconst s = window.publishing;\n${body}`, ...args);
}

const clip = (id: string, asset: string, seconds: number, exits: Record<string, string>) => ({
  id, type: "scene", name: id, exits,
  timeline: { video: [{ id: `v-${id}`, name: "V1", transitions: [], items: [{ id: `c-${id}`, kind: "clip", asset, start: 0, duration: seconds * S, transform: { x: 0, y: 0, width: 1, height: 1, fit: "cover" } }] }], audio: [], markers: [] },
});

function project(secondLength = 3) {
  const asset = (id: string, kind: string, path: string, extra: Record<string, unknown> = {}) => ({ id, kind, name: id, local: { path }, ...extra });
  return {
    format: "velmora-project", schema: 1, id: "road quiz", revision: 0, name: "Road quiz", updatedAt: "2026-01-01T00:00:00.000Z",
    settings: { width: 1280, height: 720, fps: 30, background: "#112233" },
    assets: [
      asset("talk", "video", "Recordings/Video/talk.mp4", { hasAudio: true, duration: 10 * S, width: 1280, height: 720 }),
      asset("music", "audio", "Recordings/Audio/music.m4a", { hasAudio: true, duration: 10 * S }),
      asset("photo", "image", "Images/photo.png", { width: 800, height: 800 }),
    ],
    captions: [],
    flow: {
      start: "intro",
      nodes: [
        clip("intro", "talk", 3, { next: "q" }),
        { id: "q", type: "interaction", points: 1, backdrop: { image: "photo" }, exits: { correct: "yes", incorrect: "no" },
          interaction: { kind: "multiple-choice", scored: true, question: "Ready?", choices: [{ id: "a", text: "Yes", correct: true }, { id: "b", text: "No", correct: false }] } },
        clip("yes", "talk", secondLength, { next: "end" }),
        clip("no", "talk", 2, { next: "end" }),
        clip("unreached", "talk", 2, {}),
        { id: "end", type: "end", exits: {} },
      ],
      variables: [],
      viewer: { seek: "free", chapters: true },
    },
    output: { mode: "dynamic", route: {} },
    bakes: [],
    soundtracks: [{ id: "bg", asset: "music", sourceIn: 0, startWith: "intro", endWith: ["end"], loop: true, whileWaiting: "play", volume: 0.5 }],
  };
}

/** A project that only makes a video file: one 3-second scene. */
function film() {
  const p = project();
  return { ...p, id: "road film", name: "Road film", flow: { ...p.flow, start: "intro", nodes: [clip("intro", "talk", 3, {})] }, output: { mode: "render", route: {} }, soundtracks: [] };
}

type Outcome = { link: { token: string; revision: number; url: string }; updated: boolean; uploaded: { files: number }; reused: { files: number }; stages: string[] } | { error: string };

/** Publishes in the page and waits for the outcome: rendering may outlast one script call. */
async function publish(p: unknown): Promise<Outcome> {
  await inPage(
    `window.publishRun = null;
     const stages = [];
     s.publishProjectLink(args[0], { bake: s.bakeProject, onProgress: (p) => { if (p.step === "baking" && stages.at(-1) !== p.stage) stages.push(p.stage); } }).then(
       (r) => (window.publishRun = { link: { token: r.link.token, revision: r.link.revision, url: r.link.url }, updated: r.updated, uploaded: r.uploaded, reused: r.reused, stages }),
       (error) => (window.publishRun = { error: String((error && error.message) || error) }));`,
    p,
  );
  return until("the publish to end", () => inPage<Outcome | false>("return window.publishRun || false;"), 400_000, 500) as Promise<Outcome>;
}

/** The service's stored object with that key's ending, read from its storage. */
function stored(): { key: string; file: string }[] {
  const rows = execFileSync("sqlite3", [join(cloud.dataDir, "cloud.sqlite3"), "SELECT object_key, id FROM objects"]).toString().trim().split("\n");
  return rows.filter(Boolean).map((row) => {
    const [key, id] = row.split("|");
    return { key: key!, file: join(cloud.dataDir, "objects", id!.slice(0, 2), id!) };
  });
}

beforeAll(async () => {
  cloud = await CloudService.start({ mail: false });
  script = await pageBundle("project-publish-entry.ts", "publishing", { VITE_VELMORA_CLOUD: cloud.origin });
  home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  const lib = libraryFolder();
  for (const folder of ["Recordings/Video", "Recordings/Audio", "Images", "Projects"]) mkdirSync(join(lib, folder), { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", join(lib, "Recordings/Video/talk.mp4"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=220", "-t", "10", "-c:a", "aac", join(lib, "Recordings/Audio/music.m4a"));
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=800x800", "-frames:v", "1", join(lib, "Images/photo.png"));
  // Made before the program starts, so its library lists it.
  writeFileSync(join(lib, "Projects/Road quiz.project.json"), JSON.stringify(project(5)));
  writeFileSync(join(lib, "Projects/Road film.project.json"), JSON.stringify(film()));
  // The sign-in goes to a keyring that answers, as on a desktop.
  bus = await SessionBus.start(true);
  app = await App.start({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  await inPage(`await s.accountStore.signUp({ name: "Maker", email: args[0], password: "correct horse battery" }); await s.accountStore.agreeToPolicy();`, `maker.${Date.now()}@example.com`);
  // The program's own pages start again, finding the account the sign-up left in the keyring.
  await app.run("location.reload(); return 1;").catch(() => undefined);
  await app.useWindow("main", 60_000);
}, 300_000);
afterEach((context) => {
  if (context.task.result?.state === "fail") onFail();
});
afterAll(async () => {
  await app?.stop();
  bus?.stop();
  await cloud?.stop();
});

describe("publishing a project from the program", () => {
  it("bakes the reachable scenes at two sizes, copies sound and picture, sends them, and says nothing is new the second time", async () => {
    const first = await publish(project());
    if ("error" in first) throw new Error(first.error);
    // Three reachable scenes at two sizes, one sound, one picture.
    expect([first.updated, first.uploaded.files, first.reused.files, first.link.revision]).toEqual([false, 8, 0, 1]);
    expect(first.stages).toContain('Baking "intro" at 720p (1 of 6)');
    expect(first.stages.some((s) => s.startsWith('Baking "unreached"'))).toBe(false);

    const kept = readdirSync(bakeStore());
    expect(kept.filter((n) => n.endsWith(".part"))).toEqual([]);
    expect(kept.filter((n) => n.endsWith("-720.mp4")).length).toBe(3);
    expect(kept.filter((n) => n.endsWith("-360.mp4")).length).toBe(3);
    expect(kept.filter((n) => n.endsWith(".m4a")).length).toBe(1);
    expect(kept.filter((n) => /\.(webp|jpg)$/.test(n)).length).toBe(1);

    const objects = stored();
    const manifest = JSON.parse(readFileSync(objects.find((o) => /^p\/road_quiz|manifest-/.test(o.key) && o.key.includes("manifest-"))!.file, "utf8"));
    expect(Object.keys(manifest.sections).sort()).toEqual(["intro", "no", "yes"]);
    expect(manifest.sections.intro.sizes.map((z: { width: number; height: number }) => [z.width, z.height])).toEqual([[1280, 720], [640, 360]]);
    expect(manifest.project.assets.map((a: { id: string; name: string }) => [a.id, a.name])).toEqual([["talk", ""], ["music", ""], ["photo", ""]]);
    expect(Object.keys(manifest.assets).sort()).toEqual(["music", "photo"]);

    // The 360p section as the viewer gets it: fragmented, 640 × 360, a key frame every 2 s.
    const small = objects.find((o) => o.key === manifest.sections.intro.sizes[1].key)!;
    const probe = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:packet=pts_time,flags", "-of", "json", small.file]).toString();
    const info = JSON.parse(probe) as { streams: { width: number; height: number }[]; packets: { pts_time: string; flags: string }[] };
    expect([info.streams[0]!.width, info.streams[0]!.height]).toEqual([640, 360]);
    const keys = info.packets.filter((p) => p.flags.startsWith("K")).map((p) => Math.round(Number(p.pts_time)));
    expect(keys).toEqual([0, 2]);
    expect(readFileSync(small.file).subarray(0, 64).includes(Buffer.from("moov"))).toBe(true);
    expect(readFileSync(small.file).includes(Buffer.from("moof"))).toBe(true);

    const second = await publish(project());
    if ("error" in second) throw new Error(second.error);
    expect([second.updated, second.uploaded.files, second.reused.files, second.link.revision, second.link.token]).toEqual([true, 0, 8, 2, first.link.token]);
    expect(second.stages.some((s) => s.startsWith("Baking"))).toBe(false);

    // One scene longer: only its two sizes are made and sent.
    const third = await publish(project(4));
    if ("error" in third) throw new Error(third.error);
    expect([third.uploaded.files, third.reused.files, third.link.revision]).toEqual([2, 6, 3]);
    const baked = third.stages.filter((s) => s.startsWith("Baking"));
    expect(baked.map((s) => s.replace(/\(\d of 6\)$/, "(n of 6)"))).toEqual(['Baking "yes" at 720p (n of 6)', 'Baking "yes" at 360p (n of 6)']);
  });

  it("updates the link from the project's Publish panel, reached from the library's menu", async () => {
    const screen = await Screen.of(app, "project-publish");
    onFail = () => screen.picture("failed-panel");
    const path = "Projects/Road quiz.project.json";
    await screen.clickFor(`the menu of ${path}`, `velmora-library-browser >>> [data-path='${path}'] sl-icon-button[name=three-dots]`, null, {
      selector: "velmora-library-browser >>> .popup-menu sl-menu-item",
      text: "Publish…",
    });
    await screen.click("Publish…", "velmora-library-browser >>> .popup-menu sl-menu-item", "Publish…");
    await screen.shown("the project's panel", "velmora-project-panel >>> h2", "Road quiz", 30000);
    await screen.shown("the interactive version", "velmora-project-panel >>> h3", "Interactive version");
    await screen.click("Update link", "velmora-project-panel >>> sl-button", "Update link");
    const dialog = "velmora-project-share-dialog >>> sl-dialog";
    await screen.shown("what an update costs", `${dialog} p`, "Only scenes that changed since the last update are processed", 30000);
    await screen.click("the dialog's Update link", `${dialog} sl-button`, "Update link");
    await screen.shown("the result", `${dialog} p`, "Uploaded 2 pieces", 300000);
    screen.picture("updated");
    expect((await screen.seen(`${dialog} p`, "The link now shows version 4."))?.text).toContain("version 4");
    expect((await screen.seen(`${dialog} p`, "6 pieces hadn't changed since the last time."))).not.toBeNull();
    // Who can watch, and the link's comments one click away.
    await screen.shown("who can watch", `${dialog} .group span`, "Anyone with the link can watch.");
    await screen.clickFor("the comments of the link", `${dialog} sl-button.comments`, null, { selector: "velmora-comments-dialog >>> sl-switch", text: "Anyone with the link can comment" });
    screen.picture("comments-from-share");
    await screen.click("the comments' Done", "velmora-comments-dialog >>> sl-button", "Done");
    await screen.click("the share dialog's Done", `${dialog} sl-button`, "Done");
  });

  it("shares the open project for comments from the editor's menu", async () => {
    const screen = await Screen.of(app, "project-publish");
    onFail = () => screen.picture("failed-share-for-comments");
    const path = "Projects/Road quiz.project.json";
    // The test before ends by closing a dialog, which can still lie over the window for a moment
    // on a busy machine and take a press: the tab is pressed until the library shows.
    await screen.clickFor("the Create tab", "velmora-main-root >>> nav button", "Create", { selector: `velmora-library-browser >>> [data-path='${path}']` });
    await screen.clickFor("the project in the library", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Road quiz" });
    await screen.clickFor("the project's menu", "velmora-project-screen >>> header sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Share for comments…" });
    // The project has a link, so its comments open over its Publish panel.
    await screen.clickFor("Share for comments…", "velmora-popup-menu >>> .menu button", "Share for comments…", { selector: "velmora-comments-dialog >>> sl-switch", text: "Anyone with the link can comment" });
    const panel = await screen.shown("the project's panel behind", "velmora-project-panel >>> h2", "Road quiz");
    expect(panel.height).toBeGreaterThan(15);
    screen.picture("share-for-comments");
    await screen.click("the comments' Done", "velmora-comments-dialog >>> sl-button", "Done");
  });

  it("sets up and exports the video file from a video project's panel, and trashes an export with undo", async () => {
    const screen = await Screen.of(app, "project-publish");
    onFail = () => screen.picture("failed-video-file");
    const path = "Projects/Road film.project.json";
    await screen.clickFor("the Create tab", "velmora-main-root >>> nav button", "Create", { selector: `velmora-library-browser >>> [data-path='${path}']` });
    await screen.clickFor(`the menu of ${path}`, `velmora-library-browser >>> [data-path='${path}'] sl-icon-button[name=three-dots]`, null, {
      selector: "velmora-library-browser >>> .popup-menu sl-menu-item",
      text: "Publish…",
    });
    await screen.click("Publish…", "velmora-library-browser >>> .popup-menu sl-menu-item", "Publish…");
    await screen.shown("the project's panel", "velmora-project-panel >>> h2", "Road film", 30000);
    await screen.shown("the video's length", "velmora-project-panel >>> p.summary", "The video is 0:03.0 long, in 1 part.");
    const section = "velmora-project-panel >>> velmora-video-file-section >>>";
    await screen.shown("the Video file section", `${section} h3`, "Video file");
    await screen.shown("how questions appear", `${section} .questions`, "Questions: The question shows on a card for 5 s, then the answer for 4 s");
    // Each choice is saved with the project as its recipe.
    const saved = () => JSON.parse(readFileSync(join(libraryFolder(), path), "utf8")) as { bakes: { video: { width: number; height: number; quality: string } }[] };
    const savedVideo = (check: (video: { width: number; height: number; quality: string }) => boolean) =>
      until("the recipe saved", async () => (saved().bakes[0] && check(saved().bakes[0]!.video) ? true : undefined), 20000, 200);
    await screen.choose("the Size choice", `${section} sl-select[label=Size]`, "480p");
    await savedVideo((v) => v.height === 480);
    await screen.choose("the Quality choice", `${section} sl-select[label=Quality]`, "Draft (small file)");
    await savedVideo((v) => v.quality === "draft");
    expect(saved().bakes[0]!.video).toMatchObject({ width: 854, height: 480 });

    await screen.click("Export video", `${section} sl-button.export`, "Export video");
    const row = await screen.shown("the exported file", `${section} .export-file .name`, "Road film.mp4", 300000);
    expect(row.height).toBeGreaterThan(10);
    screen.picture("exported");
    const file = join(libraryFolder(), "Recordings/Video/Exported/Road film.mp4");
    const probe = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file]).toString().trim();
    expect(probe).toBe("854,480");
    await screen.shown("what Send to a site uses", `${section} p.note`, "Uses the video exported");

    await screen.click("Delete Road film.mp4", `${section} sl-button`, "Delete Road film.mp4");
    // A toast's own box has no size (it lays out as its contents), so its text is read and its Undo button clicked.
    const notice = () => app.run<string | false>(`return [...document.querySelectorAll(".sl-toast-stack sl-alert")].map((a) => a.textContent.trim()).find((t) => t.includes("trash")) ?? false;`);
    expect(await until("the trash notice", notice, 10000, 100)).toContain("Road film.mp4 is in the trash.");
    await until("the row gone", async () => ((await screen.seen(`${section} .export-file .name`, "Road film.mp4")) ? undefined : true), 10000, 100);
    await screen.click("Undo", ".sl-toast-stack sl-alert sl-button", "Undo");
    await screen.shown("the export back", `${section} .export-file .name`, "Road film.mp4", 10000);
  });
});
