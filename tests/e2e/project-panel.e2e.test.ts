// A project's Publish panel in the program: the issue count lists what needs fixing apart from
// what is worth a look, each leading to its step in the editor, and a project without issues
// says so; a video project's burned-in captions get their look from "Style…", kept in the file.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { App, until, velmoraBin } from "./driver";
import { Screen } from "./support/on-screen";

const S = 1_000_000;
let app: App;
let lib: string;
let onFail = () => {};

const clip = (id: string, name: string, asset: string | null, exits: Record<string, string>) => ({
  id, type: "scene", name, exits,
  timeline: {
    video: [{ id: `v-${id}`, name: "V1", transitions: [], items: asset ? [{ id: `c-${id}`, kind: "clip", asset, start: 0, duration: 3 * S, transform: { x: 0, y: 0, width: 1, height: 1, fit: "cover" } }] : [] }],
    audio: [], markers: [],
  },
});

/** "Middle" plays a file the project doesn't have (to fix); "Outro" is empty (worth a look). */
function project(id: string, name: string, troubled: boolean) {
  const nodes = troubled
    ? [clip("intro", "Intro", "talk", { next: "middle" }), clip("middle", "Middle", "gone", { next: "outro" }), clip("outro", "Outro", null, { next: "end" })]
    : [clip("intro", "Intro", "talk", { next: "end" })];
  return {
    format: "velmora-project", schema: 1, id, revision: 0, name, updatedAt: "2026-01-01T00:00:00.000Z",
    settings: { width: 1280, height: 720, fps: 30, background: "#000000" },
    assets: [{ id: "talk", kind: "video", name: "talk", local: { path: "Recordings/Video/talk.mp4" }, hasAudio: false, duration: 5 * S, width: 640, height: 360 }],
    captions: [],
    flow: { start: "intro", nodes: [...nodes, { id: "end", type: "end", exits: {} }], variables: [], viewer: { seek: "free", chapters: true } },
    output: { mode: "dynamic", route: {} }, bakes: [], soundtracks: [],
  };
}

/** A video project whose one scene has English captions, burned in as the track's look says. */
function captioned() {
  const p = project("captioned film", "Captioned film", false);
  return {
    ...p,
    output: { mode: "render", route: {} },
    captions: [{ id: "en", language: "en", label: "English", byAsset: { talk: [{ id: "c1", start: 0, end: 2 * S, text: "Hello there" }] }, byScene: {} }],
  };
}

beforeAll(async () => {
  const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  lib = join(home, "data/com.nordquill.velmora/library");
  for (const folder of ["Recordings/Video", "Projects"]) mkdirSync(join(lib, folder), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t", "5",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", join(lib, "Recordings/Video/talk.mp4")]);
  expect(made.status, made.stderr?.toString()).toBe(0);
  writeFileSync(join(lib, "Projects/Issue quiz.project.json"), JSON.stringify(project("issue quiz", "Issue quiz", true)));
  writeFileSync(join(lib, "Projects/Clean quiz.project.json"), JSON.stringify(project("clean quiz", "Clean quiz", false)));
  writeFileSync(join(lib, "Projects/Captioned film.project.json"), JSON.stringify(captioned()));
  app = await App.start({ home });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
}, 120_000);
afterEach((context) => {
  if (context.task.result?.state === "fail") onFail();
});
afterAll(async () => {
  await app?.stop();
});

async function openPanel(screen: Screen, path: string, name: string): Promise<void> {
  if (await screen.seen("velmora-project-panel >>> h2")) await screen.click("Back", "velmora-project-panel >>> sl-button", "Back");
  await screen.click("the Create tab", "velmora-main-root >>> nav button", "Create");
  await screen.clickFor(`the menu of ${path}`, `velmora-library-browser >>> [data-path='${path}'] sl-icon-button[name=three-dots]`, null, {
    selector: "velmora-library-browser >>> .popup-menu sl-menu-item",
    text: "Publish…",
  });
  await screen.click("Publish…", "velmora-library-browser >>> .popup-menu sl-menu-item", "Publish…");
  await screen.shown("the project's panel", "velmora-project-panel >>> h2", name, 30000);
}

const dialog = "velmora-project-panel >>> velmora-project-issues-dialog >>> sl-dialog";

describe("a project's issues on its Publish panel", () => {
  it("lists what needs fixing and what is worth a look, and shows an issue's step in the editor", async () => {
    const screen = await Screen.of(app, "project-panel");
    onFail = () => screen.picture("failed-issues");
    await openPanel(screen, "Projects/Issue quiz.project.json", "Issue quiz");
    await screen.shown("what blocks sharing", "velmora-project-panel >>> p.error", "Fix 1 issue before exporting or sharing the project.");
    const count = await screen.clickFor("the issue count", "velmora-project-panel >>> sl-button.issues", "2 issues detected", { selector: `${dialog} h3`, text: "Needs fixing" });
    expect(count.height).toBeGreaterThan(15);

    const fix = await screen.shown("the issue to fix", `${dialog} ul.error li`, "An item in \"Middle\" uses media that isn't in the project.");
    const look = await screen.shown("the issue worth a look", `${dialog} ul.warning li`, '"Outro" is empty.');
    const worth = await screen.shown("the second group", `${dialog} h3`, "Worth a look");
    // Read top to bottom: the group to fix, then the one worth a look, each under its heading.
    expect(fix.y).toBeLessThan(worth.y);
    expect(worth.y).toBeLessThan(look.y);
    expect(fix.height).toBeGreaterThan(20);
    screen.picture("issues");

    await screen.clickFor("Show in the editor", `${dialog} ul.error li sl-button`, "Show in the editor", { selector: "velmora-project-screen >>> header h1", text: "Issue quiz" });
    // The step is the one chosen in the editor's graph.
    const chosen = await screen.shown("the chosen step", "velmora-project-screen >>> velmora-step-graph >>> .node.selected", "Middle");
    expect(chosen.width).toBeGreaterThan(40);
    screen.picture("editor");
  });

  it("says there is nothing to fix for a project without issues", async () => {
    const screen = await Screen.of(app, "project-panel");
    onFail = () => screen.picture("failed-clean");
    await openPanel(screen, "Projects/Clean quiz.project.json", "Clean quiz");
    await screen.clickFor("the issue count", "velmora-project-panel >>> sl-button.issues", "0 issues detected", { selector: `${dialog} p.empty`, text: "Nothing to fix, and no accessibility problems found." });
    await screen.click("Done", `${dialog} sl-button`, "Done");
    await until("the dialog closed", async () => ((await screen.seen(`${dialog} p.empty`)) ? undefined : true), 5000, 100);
  });
});

describe("the caption style of a video project's file", () => {
  it("opens the burned-in captions' look from Style… and keeps the choice in the project", async () => {
    const screen = await Screen.of(app, "project-panel");
    onFail = () => screen.picture("failed-style");
    const path = "Projects/Captioned film.project.json";
    await openPanel(screen, path, "Captioned film");
    const section = "velmora-project-panel >>> velmora-video-file-section >>>";
    await screen.shown("the burn-in choice", `${section} sl-checkbox`, "Burn in captions (always on screen)");
    const style = "velmora-project-panel >>> velmora-video-file-section >>> velmora-burned-captions-dialog >>> sl-dialog";
    await screen.clickFor("Style…", `${section} sl-button.style`, "Style…", { selector: `${style} sl-radio-button`, text: "Top" });
    const bottom = await screen.shown("where the captions go now", `${style} sl-radio-button`, "Bottom");
    expect(bottom.height).toBeGreaterThan(25);
    screen.picture("caption-style");
    await screen.click("Top", `${style} sl-radio-button`, "Top");
    await screen.click("Apply", `${style} sl-button`, "Apply");
    await until("the dialog closed", async () => ((await screen.seen(`${style} sl-radio-button`, "Top")) ? undefined : true), 5000, 100);
    const saved = () => JSON.parse(readFileSync(join(lib, path), "utf8")) as { captions: { open?: { position?: string } }[] };
    await until("the look saved with the project", async () => (saved().captions[0]?.open?.position === "top" ? true : undefined), 20000, 200);
  });
});
