// The project editor in the real program at its default 1280 × 800 window, walked from the
// library with real pointer clicks: opening a project, making one with New project, and the step
// graph and timeline. Checks what a person sees, and what the project file on disk holds.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { App, deepFindScript, root, sleep, until, velmoraBin } from "./driver";
import { Screen } from "./support/on-screen";
import { SoundServer } from "./support/sound-server";

let app: App;
let sound: SoundServer;
let screen: Screen;
let library: string;
const abs = (path: string) => join(library, path);
const onDisk = (path: string) => JSON.parse(readFileSync(abs(path), "utf8"));
const ffmpeg = (path: string, seconds: number, ...args: string[]) => {
  mkdirSync(dirname(abs(path)), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args, "-t", String(seconds), abs(path)]);
  expect(made.status, made.stderr?.toString()).toBe(0);
};
const announce = () => app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });

function projectFile(name: string, sceneNames: string[] = ["Intro"], media = false) {
  const nodes = sceneNames.map((sceneName, i) => ({
    id: `s${i + 1}`,
    type: "scene",
    name: sceneName,
    exits: i + 1 < sceneNames.length ? { next: `s${i + 2}` } : {},
    timeline: {
      video: [{ id: `v${i + 1}`, name: "V1", items: media ? [{ id: `c${i + 1}`, kind: "clip", start: 0, duration: 2_000_000, asset: "a", sourceIn: 0 }] : [], transitions: [] }],
      audio: [],
      markers: [],
    },
  }));
  const assets = media ? [{ id: "a", kind: "video", name: "Alpha.mp4", local: { path: "Recordings/Video/Alpha.mp4" }, hasAudio: true, duration: 2_000_000 }] : [];
  return JSON.stringify({
    format: "velmora-project",
    schema: 1,
    id: "p-" + name,
    revision: 1,
    name,
    updatedAt: "2026-01-01T00:00:00.000Z",
    settings: { width: 1920, height: 1080, fps: 30, background: "#000000" },
    assets,
    captions: [],
    flow: { start: "s1", nodes, variables: [], viewer: { seek: "free", chapters: true } },
    output: { mode: "render", route: {} },
    bakes: [],
    soundtracks: [],
  });
}

/** How many elements inside the scene timeline match the selector. */
const seenCount = `
  const all = (node, out = []) => { out.push(...node.querySelectorAll(arguments[0])); for (const el of node.querySelectorAll("*")) if (el.shadowRoot) all(el.shadowRoot, out); return out; };
  const timeline = (function find(node) { const t = node.querySelector("velmora-scene-timeline"); if (t) return t; for (const el of node.querySelectorAll("*")) if (el.shadowRoot) { const f = find(el.shadowRoot); if (f) return f; } return null; })(document);
  return timeline ? timeline.shadowRoot.querySelectorAll(arguments[0]).length : -1;`;

/** The share of the window's pixels inside the box that are not near black, from a real picture of the window. */
const litShare = (box: { x: number; y: number; width: number; height: number }, name: string): number => {
  screen.picture(name);
  const picture = join(root, "build/e2e-pictures", `project-editor-${name}.png`);
  const [w, h] = [Math.floor(box.width) - 4, Math.floor(box.height) - 4];
  const crop = spawnSync("ffmpeg", ["-v", "error", "-i", picture, "-vf", `crop=${w}:${h}:${Math.ceil(box.x) + 2}:${Math.ceil(box.y) + 2}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 64 << 20 });
  const rgb = crop.stdout;
  if (crop.status !== 0 || rgb.length < 3) return 0;
  let lit = 0;
  for (let i = 0; i < rgb.length; i += 3) if (Math.max(rgb[i]!, rgb[i + 1]!, rgb[i + 2]!) > 60) lit++;
  return lit / (rgb.length / 3);
};

/** Scrolls the step sheet as a person would, until the element is in the middle of the window. */
const reveal = (selector: string, block: "center" | "start" = "center") =>
  app.exec(`${deepFindScript}; window.deepFind(arguments[0])?.scrollIntoView({ block: arguments[1] });`, selector, block);

/** Chooses an entry of a menu of the editor, or of the library's. */
const choose = (entry: string, then: { selector: string; text?: string }) => screen.clickFor(`the menu entry ${entry}`, "velmora-popup-menu >>> .menu button", entry, then);
const newProjectDialog = async () => {
  await screen.clickFor("the Projects +", "velmora-library-browser >>> section[data-section-id=projects] sl-icon-button[name=plus-lg]", null, { selector: "sl-menu-item", text: "New project" });
  await screen.clickFor("the library's New project", "sl-menu-item", "New project", { selector: "velmora-new-project-dialog >>> .steps", text: "1. Details" });
};

beforeAll(async () => {
  sound = await SoundServer.start();
  app = await App.start({ env: sound.env });
  await app.useWindow("main");
  screen = await Screen.of(app, "project-editor");
  library = join(app.home, "data/com.nordquill.velmora/library");
  const clip = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i", "sine=frequency=440", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"];
  ffmpeg("Recordings/Video/Alpha.mp4", 2, ...clip);
  ffmpeg("Recordings/Video/Beta.mp4", 2, ...clip);
  ffmpeg("Recordings/Audio/Tune.m4a", 3, "-f", "lavfi", "-i", "sine=frequency=330", "-c:a", "aac");
  ffmpeg("Recordings/Images/Still one.png", 0.04, "-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1");
  ffmpeg("Recordings/Images/Still two.png", 0.04, "-f", "lavfi", "-i", "color=c=blue:size=64x64", "-frames:v", "1");
  mkdirSync(abs("Projects/Work"), { recursive: true });
  writeFileSync(abs("Projects/Existing.project.json"), projectFile("Existing"));
  writeFileSync(abs("Projects/Branches.project.json"), projectFile("Branches", ["Intro", "Middle", "Outro"], true));
  // One scene whose two video tracks both play a clip from 0 to 2 s.
  const tracks = JSON.parse(projectFile("Tracks", ["Both"], true));
  const v1 = tracks.flow.nodes[0].timeline.video[0];
  tracks.flow.nodes[0].timeline.video.push({ ...v1, id: "v2", name: "V2", items: [{ ...v1.items[0], id: "c2" }] });
  writeFileSync(abs("Projects/Tracks.project.json"), JSON.stringify(tracks));
  // A scene of one 3 s clip to record a voice over.
  ffmpeg("Recordings/Video/Gamma.mp4", 3, ...clip);
  const voice = JSON.parse(projectFile("Voice", ["Talk"], true));
  voice.assets[0] = { ...voice.assets[0], name: "Gamma.mp4", local: { path: "Recordings/Video/Gamma.mp4" }, duration: 3_000_000 };
  voice.flow.nodes[0].timeline.video[0].items[0].duration = 3_000_000;
  writeFileSync(abs("Projects/Voice.project.json"), JSON.stringify(voice));
  // Two scenes of 2 s each, and the settings of its video, to narrate over.
  const narrated = JSON.parse(projectFile("Narrated", ["First", "Second"], true));
  narrated.bakes = [{ id: "b1", name: "Full video", path: { kind: "route" }, interactions: { mode: "card", card: { question: 5_000_000, answer: 4_000_000 } }, video: { width: 1920, height: 1080, fps: 30, quality: "standard" }, audio: { bitrateKbps: 160 }, captions: { embed: "all", openCaptions: "as-styled" }, chapters: true, format: "mp4", fileName: "{project}" }];
  writeFileSync(abs("Projects/Narrated.project.json"), JSON.stringify(narrated));
  // A picture of a person-sized grey box before a green screen, in a scene with captions.
  ffmpeg("Recordings/Images/Green.png", 0.04, "-f", "lavfi", "-i", "color=c=0x14b446:size=320x180", "-vf", "drawbox=x=110:y=40:w=100:h=140:color=0x808080:t=fill", "-frames:v", "1");
  const looks = JSON.parse(projectFile("Looks", ["Studio"]));
  looks.assets = [{ id: "g", kind: "image", name: "Green.png", local: { path: "Recordings/Images/Green.png" }, width: 320, height: 180 }];
  looks.flow.nodes[0].timeline.video[0].items = [{ id: "pic", kind: "image", start: 0, duration: 4_000_000, asset: "g" }];
  looks.captions = [{ id: "cc", language: "en", label: "English", byAsset: {}, byScene: { s1: [{ id: "q1", start: 0, end: 1_500_000, text: "Hello there" }] } }];
  writeFileSync(abs("Projects/Looks.project.json"), JSON.stringify(looks));
  // Three scenes with music under the first two, set to start past the music's end (a problem).
  const backdrop = JSON.parse(projectFile("Backdrop", ["Intro", "Middle", "Outro"], true));
  backdrop.assets.push({ id: "t", kind: "audio", name: "Tune.m4a", local: { path: "Recordings/Audio/Tune.m4a" }, hasAudio: true, duration: 3_000_000 });
  backdrop.soundtracks = [{ id: "m", name: "Tune", asset: "t", sourceIn: 5_000_000, startWith: "s1", endWith: ["s3"], loop: true, whileWaiting: "play" }];
  writeFileSync(abs("Projects/Backdrop.project.json"), JSON.stringify(backdrop));
  // A scene of a 2 s clip over 3 s of music, to set the music's volume over time.
  const mix = JSON.parse(projectFile("Mix", ["Music"], true));
  mix.assets.push({ id: "t", kind: "audio", name: "Tune.m4a", local: { path: "Recordings/Audio/Tune.m4a" }, hasAudio: true, duration: 3_000_000 });
  mix.flow.nodes[0].timeline.audio = [{ id: "a1", name: "A1", items: [{ id: "m1", kind: "sound", start: 0, duration: 3_000_000, asset: "t", sourceIn: 0 }], transitions: [] }];
  writeFileSync(abs("Projects/Mix.project.json"), JSON.stringify(mix));
  await announce();
  await screen.shown("the library, loaded", "velmora-library-browser >>> [data-path='Projects/Existing.project.json']", null, 30000);
});

afterEach((context) => {
  if (context.task.result?.state === "fail") screen.picture(`failed-${context.task.name.split(" ").slice(0, 4).join("-")}`);
});
afterAll(async () => {
  await app?.stop();
  sound?.stop();
});

describe("the project editor in the real program", { timeout: 180_000 }, () => {
  it("opens a project picked in the library", async () => {
    const title = await screen.clickFor("the project in the library", "velmora-library-browser >>> [data-path='Projects/Existing.project.json']", null, {
      selector: "velmora-project-screen >>> header h1",
      text: "Existing",
    });
    expect(title.height).toBeGreaterThan(15);
    await screen.shown("the step count", "velmora-project-screen >>> header .muted", "1 step");
    await screen.shown("the empty project's prompt", "velmora-project-screen >>> .empty h2", "What comes first?");
    screen.picture("opened");
  });

  it("makes a sequence of two clips over music in the chosen folder, and warns of a preset's limit", async () => {
    await newProjectDialog();
    await screen.click("the Name field", "velmora-new-project-dialog >>> sl-input[label=Name] >>> input");
    screen.type("Holiday reel");
    await screen.choose("the Folder choice", "velmora-new-project-dialog >>> sl-select[label=Folder]", "Work");
    await screen.clickFor("Next", "velmora-new-project-dialog >>> sl-button", "Next", { selector: "velmora-new-project-dialog >>> .steps", text: "2. How it starts" });
    await screen.clickFor("Sequence", "velmora-new-project-dialog >>> sl-radio", "Sequence", { selector: "velmora-new-project-dialog >>> sl-button", text: "Add a clip or image…" });
    const pick = async (button: string, item: string, then: { selector: string; text?: string }) => {
      await screen.clickFor(button, "velmora-new-project-dialog >>> sl-button", button, { selector: "velmora-item-picker >>> .row", text: item });
      await screen.clickFor(`the item ${item}`, "velmora-item-picker >>> .row", item, then);
    };
    for (const clip of ["Alpha", "Beta"]) await pick("Add a clip or image…", clip, { selector: "velmora-new-project-dialog >>> .part span", text: clip });
    // Measured, the music is shorter than the clips at full length, so it offers to loop.
    await pick("Add music…", "Tune", { selector: "velmora-new-project-dialog >>> sl-checkbox", text: "Loop the music (it's shorter than the clips)" });
    // Each clip plays half of the music's 3 s.
    await screen.clickFor("Split the music's length evenly", "velmora-new-project-dialog >>> sl-radio", "Split the music's length evenly", { selector: "velmora-new-project-dialog >>> .total", text: "0:03 in all" });
    screen.picture("new-project-sequence");
    await screen.clickFor("Create", "velmora-new-project-dialog >>> sl-button", "Create", { selector: "velmora-project-screen >>> header h1", text: "Holiday reel" });
    const path = "Projects/Work/Holiday reel.project.json";
    await until("the sequence saved in the chosen folder", async () => existsSync(abs(path)) && onDisk(path).flow.nodes[0].timeline.video[0].items.length > 0, 10000);
    const scene = onDisk(path).flow.nodes[0];
    expect(scene.timeline.video[0].items).toHaveLength(2);
    expect(scene.timeline.audio[0].items).toHaveLength(1);

    // The scene's timeline shows both clips on the first video track and the music on the first audio track.
    await screen.clickFor("the scene's menu", "velmora-step-graph >>> .node sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
    await choose("Settings", { selector: "velmora-scene-timeline >>> .toolbar", text: "Split" });
    const alpha = await screen.shown("Alpha on V1", "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .item", "Alpha");
    const beta = await screen.shown("Beta on V1", "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .item", "Beta");
    const tune = await screen.shown("the music on A1", "velmora-scene-timeline >>> .row[aria-label='Audio track 1'] .item", "Tune");
    expect(beta.x).toBeGreaterThan(alpha.x + alpha.width - 2);
    expect(tune.width).toBeGreaterThan(alpha.width + beta.width - 4);
    screen.picture("sequence-timeline");
    await screen.click("Done", "velmora-step-sheet >>> header sl-button", "Done");

    // A Shorts project of two stills shown 100 s each runs over its 3 minutes.
    await newProjectDialog();
    await screen.choose("the Format choice", "velmora-new-project-dialog >>> sl-select[label=Format]", "YouTube Shorts", { selector: "velmora-new-project-dialog >>> .limit", text: "Up to 3 minutes." });
    await screen.clickFor("Next", "velmora-new-project-dialog >>> sl-button", "Next", { selector: "velmora-new-project-dialog >>> .steps", text: "2. How it starts" });
    await screen.clickFor("Sequence", "velmora-new-project-dialog >>> sl-radio", "Sequence", { selector: "velmora-new-project-dialog >>> sl-button", text: "Add a clip or image…" });
    for (const still of ["Still one", "Still two"]) await pick("Add a clip or image…", still, { selector: "velmora-new-project-dialog >>> .part span", text: still });
    await screen.clickFor("The same time each", "velmora-new-project-dialog >>> sl-radio", "The same time each", { selector: "velmora-new-project-dialog >>> sl-input[label=Seconds]" });
    await screen.click("Seconds", "velmora-new-project-dialog >>> sl-input[label=Seconds] >>> input");
    screen.key("ctrl+a");
    screen.type("100");
    const warning = await screen.shown("the limit warning", "velmora-new-project-dialog >>> .warning", "Too long. Remove some clips, or pick shorter times.");
    expect(warning.height).toBeGreaterThan(10);
    await screen.shown("the total against the limit", "velmora-new-project-dialog >>> .total", "3:20 in all, of the 3 minutes YouTube Shorts allows");
    screen.picture("shorts-too-long");
    screen.key("Escape");
    await sleep(300);
  });

  it("connects a quiz's answers by dragging, clears the render-mode problem, and inserts and deletes steps", async () => {
    const path = "Projects/Branches.project.json";
    await screen.clickFor("the Branches project", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Branches" });
    const node = (label: string) => `velmora-step-graph >>> .node[aria-label^='${label}']`;
    const exitOf = (label: string, outcome: string) => `${node(label)} .exit[data-outcome='${outcome}']`;
    const file = () => onDisk(path);
    const saved = (what: string, ok: (project: { flow: { nodes: { id: string; type: string; exits: Record<string, string> }[] } }) => boolean) =>
      until(what, async () => {
        await app.exec("return null");
        return ok(file());
      }, 15000, 200);

    // A quiz after the first scene, from the add menu of its exit.
    await screen.clickFor("Intro's Next handle", exitOf("Intro", "next"), null, { selector: "velmora-popup-menu >>> .menu button", text: "Multiple choice" });
    await choose("Multiple choice", { selector: "velmora-step-sheet >>> header h2", text: "Multiple choice" });
    await screen.clickFor("Done", "velmora-step-sheet >>> header sl-button", "Done", { selector: exitOf("Multiple choice", "correct") });
    // "Right" and "Wrong" dragged onto two steps.
    for (const [outcome, target] of [["correct", "Middle"], ["incorrect", "Outro"]] as const) {
      const handle = await screen.shown(`the ${outcome} handle`, exitOf("Multiple choice", outcome));
      const onto = await screen.shown(`the step ${target}`, node(target));
      screen.drag({ x: handle.x + handle.width - 6, y: handle.y + handle.height / 2 }, { x: onto.x + onto.width / 2, y: onto.y + 20 });
    }
    await saved("both answers connected", (p) => {
      const quiz = p.flow.nodes.find((s) => s.type === "interaction");
      return quiz?.exits["correct"] === "s2" && quiz.exits["incorrect"] === "s3";
    });
    screen.picture("quiz-connected");

    // Problems lists the render-mode error; making the project interactive clears it.
    const renderError = "goes to different steps for different answers";
    await screen.clickFor("the problem count", "velmora-project-screen >>> header sl-button.problems", null, { selector: "velmora-project-screen >>> .problem", text: renderError });
    screen.key("Escape");
    await until("the problems closed", async () => (await screen.seen("velmora-project-screen >>> .problem")) === null, 5000, 100);
    await screen.clickFor("the quiz's menu", `${node("Multiple choice")} sl-icon-button[name=three-dots]`, null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
    await choose("Settings", { selector: "velmora-step-sheet >>> sl-button", text: "Make interactive (keep the video too)" });
    await screen.clickFor("Make interactive", "velmora-step-sheet >>> sl-button", "Make interactive (keep the video too)", { selector: "velmora-project-screen >>> header sl-badge", text: "Interactive" });
    // Its Display tab draws the card; white words on the white panel are flagged as hard to read.
    await screen.clickFor("Display", "velmora-step-sheet >>> sl-tab", "Display", { selector: "velmora-question-display >>> figcaption", text: "How the question looks" });
    const card = await screen.shown("the card as it will look", "velmora-question-display >>> img.card");
    expect(card.width).toBeGreaterThan(400);
    expect(card.height).toBeGreaterThan(card.width / 2);
    expect(await screen.seen("velmora-question-display >>> .contrast")).toBeNull();
    await screen.clickFor("white text", "velmora-question-display >>> fieldset:first-of-type .swatch[aria-label='#ffffff']", null, {
      selector: "velmora-question-display >>> .contrast",
      text: "The text and panel colors are too similar. Some viewers won't be able to read it.",
    });
    screen.picture("question-display");
    await screen.clickFor("Done", "velmora-step-sheet >>> header sl-button", "Done", { selector: node("Intro") });
    await screen.clickFor("the problem count", "velmora-project-screen >>> header sl-button.problems", null, { selector: "velmora-project-screen >>> sl-dialog p" });
    expect(await screen.seen("velmora-project-screen >>> .problem", renderError)).toBeNull();
    screen.key("Escape");
    await sleep(300);

    // A step added between Intro and the quiz keeps the join on both sides.
    const quizId = () => file().flow.nodes.find((s: { type: string }) => s.type === "interaction").id as string;
    await screen.clickFor("add between Intro and the quiz", "velmora-step-graph >>> sl-icon-button.between", null, { selector: "velmora-popup-menu >>> .menu button", text: "Set variable" });
    await choose("Set variable", { selector: "velmora-step-sheet >>> header h2", text: "Set variable" });
    await screen.clickFor("Done", "velmora-step-sheet >>> header sl-button", "Done", { selector: node("Set variable") });
    await saved("the step between", (p) => {
      const set = p.flow.nodes.find((s) => s.type === "set");
      return !!set && p.flow.nodes[0]!.exits["next"] === set.id && set.exits["next"] === quizId();
    });

    // Deleting it asks first, then reconnects Intro to the quiz.
    await screen.clickFor("the new step's menu", `${node("Set variable")} sl-icon-button[name=three-dots]`, null, { selector: "velmora-popup-menu >>> .menu button", text: "Delete" });
    await choose("Delete", { selector: "velmora-step-graph >>> sl-dialog p", text: "and everything in it will be deleted" });
    screen.picture("delete-step");
    await screen.clickFor("Delete in the confirmation", "velmora-step-graph >>> sl-dialog sl-button[variant=danger]", "Delete", { selector: node("Intro") });
    await saved("Intro joined to the quiz again", (p) => !p.flow.nodes.some((s) => s.type === "set") && p.flow.nodes[0]!.exits["next"] === quizId());
  });

  it("shows a background track as a bar across its steps, reveals it from Problems, and moves or removes its end by its handles", async () => {
    const path = "Projects/Backdrop.project.json";
    await screen.clickFor("the Backdrop project", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Backdrop" });
    const node = (label: string) => screen.shown(`the step ${label}`, `velmora-step-graph >>> .node[aria-label^='${label}']`);
    const bar = () => screen.shown("the music's bar", "velmora-step-graph >>> .bar", "Tune");
    const endsOnDisk = () => onDisk(path).soundtracks[0].endWith as string[];
    const [intro, middle, outro] = [await node("Intro"), await node("Middle"), await node("Outro")];
    const full = await bar();
    // It reaches from under the first step to under the third.
    expect(full.height).toBeGreaterThan(20);
    expect(full.x).toBeLessThanOrEqual(intro.x + 2);
    expect(full.x + full.width).toBeGreaterThanOrEqual(outro.x + outro.width - 2);
    expect(full.y).toBeGreaterThan(intro.y + intro.height);
    screen.picture("background-bar");

    // Its problem in Problems opens the track's settings, with its bar selected.
    await screen.clickFor("the problem count", "velmora-project-screen >>> header sl-button.problems", null, { selector: "velmora-project-screen >>> .problem", text: "starts after the end of" });
    await screen.clickFor("the music's problem", "velmora-project-screen >>> .problem", "starts after the end of", {
      selector: "velmora-step-sheet >>> .soundtrack-panel",
      text: "Play music or other audio across multiple steps.",
    });
    await screen.shown("the selected bar", "velmora-step-graph >>> .bar.selected", "Tune");
    await screen.clickFor("Done", "velmora-step-sheet >>> header sl-button", "Done", { selector: "velmora-step-graph >>> .bar", text: "Tune" });

    // Its end handle dragged from Outro onto Middle: the bar now stops under Middle.
    const end = await screen.shown("the end handle", "velmora-step-graph >>> .bar-handle.end[data-step='s3']");
    const middleNow = await node("Middle");
    screen.drag({ x: end.x + end.width / 2, y: end.y + end.height / 2 }, { x: middleNow.x + middleNow.width / 2, y: middleNow.y + 20 });
    await until("the music ending after Middle", async () => endsOnDisk().join() === "s2", 15000, 200);
    const shorter = await until("the shorter bar", async () => {
      const seen = await bar();
      return seen.width < full.width - 100 ? seen : undefined;
    });
    expect(shorter.x + shorter.width).toBeLessThan(outro.x);
    expect(Math.abs(shorter.x + shorter.width - (middle.x + middle.width))).toBeLessThan(4);
    screen.picture("background-bar-shorter");

    // That end picked and deleted: with no end left it plays on to the end of the video.
    await screen.clickFor("the new end handle", "velmora-step-graph >>> .bar-handle.end[data-step='s2']", null, { selector: "velmora-step-graph >>> .bar-handle.end.selected" });
    screen.key("Delete");
    await until("the music's end removed", async () => endsOnDisk().length === 0, 15000, 200);
    const again = await until("the bar to the last step", async () => {
      const seen = await bar();
      return seen.width > full.width - 4 ? seen : undefined;
    });
    expect(again.x + again.width).toBeGreaterThanOrEqual(outro.x + outro.width - 2);
    expect(await screen.seen("velmora-step-graph >>> .bar-handle.end")).toBeNull();
  });

  it("splits both tracks under the playhead when nothing is selected, and a locked track refuses with its sentence", async () => {
    const path = "Projects/Tracks.project.json";
    await screen.clickFor("the Tracks project", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Tracks" });
    await screen.clickFor("the scene's menu", "velmora-step-graph >>> .node sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
    await choose("Settings", { selector: "velmora-scene-timeline >>> .row[aria-label='Video track 2'] .item" });
    // The playhead to just past 1 s (100 pixels a second, snapped down to a frame), then Split with nothing selected.
    const ruler = await screen.shown("the ruler", "velmora-scene-timeline >>> .ruler .lane");
    screen.clickAt(ruler.x + 105, ruler.y + ruler.height / 2);
    await screen.shown("the playhead at 1 s", "velmora-scene-timeline >>> .time", "0:01.0 /");
    await screen.click("Split", "velmora-scene-timeline >>> .toolbar sl-button", "Split");
    const pieces = await until(
      "both tracks split",
      async () => {
        const counts = onDisk(path).flow.nodes[0].timeline.video.map((t: { items: unknown[] }) => t.items.length);
        return counts.join() === "2,2" ? counts : undefined;
      },
      15000,
      200,
    );
    expect(pieces).toEqual([2, 2]);
    for (const n of [1, 2]) {
      const items = await app.exec<number>(seenCount, `.row[aria-label='Video track ${n}'] .item`);
      expect(items).toBe(2);
    }

    // Locking Video track 1, then deleting its selected item, is refused with the track's sentence.
    await screen.clickFor("Lock track", "velmora-scene-timeline >>> .row[aria-label='Video track 1'] sl-icon-button[name=unlock]", null, {
      selector: "velmora-scene-timeline >>> .row[aria-label='Video track 1'] sl-icon-button[name=lock-fill]",
    });
    await screen.clickFor("an item on the locked track", "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .item", null, {
      selector: "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .item.selected",
    });
    screen.key("Delete");
    const refusal = await screen.shown("the refusal", "velmora-scene-timeline >>> .refusal", "That item is on a locked track. Unlock the track to change it.");
    expect(refusal.height).toBeGreaterThan(10);
    screen.picture("locked-track");
    expect(await app.exec<number>(seenCount, ".row[aria-label='Video track 1'] .item")).toBe(2);

    // A title over the two busy tracks goes on a new third track, above them.
    await screen.clickFor("Add", "velmora-scene-timeline >>> .toolbar sl-button", "Add", { selector: "velmora-popup-menu >>> .menu button", text: "Text" });
    await choose("Text", { selector: "velmora-scene-timeline >>> sl-dialog .presets sl-button", text: "Title" });
    await screen.clickFor("the Title look", "velmora-scene-timeline >>> sl-dialog .presets sl-button", "Title", { selector: "velmora-scene-timeline >>> .row[aria-label='Video track 3'] .item", text: "Your title" });
    const third = await screen.shown("the third track", "velmora-scene-timeline >>> .row[aria-label='Video track 3']");
    const second = await screen.shown("the second track", "velmora-scene-timeline >>> .row[aria-label='Video track 2']");
    expect(third.y).toBeLessThan(second.y);
    await until("the title on a third track in the file", async () => onDisk(path).flow.nodes[0].timeline.video.length === 3, 15000, 200);
  });

  it("keys out a green screen picked from the picture, turns and places it, and burns in and copies the captions", async () => {
    const path = "Projects/Looks.project.json";
    await screen.clickFor("the Looks project", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Looks" });
    await screen.clickFor("the scene's menu", "velmora-step-graph >>> .node sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
    await choose("Settings", { selector: "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .item" });
    await screen.clickFor("the green picture", "velmora-scene-timeline >>> .row[aria-label='Video track 1'] .item", null, { selector: "velmora-scene-timeline >>> .item.selected" });

    // Background: Green screen takes its colour from the picture, not the default green.
    await reveal("fieldset.look");
    const looks = await screen.shown("the color and effects panel", "velmora-item-panels >>> fieldset.look legend", "Color and effects");
    expect(looks.height).toBeGreaterThan(10);
    await screen.choose("Background", "velmora-item-panels >>> fieldset.look sl-select[label=Background]", "Green screen", { selector: "velmora-item-panels >>> label.color", text: "Screen color" });
    const strength = await screen.shown("the key's strength", "velmora-item-panels >>> fieldset.look sl-range", "Strength: 40");
    expect(strength.width).toBeGreaterThan(100);
    screen.picture("green-screen");

    // Turned right, then into the bottom right corner: the box in small sits there too.
    await reveal("fieldset.crop");
    await screen.click("Turn right", "velmora-item-panels >>> fieldset.crop sl-button", "Turn right");
    await screen.shown("Not turned, now offered", "velmora-item-panels >>> fieldset.crop sl-button:not([disabled])", "Not turned");
    await reveal("fieldset.position");
    await screen.clickFor("Corner: bottom right", "velmora-item-panels >>> fieldset.position sl-button", "Corner: bottom right", {
      selector: "velmora-item-panels >>> fieldset.position .summary",
      text: "72% across, 70% down, 25% wide, 25% high",
    });
    const frame = await screen.shown("the frame in small", "velmora-item-panels >>> velmora-position-box >>> .frame");
    const box = await screen.shown("the picture's box", "velmora-item-panels >>> velmora-position-box >>> .box");
    expect(box.width / frame.width).toBeCloseTo(0.25, 1);
    expect((box.x - frame.x) / frame.width).toBeCloseTo(0.72, 1);
    expect(frame.width / frame.height).toBeCloseTo(16 / 9, 1);
    screen.picture("position");

    // Burned-in captions in the big one-line look.
    await reveal("velmora-scene-timeline", "start");
    await screen.clickFor("Add", "velmora-scene-timeline >>> .toolbar sl-button", "Add", { selector: "velmora-popup-menu >>> .menu button", text: "Captions" });
    await choose("Captions", { selector: "velmora-burned-captions-dialog >>> sl-checkbox", text: "Burn captions into the video" });
    await screen.shown("what burning in means", "velmora-burned-captions-dialog >>> .help", "viewers can't turn them off");
    await screen.clickFor("Big, one line", "velmora-burned-captions-dialog >>> .looks sl-button", "Big, one line", { selector: "velmora-burned-captions-dialog >>> .looks sl-button[variant=primary]", text: "Big, one line" });
    screen.picture("burned-captions");
    await screen.click("Apply", "velmora-burned-captions-dialog >>> sl-button[variant=primary]", "Apply");
    await until("the dialog closed", async () => (await screen.seen("velmora-burned-captions-dialog >>> sl-dialog")) === null, 5000, 100);

    // The captions as a text layer: a new track on top holding the caption's words.
    await screen.clickFor("Add", "velmora-scene-timeline >>> .toolbar sl-button", "Add", { selector: "velmora-popup-menu >>> .menu button", text: "From captions" });
    await choose("From captions", { selector: "velmora-caption-text-dialog >>> p", text: "This is a copy. Later caption edits won't change it." });
    await screen.clickFor("Make text layer", "velmora-caption-text-dialog >>> sl-button[variant=primary]", "Make text layer", {
      selector: "velmora-scene-timeline >>> .row[aria-label='Video track 2'] .item",
      text: "Hello there",
    });
    screen.picture("text-layer");
    await screen.click("Done", "velmora-step-sheet >>> header sl-button", "Done");

    const saved = await until("the edits saved", async () => {
      await app.exec("return null");
      const p = onDisk(path);
      return p.flow.nodes[0].timeline.video.length === 2 ? p : undefined;
    }, 15000, 200);
    const picture = saved.flow.nodes[0].timeline.video[0].items[0];
    const green = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(picture.look.key.color)!.slice(1).map((h: string) => parseInt(h, 16));
    [20, 180, 70].forEach((v, i) => expect(Math.abs(green[i]! - v)).toBeLessThanOrEqual(4));
    expect(picture.look.key.strength).toBe(40);
    expect(picture.transform).toMatchObject({ x: 0.72, y: 0.7, width: 0.25, height: 0.25, turns: 1 });
    expect(saved.captions[0].open).toMatchObject({ maxLines: 1, position: "bottom", wordHighlight: "#32d74b" });
    expect(saved.flow.nodes[0].timeline.video[1].items[0].text).toBe("Hello there");
  });

  it("lowers the music at a volume point added at the playhead, draws it on the item, moves it and removes it", async () => {
    const path = "Projects/Mix.project.json";
    const sound = "velmora-scene-timeline >>> .row[aria-label='Audio track 1'] .item";
    const point = "velmora-item-panels >>> fieldset.sound .point";
    const value = (selector: string) => app.exec<string>(`${deepFindScript}; return window.deepFind(arguments[0])?.value ?? "";`, selector);
    await screen.clickFor("the Mix project", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Mix" });
    await screen.clickFor("the scene's menu", "velmora-step-graph >>> .node sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
    await choose("Settings", { selector: sound });
    await screen.clickFor("the music", sound, null, { selector: `${sound}.selected` });
    expect(await screen.seen(`${sound} svg.volume`)).toBeNull();

    // The playhead to 1.5 s (100 pixels a second), then a point there.
    const ruler = await screen.shown("the ruler", "velmora-scene-timeline >>> .ruler .lane");
    screen.clickAt(ruler.x + 151, ruler.y + ruler.height / 2);
    await screen.shown("the playhead at 1.5 s", "velmora-scene-timeline >>> .time", "0:01.5 /");
    await reveal("fieldset.sound");
    await screen.clickFor("Add point at playhead", "velmora-item-panels >>> fieldset.sound sl-button", "Add point at playhead", { selector: `${point} sl-input`, text: "At" });
    expect(await value("fieldset.sound .point sl-input[label='At']")).toBe("1.50");
    expect(await value("fieldset.sound .point sl-input[label='Volume (%)']")).toBe("100");
    await screen.shown("no second point at the same place", "velmora-item-panels >>> fieldset.sound sl-button[disabled]", "Add point at playhead");

    // The level slider, low on its track, sets the point under the playhead.
    const slider = await screen.shown("the volume slider", "velmora-item-panels >>> fieldset.sound sl-range.level >>> input");
    screen.clickAt(slider.x + slider.width * 0.1, slider.y + slider.height / 2);
    const label = await until("the level lowered", async () => {
      const seen = await screen.seen("velmora-item-panels >>> fieldset.sound sl-range.level");
      const level = Number(/Volume \((\d+)%\)/.exec(seen?.text ?? "")?.[1] ?? 100);
      return level < 50 ? level : undefined;
    }, 10000, 200);
    expect(await value("fieldset.sound .point sl-input[label='Volume (%)']")).toBe(String(label));

    // On the item: a line falling from its own level to a dot under the playhead, then flat.
    await reveal("velmora-scene-timeline", "start");
    const item = await screen.shown("the music", sound);
    const line = await screen.shown("the volume line", `${sound} svg.volume polyline`);
    const dot = await screen.shown("the point's dot", `${sound} svg.volume circle`);
    expect(line.width).toBeGreaterThan(item.width - 10);
    expect(Math.abs(dot.x + dot.width / 2 - (item.x + 150))).toBeLessThan(5);
    expect(dot.y + dot.height / 2).toBeGreaterThan(line.y + 6);
    screen.picture("volume-point");

    // Moved to 2.5 s by its time: the dot follows.
    await reveal("fieldset.sound");
    await screen.click("the point's time", `${point} sl-input`, "At");
    screen.key("ctrl+a");
    screen.type("2.5");
    screen.key("Tab");
    await until("the dot at 2.5 s", async () => {
      const moved = await screen.seen(`${sound} svg.volume circle`);
      return moved && Math.abs(moved.x + moved.width / 2 - (item.x + 250)) < 5 ? moved : undefined;
    }, 10000, 200);
    const saved = await until("the point in the file", async () => {
      const music = onDisk(path).flow.nodes[0].timeline.audio[0].items[0];
      return music.volumeChanges?.[0]?.at === 2_500_000 ? music : undefined;
    }, 15000, 200);
    expect(saved.volume).toBe(1);
    expect(saved.volumeChanges).toEqual([{ at: 2_500_000, volume: label / 100 }]);

    // Removed: no field, no line, nothing in the file.
    await screen.click("Remove the point", `${point} sl-icon-button`, "Remove the volume change at 0:02.5");
    await until("the point gone", async () => ((await screen.seen(`${point} sl-input`)) === null ? true : undefined), 10000, 200);
    expect(await screen.seen(`${sound} svg.volume`)).toBeNull();
    await until("no points in the file", async () => (onDisk(path).flow.nodes[0].timeline.audio[0].items[0].volumeChanges === undefined ? true : undefined), 15000, 200);

    // The picked music dragged 50 px later starts at 0.5 s, on screen and in the file.
    await reveal("velmora-scene-timeline", "start");
    const before = await screen.shown("the music", `${sound}.selected`);
    screen.drag({ x: before.x + 100, y: before.y + before.height / 2 }, { x: before.x + 150, y: before.y + before.height / 2 });
    await until("the music at 0.5 s", async () => {
      const after = await screen.seen(`${sound}.selected`);
      return after && Math.abs(after.x - (before.x + 50)) < 3 ? after : undefined;
    }, 10000, 200);
    await until("the move in the file", async () => (onDisk(path).flow.nodes[0].timeline.audio[0].items[0].start === 500_000 ? true : undefined), 15000, 200);
    await screen.click("Done", "velmora-step-sheet >>> header sl-button", "Done");
  });

  it("drops three edits in the step sheet with Discard changes, leaving the project and its undo as they were", async () => {
    await screen.clickFor("the Branches project", "velmora-library-browser >>> [data-path='Projects/Branches.project.json']", null, { selector: "velmora-project-screen >>> header h1", text: "Branches" });
    const undoEnabled = async () => (await screen.seen("velmora-project-screen >>> header sl-button[title^='Undo'][disabled]")) === null;
    const before = await undoEnabled();
    await screen.clickFor("Intro's menu", "velmora-step-graph >>> .node[aria-label^='Intro'] sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
    await choose("Settings", { selector: "velmora-step-sheet >>> sl-tab", text: "Transitions" });
    await screen.clickFor("Transitions", "velmora-step-sheet >>> sl-tab", "Transitions", { selector: "velmora-step-sheet >>> sl-checkbox", text: "Show as a chapter viewers can jump to" });
    // Three edits: the chapter mark on and off and on again.
    for (let i = 0; i < 3; i++) {
      await screen.click("the chapter mark", "velmora-step-sheet >>> sl-checkbox", "Show as a chapter viewers can jump to");
      await sleep(400);
    }
    await screen.clickFor("Close", "velmora-step-sheet >>> header sl-button", "Close", { selector: "velmora-step-sheet >>> sl-dialog p", text: "will be lost" });
    await screen.clickFor("Discard changes", "velmora-step-sheet >>> sl-dialog sl-button", "Discard changes", { selector: "velmora-step-graph >>> .node" });
    expect(await screen.seen("velmora-step-sheet >>> header")).toBeNull();
    expect(await undoEnabled()).toBe(before);
    await sleep(2000);
    expect(onDisk("Projects/Branches.project.json").flow.nodes[0].chapter).toBeUndefined();
  });

  it("plays a step in the preview, with the timeline's playhead following it", async () => {
    await screen.clickFor("the Branches project", "velmora-library-browser >>> [data-path='Projects/Branches.project.json']", null, { selector: "velmora-project-screen >>> header h1", text: "Branches" });
    await screen.clickFor("Intro's menu", "velmora-step-graph >>> .node[aria-label^='Intro'] sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Preview" });
    await choose("Preview", { selector: "velmora-preview-panel >>> h2", text: "Preview: Intro" });
    const player = await screen.shown("the preview's picture", "velmora-preview-panel >>> velmora-project-player");
    expect(player.width).toBeGreaterThan(300);
    expect(player.height).toBeGreaterThan(150);
    await screen.shown("the step's timeline beside it", "velmora-scene-timeline >>> .time", "0:00.0 / 0:02.0");

    await screen.clickFor("Play", "velmora-preview-panel >>> sl-button.play", "Play", { selector: "velmora-preview-panel >>> sl-button.play", text: "Pause" });
    // While it plays, the graph marks the step and the timeline's clock and playhead move with the picture.
    await screen.shown("the playing mark", "velmora-step-graph >>> .node[aria-label^='Intro'] .badge.playing", "Playing in the preview");
    const head = await screen.shown("the playhead", "velmora-scene-timeline >>> .playhead");
    await screen.shown("the playhead past a second", "velmora-scene-timeline >>> .time", "0:01.");
    const moved = await screen.shown("the playhead", "velmora-scene-timeline >>> .playhead");
    expect(moved.x).toBeGreaterThan(head.x + 50);
    expect(litShare(player, "preview-playing")).toBeGreaterThan(0.3);
    // At the scene's end it stops with the playhead there.
    await screen.shown("Play again at the end", "velmora-preview-panel >>> sl-button.play", "Play", 10000);
    await screen.shown("the playhead at the end", "velmora-scene-timeline >>> .time", "0:02.0 / 0:02.0");
    screen.picture("preview-ended");
    await screen.click("Done", "velmora-step-sheet >>> header sl-button", "Done");
    await screen.clickFor("Close the preview", "velmora-preview-panel >>> .head sl-button", "Close", { selector: "velmora-step-graph >>> .node" });
  });

  it("records a voiceover over a scene, and Record again replaces the take unless other edits came after it", async () => {
    const path = "Projects/Voice.project.json";
    const audio = abs("Recordings/Audio");
    const takes = () => (existsSync(audio) ? readdirSync(audio).filter((name) => name.startsWith("Voice voiceover ")).sort() : []);
    const soundItems = () => (onDisk(path).flow.nodes[0].timeline.audio as { items: { asset: string; start: number }[] }[]).flatMap((track) => track.items);
    const assetPath = (id: string) => (onDisk(path).assets as { id: string; local?: { path: string } }[]).find((a) => a.id === id)?.local?.path;
    await screen.clickFor("the Voice project", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Voice" });
    await screen.clickFor("the scene's menu", "velmora-step-graph >>> .node sl-icon-button[name=three-dots]", null, { selector: "velmora-popup-menu >>> .menu button", text: "Settings" });
    await choose("Settings", { selector: "velmora-scene-timeline >>> .toolbar", text: "Split" });

    // Waits for a take's "Saved" line; a failure says what the dialog showed instead.
    const savedLine = (what: string, take: number) =>
      screen.shown(what, "velmora-voice-dialog >>> .result", `Saved “Voice voiceover ${take}.`, 20000).catch(async (error: Error) => {
        const said = await Promise.all([".result", ".status", ".error"].map((part) => screen.seen(`velmora-voice-dialog >>> ${part}`).then((s) => `${part}: ${s?.text ?? "(none)"}`)));
        throw new Error(`${error.message}; the dialog showed ${said.join("; ")}`);
      });
    const record = async (take: number, stopEarly = false) => {
      await screen.clickFor("Record", "velmora-voice-dialog >>> sl-button.record", null, { selector: "velmora-voice-dialog >>> .status", text: "Recording" });
      await screen.shown("the recording clock", "velmora-voice-dialog >>> .status", "Recording · ", 15000);
      const said = sound.say("Hello from the voice over");
      if (stopEarly) {
        // The take keeps only what was recorded after the preview passed its start, which a busy
        // computer reaches a while after Record: stop once the playhead has run on half a second.
        const at = async () => {
          const m = (await screen.seen("velmora-scene-timeline >>> .time"))?.text.match(/^(\d+):(\d+(?:\.\d+)?)/);
          return m ? Number(m[1]) * 60 + Number(m[2]) : null;
        };
        const from = await at();
        await until("the preview playing on", async () => {
          const now = await at();
          return now !== null && from !== null && now >= from + 0.5 ? true : undefined;
        }, 20000, 100);
        await sleep(300);
        await screen.click("Stop", "velmora-voice-dialog >>> sl-button", "Stop");
      }
      const result = await savedLine(`take ${take} saved`, take);
      await said;
      return result;
    };

    // A take starts at the playhead, which a take leaves wherever its preview stopped: before
    // recording again a person brings it back to the start, so the take has the scene to play over.
    const rewind = async () => {
      for (let press = 0; press < 20; press++) {
        const before = (await screen.seen("velmora-scene-timeline >>> .time"))?.text ?? "";
        if (before.startsWith("0:00.0 ")) return;
        await screen.click("Back 10%", "velmora-scene-timeline >>> sl-icon-button[name=chevron-double-left]");
        await until("the playhead moved back", async () => ((await screen.seen("velmora-scene-timeline >>> .time"))?.text ?? "") !== before, 10000, 100);
      }
      throw new Error("the playhead didn't come back to the start");
    };
    // The timeline's toolbar shows behind the dialog as well, and a press meant for the timeline
    // would land on the dialog's backdrop while it is still open: wait for the dialog to be gone.
    const closeDialog = () => screen.clickAway("Close", "velmora-voice-dialog >>> sl-button", "Close");
    const reopen = async (button: string) => {
      await closeDialog();
      await rewind();
      await screen.clickFor("Add", "velmora-scene-timeline >>> .toolbar sl-button", "Add", { selector: "velmora-popup-menu >>> .menu button", text: "Voiceover" });
      await choose("Voiceover", { selector: "velmora-voice-dialog >>> sl-button.record", text: button });
    };

    await screen.clickFor("Add", "velmora-scene-timeline >>> .toolbar sl-button", "Add", { selector: "velmora-popup-menu >>> .menu button", text: "Voiceover" });
    await choose("Voiceover", { selector: "velmora-voice-dialog >>> sl-button.record", text: "Record" });
    await screen.shown("the scene's preview beside it", "velmora-preview-panel >>> h2", "Preview: Talk");
    // The countdown shows first.
    await screen.click("Record", "velmora-voice-dialog >>> sl-button.record", "Record");
    await screen.shown("the countdown", "velmora-voice-dialog >>> .status", "Recording in ");
    await screen.shown("the recording clock", "velmora-voice-dialog >>> .status", "Recording · ", 15000);
    const said = sound.say("Hello from the voice over");
    const first = await savedLine("the first take saved", 1);
    await said;
    expect(first.text).toContain("on Audio track 1 at 0:00.0");
    screen.picture("voiceover-saved");
    const saved = await until("the take on A1 in the file", async () => {
      const items = soundItems();
      return items.length === 1 ? items[0] : undefined;
    }, 15000, 200);
    expect(saved.start).toBe(0);
    const firstTake = assetPath(saved.asset)!;
    expect(firstTake).toMatch(/^Recordings\/Audio\/Voice voiceover 1\./);
    // The take holds the phrase: well above silence.
    const stats = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-i", abs(firstTake), "-af", "astats=measure_overall=Peak_level:measure_perchannel=none", "-f", "null", "-"]).stderr.toString();
    const peak = Number(/Peak level dB:\s*(-?[\d.]+|-inf)/.exec(stats)?.[1] ?? "-inf");
    expect(peak).toBeGreaterThan(-30);

    // Record again leaves only the second take in the scene, the first in the trash.
    await reopen("Record again");
    await record(2);
    await until("only the second take in the scene", async () => {
      const items = soundItems();
      return items.length === 1 && /Voice voiceover 2\./.test(assetPath(items[0]!.asset) ?? "");
    }, 15000, 200);
    await until("the first take gone to the trash", async () => !existsSync(abs(firstTake)), 10000, 200);
    expect(readdirSync(abs("Trash"), { recursive: true }).some((name) => String(name).includes("Voice voiceover 1."))).toBe(true);

    // A marker after the second take: recording again keeps it, since its placement can't be undone.
    const secondTake = takes().find((name) => name.startsWith("Voice voiceover 2."))!;
    await closeDialog();
    // Back at the start first: the take's preview may have left the playhead past the timeline's
    // right edge, where the marker would land out of sight.
    await rewind();
    await screen.clickFor("More", "velmora-scene-timeline >>> .toolbar sl-button", "More", { selector: "velmora-popup-menu >>> .menu button", text: "Marker" });
    await choose("Marker (M)", { selector: "velmora-scene-timeline >>> .marker" });
    await screen.clickFor("Add", "velmora-scene-timeline >>> .toolbar sl-button", "Add", { selector: "velmora-popup-menu >>> .menu button", text: "Voiceover" });
    await choose("Voiceover", { selector: "velmora-voice-dialog >>> sl-button.record", text: "Record again" });
    await record(3, true);
    await until("both takes in the scene", async () => soundItems().length === 2, 15000, 200);
    expect(existsSync(join(audio, secondTake))).toBe(true);
    await screen.click("Close", "velmora-voice-dialog >>> sl-button", "Close");
    await screen.click("Done", "velmora-step-sheet >>> header sl-button", "Done");
  });

  it("records narration over the whole video, cut into the scenes it played over", async () => {
    const path = "Projects/Narrated.project.json";
    // The takes of the voiceover walk lengthen the library: the project's row may be below the
    // window's edge, where a person scrolls the sidebar to it.
    await reveal(`[data-path='${path}']`);
    await screen.clickFor("the Narrated project", `velmora-library-browser >>> [data-path='${path}']`, null, { selector: "velmora-project-screen >>> header h1", text: "Narrated" });
    // One click: a second would land on the opened dialog's backdrop and close it.
    await screen.click("Narration over the video…", "velmora-project-screen >>> header sl-button", "Narration over the video…");
    await screen.shown("the narration dialog", "velmora-voice-dialog >>> .help", "Anything recorded over a question card is left out.", 20000);
    await screen.shown("the video's preview", "velmora-preview-panel >>> h2", "Preview: Narrated (video)");
    await screen.clickFor("Record", "velmora-voice-dialog >>> sl-button.record", "Record", { selector: "velmora-voice-dialog >>> .status", text: "Recording" });
    await screen.shown("the recording clock", "velmora-voice-dialog >>> .status", "Recording · ", 15000);
    const said = sound.say("Welcome to the narrated video");
    const result = await screen.shown("the narration saved", "velmora-voice-dialog >>> .result", "Saved “Narrated voiceover 1.", 20000);
    await said;
    expect(result.text).toContain("on 2 steps from The start");
    screen.picture("narration-saved");
    const parts = await until("a part in each scene", async () => {
      const nodes = onDisk(path).flow.nodes as { timeline: { audio: { items: { asset: string; start: number; sourceIn: number; duration: number }[] }[] } }[];
      const items = nodes.map((n) => n.timeline.audio.flatMap((track) => track.items));
      return items.every((list) => list.length === 1) ? items.map((list) => list[0]!) : undefined;
    }, 15000, 200);
    expect(parts[0]!.asset).toBe(parts[1]!.asset);
    expect(parts[0]!.start).toBe(0);
    // The second scene's part picks up where the first left off in the take.
    expect(parts[1]!.sourceIn).toBe(parts[0]!.sourceIn + parts[0]!.duration);
    await screen.click("Close", "velmora-voice-dialog >>> sl-button", "Close");
  });
});
