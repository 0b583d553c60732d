// The library sidebar of the Create screen in the real program: automatic sorting over the
// disk library, renames, drags, selection and the trash, driven through its own controls.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, until, velmoraBin } from "./driver";

let app: App;
let library: string;
const abs = (path: string) => join(library, path);
const put = (path: string, content: string | Buffer = path) => {
  mkdirSync(dirname(abs(path)), { recursive: true });
  writeFileSync(abs(path), content);
};
const has = (path: string) => existsSync(abs(path));
const filesUnder = (folder: string): string[] =>
  !has(folder)
    ? []
    : readdirSync(abs(folder), { withFileTypes: true })
        .flatMap((e) => (e.isDirectory() ? filesUnder(`${folder}/${e.name}`) : [`${folder}/${e.name}`]))
        .sort();
const ffmpeg = (path: string, ...args: string[]) => {
  mkdirSync(dirname(abs(path)), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args, "-t", "1", abs(path)]);
  expect(made.status, made.stderr?.toString()).toBe(0);
};

// Finds the sidebar's browser through the screens' shadow roots; `$`/`$$` query inside it.
const prelude = `
  const deep = (root, sel) => {
    const found = root.querySelector(sel);
    if (found) return found;
    for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = deep(el.shadowRoot, sel); if (f) return f; }
    return null;
  };
  const browser = deep(document, "velmora-library-browser");
  if (!browser) throw new Error("no library browser");
  const $ = (sel) => browser.shadowRoot.querySelector(sel);
  const $$ = (sel) => [...browser.shadowRoot.querySelectorAll(sel)];
  const row = (path) => { const r = $('[data-path="' + path + '"]'); if (!r) throw new Error("no row " + path); return r; };
  const settle = () => new Promise((r) => setTimeout(r, 50));
  const openFolder = async (path) => { const c = row(path).querySelector(".chevron"); if (c.name === "chevron-right") { c.click(); await settle(); } };
`;
const inBrowser = <T>(body: string, ...args: unknown[]) => app.run<T>(prelude + body, ...args);

/** Tells the page the library changed on disk, as another window would. */
const announce = () => app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });

/** Opens the row's menu and chooses the entry. */
const menu = (path: string, entry: string) =>
  inBrowser(
    `row(args[0]).querySelector('sl-icon-button[name="three-dots"]').click();
     await settle();
     const item = $$(".popup-menu sl-menu-item").find((m) => m.textContent.trim() === args[1]);
     if (!item) throw new Error("no menu entry " + args[1]);
     item.click();
     await settle();`,
    path,
    entry,
  );

/** Types the name in the name dialog and confirms. */
const typeName = (name: string) =>
  inBrowser(
    `const input = $(".naming sl-input");
     input.value = args[0];
     input.dispatchEvent(new Event("sl-input"));
     await settle();
     $('.naming sl-button[variant="primary"]').click();
     for (let i = 0; i < 100 && $(".naming"); i++) await settle();
     const error = $(".naming .danger");
     if (error) throw new Error(error.textContent);`,
    name,
  );

const rowShown = (path: string) => until(`the row ${path}`, () => inBrowser<boolean>(`return !!$('[data-path="' + args[0] + '"]');`, path), 15000);

beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
  await until("the library sidebar", () => app.run<boolean>(prelude + "return true;").catch(() => false), 15000);
});
afterAll(async () => app?.stop());

describe("automatic sorting in the real program", () => {
  it("puts each medium in its kind's section, moves whole folders and takes, and projects follow", async () => {
    ffmpeg("Recordings/Audio/Trip/beach.mp4", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i", "sine", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest");
    ffmpeg("Recordings/Video/Talks/talk.mp4", "-f", "lavfi", "-i", "sine", "-c:a", "aac");
    put("Recordings/Holiday/a.png");
    put("Recordings/Holiday/b.jpg");
    put("Recordings/Audio/Demo/take.json", "{}");
    put("Recordings/Audio/Demo/screen.webm");
    put("Recordings/Audio/Demo/mic.wav");
    put("Projects/Show.project.json", JSON.stringify({ name: "Show", assets: [{ id: "p", local: { path: "Recordings/Holiday/a.png" } }] }));
    await announce();
    const expected = [
      "Recordings/Audio/Talks/talk.mp4",
      "Recordings/Images/Holiday/a.png",
      "Recordings/Images/Holiday/b.jpg",
      "Recordings/Video/Demo/mic.wav",
      "Recordings/Video/Demo/screen.webm",
      "Recordings/Video/Demo/take.json",
      "Recordings/Video/Trip/beach.mp4",
    ];
    await until("the sorted library", async () => JSON.stringify(filesUnder("Recordings")) === JSON.stringify(expected), 20000, 200).catch(() => {
      throw new Error(`library now: ${JSON.stringify(filesUnder("Recordings"))}`);
    });
    // The projects that use a moved file are rewritten once the move is done.
    const used = () => JSON.parse(readFileSync(abs("Projects/Show.project.json"), "utf8")).assets[0].local.path as string;
    await until("the project to follow its picture", async () => used() === "Recordings/Images/Holiday/a.png", 20000, 200).catch(() => undefined);
    expect(used()).toBe("Recordings/Images/Holiday/a.png");

    // Into the existing Images/Holiday file by file; the emptied folder goes.
    put("Recordings/Holiday/c.png");
    await announce();
    await until("c.png sorted", async () => has("Recordings/Images/Holiday/c.png") && !has("Recordings/Holiday"), 15000, 200);
    expect(filesUnder("Recordings/Images")).toEqual(["Recordings/Images/Holiday/a.png", "Recordings/Images/Holiday/b.jpg", "Recordings/Images/Holiday/c.png"]);
  });
});

describe("the library browser in the real program", () => {
  it("keeps a file's extension on rename, and a take's typed name exactly", async () => {
    ffmpeg("Recordings/Video/Clips/clip.mp4", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p");
    put("Recordings/Video/Shoot/take.json", "{}");
    put("Recordings/Video/Shoot/screen.webm");
    await announce();
    await rowShown("Recordings/Video/Clips");
    await inBrowser(`await openFolder("Recordings/Video/Clips");`);
    await rowShown("Recordings/Video/Clips/clip.mp4");
    await menu("Recordings/Video/Clips/clip.mp4", "Rename");
    await typeName("Opening");
    await until("the renamed clip", async () => has("Recordings/Video/Clips/Opening.mp4"));
    expect(filesUnder("Recordings/Video/Clips")).toEqual(["Recordings/Video/Clips/Opening.mp4"]);

    await rowShown("Recordings/Video/Shoot");
    await menu("Recordings/Video/Shoot", "Rename");
    await typeName("Final cut.v2");
    await until("the renamed take", async () => has("Recordings/Video/Final cut.v2/take.json"));
  });

  it("does nothing when a folder is dropped on its own sub-folder, and moves a file dropped on a folder", async () => {
    put("Recordings/Video/Outer/Inner/x.webm");
    put("Recordings/Video/loose.webm");
    await announce();
    await rowShown("Recordings/Video/Outer");
    await inBrowser(`await openFolder("Recordings/Video/Outer");`);
    await rowShown("Recordings/Video/Outer/Inner");
    const drag = (from: string, to: string) =>
      inBrowser<{ highlighted: boolean; error: string }>(
        `const centre = (el) => { const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; };
         const source = row(args[0]).querySelector(".name");
         const [x0, y0] = centre(source);
         const [x1, y1] = centre(row(args[1]));
         const at = (type, x, y, target) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, composed: true, clientX: x, clientY: y, button: 0, pointerType: "mouse", isPrimary: true }));
         at("pointerdown", x0, y0, source);
         at("pointermove", x0 + 3, y0 + 2, window);
         at("pointermove", x1, y1, window);
         await settle();
         const highlighted = !!$(".drop-target");
         at("pointerup", x1, y1, window);
         await new Promise((r) => setTimeout(r, 600));
         return { highlighted, error: $(".danger")?.textContent ?? "" };`,
        from,
        to,
      );
    expect(await drag("Recordings/Video/Outer", "Recordings/Video/Outer/Inner")).toEqual({ highlighted: false, error: "" });
    expect(filesUnder("Recordings/Video/Outer")).toEqual(["Recordings/Video/Outer/Inner/x.webm"]);
    expect(await drag("Recordings/Video/loose.webm", "Recordings/Video/Outer/Inner")).toEqual({ highlighted: true, error: "" });
    await until("the dropped file", async () => has("Recordings/Video/Outer/Inner/loose.webm"));
  });

  it("keeps the rest of a ticked folder ticked when one file is unticked, and offers no Move across sections", async () => {
    put("Recordings/Video/Set/one.webm");
    put("Recordings/Video/Set/two.webm");
    put("Recordings/Video/Set/Sub/three.webm");
    put("Recordings/Audio/song.wav");
    await announce();
    await rowShown("Recordings/Video/Set");
    const result = await inBrowser<{ ticks: Record<string, string>; bar: string; moveShown: boolean; crossMove: boolean }>(
      `const tick = (path) => row(path).querySelector("sl-checkbox");
       const state = (path) => (tick(path).checked ? "on" : tick(path).indeterminate ? "some" : "off");
       $$(".toolbar sl-button").find((b) => b.textContent.trim() === "Multiselect").click();
       await settle();
       await openFolder("Recordings/Video/Set");
       await settle();
       await openFolder("Recordings/Video/Set/Sub");
       await settle();
       tick("Recordings/Video/Set").click();
       await settle();
       tick("Recordings/Video/Set/one.webm").click();
       await settle();
       const paths = ["Recordings/Video/Set", "Recordings/Video/Set/one.webm", "Recordings/Video/Set/two.webm", "Recordings/Video/Set/Sub", "Recordings/Video/Set/Sub/three.webm"];
       const ticks = Object.fromEntries(paths.map((p) => [p, state(p)]));
       const bar = $(".selection-bar span").textContent.trim();
       const moveShown = $$(".selection-bar sl-button").some((b) => b.textContent.trim() === "Move");
       tick("Recordings/Audio/song.wav").click();
       await settle();
       const crossMove = $$(".selection-bar sl-button").some((b) => b.textContent.trim() === "Move");
       $$(".toolbar sl-button").find((b) => b.textContent.trim() === "Multiselect").click();
       return { ticks, bar, moveShown, crossMove };`,
    );
    expect(result).toEqual({
      ticks: {
        "Recordings/Video/Set": "some",
        "Recordings/Video/Set/one.webm": "off",
        "Recordings/Video/Set/two.webm": "on",
        "Recordings/Video/Set/Sub": "on",
        "Recordings/Video/Set/Sub/three.webm": "on",
      },
      bar: "2 selected",
      moveShown: true,
      crossMove: false,
    });
  });

  it("shows Last day for an item deleted 29 days ago with 30 trash days", async () => {
    const deletedMs = Date.now() - 29 * 86_400_000;
    const id = `${deletedMs}-0a1b2c3d`;
    put(`Trash/${id}/trashed.json`, JSON.stringify({ id, path: "Recordings/Video/old.webm", section: "media", kind: "file", deletedMs }));
    put(`Trash/${id}/item/old.webm`);
    await announce();
    const left = await until(
      "the trash record",
      () =>
        inBrowser<string | false>(
          `const trash = $('[data-section-id="trash"]');
           const chevron = trash.querySelector(".chevron");
           if (chevron.name === "chevron-right") { chevron.click(); await settle(); }
           const record = trash.querySelector('[data-trash-id="' + args[0] + '"]');
           return record ? record.querySelector(".left").textContent.trim() : false;`,
          id,
        ),
      15000,
      200,
    );
    expect(left).toBe("Last day");
  });
});
