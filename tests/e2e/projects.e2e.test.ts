// Project files in the real program: the page's project store over the real
// files plugin, the library on disk, and the timing of automatic saves.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, until } from "./driver";
import { pageBundle } from "./page-bundle";

let app: App;
let library: string;
let script: string;

beforeAll(async () => {
  script = await pageBundle("project-editor-entry.ts", "projects");
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
});
afterAll(async () => app?.stop());

/** Runs `body` in the main page with the project modules as `p`, loaded once per page. */
const inPage = <T>(body: string, ...args: unknown[]) => app.run<T>(`if (!window.projects) { ${script} }\nconst p = window.projects;\n${body}`, ...args);
const onDisk = (path: string) => JSON.parse(readFileSync(join(library, path), "utf8"));

describe("projects in the real program", () => {
  it("creates numbered projects and saves edits 1.5 s after the last one, not while a pointer is held", async () => {
    const paths = await inPage<string[]>(`
      await p.projectEditor.create("Trip");
      const first = p.projectEditor.path;
      await p.projectEditor.create("Trip");
      return [first, p.projectEditor.path];`);
    expect(paths).toEqual(["Projects/Trip.project.json", "Projects/Trip (2).project.json"]);
    expect(onDisk("Projects/Trip (2).project.json")).toMatchObject({ name: "Trip (2)", revision: 1 });

    // Timed inside the page, so the test's own round trips don't count.
    const timing = await inPage<{ whileHeld: number; afterRelease: number; savedAfterMs: number }>(`
      const e = p.projectEditor;
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      e.gesture = true;
      e.apply({ op: "set-shape", shape: "tall" });
      await wait(2500);
      const whileHeld = e.saved.revision;
      e.gesture = false;
      const released = performance.now();
      await wait(1000);
      const afterRelease = e.saved.revision;
      while (e.dirty || e.saving) await wait(20);
      return { whileHeld, afterRelease, savedAfterMs: performance.now() - released };`);
    expect(timing.whileHeld).toBe(1);
    expect(timing.afterRelease).toBe(1);
    expect(timing.savedAfterMs).toBeGreaterThanOrEqual(1450);
    expect(onDisk("Projects/Trip (2).project.json").revision).toBe(2);
    const text = readFileSync(join(library, "Projects/Trip (2).project.json"), "utf8");
    expect(text.split("\n")[1]).toBe('\t"format": "velmora-project",');
    expect(onDisk("Projects/Trip (2).project.json").settings).toMatchObject({ width: 1080, height: 1920 });
  });

  it("renames a project with unsaved edits, keeping them", async () => {
    const state = await inPage<{ path: string; mode: string; dirty: boolean }>(`
      p.projectEditor.apply({ op: "set-output", mode: "both" });
      const path = await p.projectEditor.renameProject(p.projectEditor.path, "Holiday");
      return { path, mode: p.projectEditor.project.output.mode, dirty: p.projectEditor.dirty };`);
    expect(state).toEqual({ path: "Projects/Holiday.project.json", mode: "both", dirty: true });
    expect(existsSync(join(library, "Projects/Trip (2).project.json"))).toBe(false);
    expect(onDisk("Projects/Holiday.project.json")).toMatchObject({ name: "Holiday", output: { mode: "render" } });
    await inPage(`await p.projectEditor.save();`);
    expect(onDisk("Projects/Holiday.project.json")).toMatchObject({ name: "Holiday", output: { mode: "both" } });
  });

  it("marks another project on disk when a media file it uses was changed", async () => {
    mkdirSync(join(library, "Recordings/Video"), { recursive: true });
    writeFileSync(join(library, "Recordings/Video/talk.mp4"), "");
    const other = {
      format: "velmora-project",
      schema: 1,
      id: "o",
      revision: 4,
      name: "Other",
      updatedAt: "2025-01-01T00:00:00Z",
      settings: { width: 1920, height: 1080, fps: 30, background: "#000000" },
      assets: [{ id: "v", kind: "video", name: "talk.mp4", local: { path: "Recordings/Video/talk.mp4" }, duration: 10 }],
      flow: { start: "s", nodes: [{ id: "s", type: "scene", exits: {}, timeline: { video: [{ id: "t", name: "V1", items: [{ id: "c", kind: "clip", start: 0, duration: 10, asset: "v", sourceIn: 0 }], transitions: [] }], audio: [], markers: [] } }] },
    };
    writeFileSync(join(library, "Projects/Other.project.json"), JSON.stringify(other));
    const changed = await inPage<number>(`return await p.markMediaChanged("Recordings/Video/talk.mp4");`);
    expect(changed).toBe(1);
    expect(onDisk("Projects/Other.project.json")).toMatchObject({ revision: 5, flow: { nodes: [{ changedMedia: ["v"] }] } });
  });

  it("gives the reader's sentences for damaged files and changes no prototype", async () => {
    const answers = await inPage<string[]>(`
      const texts = args[0];
      const out = [];
      for (const text of texts) {
        try { p.readProject(text); out.push("read"); } catch (e) { out.push(e.name + ": " + e.message); }
      }
      out.push(String(({}).polluted));
      return out;`, [
      "{",
      JSON.stringify({ format: "velmora-project", schema: 2 }),
      JSON.stringify({ format: "velmora-project", schema: 1, flow: { nodes: [5] } }),
      '{"format":"velmora-project","schema":1,"settings":{"width":1,"height":1,"fps":1},"flow":{"nodes":[{"id":"a","type":"scene","exits":{"__proto__":{"polluted":true}}}]}}',
    ]);
    expect(answers).toEqual([
      "ProjectFileError: This project file is damaged.",
      "ProjectFileError: This project was made with a newer version of the app. Update the app to open it.",
      "ProjectFileError: This project file is damaged.",
      "read",
      "undefined",
    ]);
  });
});
