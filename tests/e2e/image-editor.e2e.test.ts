// The picture editor in the real program, driven by WebDriver pointer actions and keys as a
// person would: a new drawing from the library's "+", a stroke, a second layer, Save as with
// its layer archive, the size rule of New drawing, copying to the system clipboard, writing
// over a picture (and failing to), JPEG on white, an animated GIF, and the leave question.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, sleep, until, velmoraBin } from "./driver";

let app: App;
let library: string;
const images = "Recordings/Images";

const deepScript = `const deep = (root, sel) => { const f = root.querySelector(sel); if (f) return f; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const g = deep(el.shadowRoot, sel); if (g) return g; } return null; };
  const deepAll = (root, sel, out = []) => { out.push(...root.querySelectorAll(sel)); for (const el of root.querySelectorAll("*")) if (el.shadowRoot) deepAll(el.shadowRoot, sel, out); return out; };
  const shown = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 ? r : null; };
  const editor = deep(document, "velmora-image-editor");`;
const page = <T>(body: string, ...args: unknown[]) => app.run<T>(deepScript + body, ...args);

/** The WebDriver session's actions endpoint: real pointer and key events through WebKit. */
async function actions(list: unknown[]): Promise<void> {
  const base = (app as unknown as { base: string }).base;
  const response = await fetch(`${base}/actions`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ actions: list }) });
  if (!response.ok) throw new Error(`actions: ${response.status} ${await response.text()}`);
}
const move = (x: number, y: number, duration = 0) => ({ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration });
const mouse = (steps: unknown[]) => actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }]);
const click = (x: number, y: number) => mouse([move(x, y), { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
const drag = (points: [number, number][]) =>
  mouse([move(...points[0]!), { type: "pointerDown", button: 0 }, ...points.slice(1).map(([x, y]) => move(x, y, 30)), { type: "pointerUp", button: 0 }]);
const KEYS: Record<string, string> = { Control: "\uE009", Shift: "\uE008", Enter: "\uE007", Escape: "\uE00C", Backspace: "\uE003" };
async function keys(...chord: string[]): Promise<void> {
  const values = chord.map((k) => KEYS[k] ?? k);
  await actions([{ type: "key", id: "keyboard", actions: [...values.map((value) => ({ type: "keyDown", value })), ...[...values].reverse().map((value) => ({ type: "keyUp", value }))] }]);
}
async function type(text: string): Promise<void> {
  await actions([{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
}

/** Clicks the first shown element matching `selector` whose text is `text`, inside the element `scope` (the editor unless told). */
async function clickText(selector: string, text: string, scope: string | null = "velmora-image-editor"): Promise<void> {
  const rect = await until(`“${text}” on screen`, () =>
    page<{ x: number; y: number } | false>(
      `const within = args[2] ? deep(document, args[2])?.shadowRoot : document; if (!within) return false;
       for (const el of deepAll(within, args[0])) { const r = shown(el); if (r && el.textContent.trim() === args[1] && !el.disabled) return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; } return false;`,
      selector,
      text,
      scope,
    ),
  );
  await click(rect.x, rect.y);
}

/** The view canvas's box on screen, and the picture's frame in it. */
async function stage(): Promise<{ left: number; top: number; k: number; ox: number; oy: number }> {
  return page(`const c = editor.shadowRoot.querySelector("canvas.view"); const r = c.getBoundingClientRect();
    const fit = Math.min((r.width - 24) / editor.width, (r.height - 24) / editor.height, 1) * editor.view.zoom;
    return { left: r.left, top: r.top, k: fit, ox: r.width / 2 + editor.view.panX - editor.width * fit / 2, oy: r.height / 2 + editor.view.panY - editor.height * fit / 2 };`);
}
/** Screen points of picture points. */
async function onPicture(points: [number, number][]): Promise<[number, number][]> {
  const s = await stage();
  return points.map(([x, y]) => [s.left + s.ox + x * s.k, s.top + s.oy + y * s.k]);
}

/** Closes the notices shown now (a notice over the editor's bar would take the next click). */
const clearNotices = () => page(`for (const a of deepAll(document, "sl-alert")) if (a.open) a.hide();`).then(() => sleep(300));

async function pickInLibrary(path: string): Promise<void> {
  await clearNotices();
  await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });
  await until(
    `${path} in the sidebar`,
    () =>
      page<boolean>(
        `const browser = deep(document, "velmora-library-browser");
         if (!browser) return false;
         const row = browser.shadowRoot.querySelector('[data-path="' + args[0] + '"]');
         if (row) { row.querySelector(".name").click(); return true; }
         for (const folder of ["Recordings", "Recordings/Images"]) {
           const r = browser.shadowRoot.querySelector('[data-path="' + folder + '"]');
           const chevron = r && r.querySelector(".chevron");
           if (chevron && chevron.name === "chevron-right") chevron.click();
         }
         return false;`,
        path,
      ),
    60_000,
  );
  await until(`${path} open in the editor`, () => page<boolean>(`return !!editor && editor.path === args[0] && !editor.loading && editor.picture !== null;`, path), 60_000);
}

/** The visible text of the notices shown now. */
const notices = () => page<string[]>(`return deepAll(document, "sl-alert").filter((a) => a.open).map((a) => a.textContent.trim());`);

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 255]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
/** A fully see-through RGBA PNG of the size. */
function writeClearPng(path: string, width: number, height: number): void {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 4 + 1) * height);
  writeFileSync(join(library, path), Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]));
}

function writePng(path: string, size: string, colour: string): void {
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", `color=c=${colour}:s=${size}:d=1`, "-frames:v", "1", "-pix_fmt", "rgba", join(library, path)]);
  expect(made.status, made.stderr?.toString()).toBe(0);
}

beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(join(library, images), { recursive: true });
}, 180_000);
afterAll(async () => app?.stop());

/** Opens New drawing from the images section's "+". */
async function openNewDrawing(): Promise<void> {
  const plus = await until("the images section's +", () =>
    page<{ x: number; y: number } | false>(`const b = deep(document, "velmora-library-browser"); if (!b) return false;
      const head = b.shadowRoot.querySelector('section[data-section-id="images"] header');
      const button = head && head.querySelector('sl-icon-button[name="plus-lg"]'); const r = button && shown(button);
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : false;`),
  );
  await click(plus.x, plus.y);
  await clickText("sl-menu-item", "New drawing", null);
  await until("the New drawing dialog", () => page<boolean>(`const d = deep(document, "velmora-new-drawing-dialog"); return !!d && d.isOpen;`));
  await sleep(400);
}

describe("the picture editor in the real program", () => {
  it("makes a see-through drawing, paints, adds a layer, saves it as PNG with its layers, and reopens both", async () => {
    await openNewDrawing();
    await clickText("button", "See-through", "velmora-new-drawing-dialog");
    await clickText("sl-button", "Create", "velmora-new-drawing-dialog");
    const path = `${images}/Drawing.png`;
    await until("the drawing open on Draw", () => page<boolean>(`return !!editor && editor.path === args[0] && !editor.loading && editor.tab === "draw";`, path), 60_000);
    expect(statSync(join(library, path)).size).toBeGreaterThan(0);
    // The picture fills most of the stage at 1280 × 800.
    const s = await stage();
    expect(1920 * s.k).toBeGreaterThan(500);
    // Held down half way, the stroke shows in the view in the brush's colour while the layer
    // itself is still untouched; letting go puts it in the layer.
    const points = await onPicture([[200, 200], [600, 300], [1000, 500]]);
    await mouse([move(...points[0]!), { type: "pointerDown", button: 0 }, move(...points[1]!, 30)]);
    const viewed = await until("the stroke in the view", () =>
      page<number[] | false>(`const c = editor.shadowRoot.querySelector("canvas.view"); const r = c.getBoundingClientRect(); const k = c.width / r.width;
        const d = c.getContext("2d").getImageData(Math.round((args[0] - r.left) * k), Math.round((args[1] - r.top) * k), 1, 1).data;
        return Math.abs(d[0] - 0xe5) + Math.abs(d[1] - 0x48) + Math.abs(d[2] - 0x4d) <= 6 ? Array.from(d) : false;`, ...points[1]!),
    );
    expect(viewed[3]).toBe(255);
    expect(await page<number>(`return editor.doc.layers[0].canvas.getContext("2d").getImageData(600, 300, 1, 1).data[3];`)).toBe(0);
    await mouse([move(...points[2]!, 30), { type: "pointerUp", button: 0 }]);
    await until("the stroke recorded", () => page<boolean>(`return editor.doc.applied === 1;`));
    await clickText("button[role=tab]", "Layers");
    await clickText("button", "New");
    await until("two layers listed", () => page<number>(`return editor.shadowRoot.querySelectorAll(".layer").length === 2 ? 2 : 0;`));
    await clickText("button", "Save as");
    await clickText("sl-button", "Save");
    const saved = `${images}/Drawing (edited).png`;
    await until("the saved file and its layers", async () => existsSync(join(library, saved)) && existsSync(join(library, saved + ".layers.zip")), 60_000);
    await until("the saved notice", async () => (await notices()).includes("Saved as “Drawing (edited).png”."), 30_000);
    // The editor follows the new file, opened from disk with both layers.
    await until("the saved file reopened", () => page<boolean>(`return editor.path === args[0] && !editor.loading;`, saved), 60_000);
    await clickText("button[role=tab]", "Layers");
    const layers = await page<string[]>(`return [...editor.shadowRoot.querySelectorAll(".layer span")].map((s) => s.textContent.trim());`);
    expect(layers).toEqual(["Layer 2", "Layer 1"]);
    // The stroke is in the bottom layer, the picture around it see-through.
    const pixels = await page<number[]>(`const c = editor.doc.layers[0].canvas.getContext("2d"); return [c.getImageData(600, 300, 1, 1).data[3], c.getImageData(50, 1000, 1, 1).data[3]];`);
    expect(pixels).toEqual([255, 0]);
  });

  it("refuses 16385 pixels with its sentence and makes a white 1 × 1 drawing", async () => {
    await openNewDrawing();
    await clickText("button", "Other", "velmora-new-drawing-dialog");
    const field = async (name: string, value: string) => {
      const r = await page<{ x: number; y: number }>(`const i = deep(document, "velmora-new-drawing-dialog").shadowRoot.querySelector("sl-input." + args[0]); const r = i.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.bottom - 12 };`, name);
      await click(r.x, r.y);
      await keys("Control", "a");
      await type(value);
    };
    await field("width", "16385");
    await clickText("sl-button", "Create", "velmora-new-drawing-dialog");
    const error = await until("the refusal", () => page<string | false>(`const e = deep(document, "velmora-new-drawing-dialog").shadowRoot.querySelector(".error"); return e && shown(e) ? e.textContent.trim() : false;`));
    expect(error).toBe("Width and height must be between 1 and 16384 pixels.");
    await field("width", "1");
    await field("height", "1");
    await clickText("button", "White", "velmora-new-drawing-dialog");
    await clickText("sl-button", "Create", "velmora-new-drawing-dialog");
    await until("the 1 × 1 drawing open", () => page<boolean>(`return !!editor && editor.width === 1 && editor.height === 1 && !editor.loading;`), 60_000);
  });

  it("copies a PNG to the system clipboard", async () => {
    await clickText("button[role=tab]", "Select");
    await keys("Control", "a");
    await keys("Control", "c");
    const targets = await until("a PNG on the clipboard", async () => {
      const run = spawnSync("xclip", ["-selection", "clipboard", "-t", "TARGETS", "-o"], { env: app.env, timeout: 5000 });
      const listed = run.stdout?.toString() ?? "";
      return listed.includes("image/png") ? listed : false;
    }, 20_000);
    expect(targets).toContain("image/png");
    const png = spawnSync("xclip", ["-selection", "clipboard", "-t", "image/png", "-o"], { env: app.env, timeout: 5000 }).stdout;
    expect(png.subarray(1, 4).toString()).toBe("PNG");
  });

  it("saves a see-through PNG as JPEG on white", async () => {
    writeClearPng(`${images}/clear.png`, 64, 48);
    await pickInLibrary(`${images}/clear.png`);
    await clickText("button", "Save as");
    await page(`const d = editor.shadowRoot.querySelector("select.format"); d.value = "jpeg"; d.dispatchEvent(new Event("change"));`);
    await clickText("sl-button", "Save");
    const saved = join(library, `${images}/clear (edited).jpg`);
    await until("the JPEG", async () => existsSync(saved), 60_000);
    const probe = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-v", "error", "-i", saved, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
    const rgb = probe.stdout;
    expect(rgb.length).toBe(64 * 48 * 3);
    expect(Math.min(...rgb)).toBeGreaterThan(245);
  });

  it("saves over a PNG through a work copy, and leaves the old file whole when the write fails", async () => {
    writePng(`${images}/over.png`, "40x30", "blue");
    const before = readFileSync(join(library, `${images}/over.png`));
    await pickInLibrary(`${images}/over.png`);
    await clickText("button[role=tab]", "Turn");
    await clickText("button", "Turn right");
    await clearNotices();
    // Writing fails: a folder holds the work copy's name (the tests run as root, so permissions wouldn't stop the write).
    const blocker = join(library, `${images}/over.png.finalizing.png`);
    mkdirSync(blocker);
    try {
      await clickText("button", "Save");
      await clickText("sl-button", "Save over it");
      await until("the failure shown", async () => (await notices()).some((n) => n.length > 0 && !n.startsWith("Saved")), 30_000);
    } finally {
      rmSync(blocker, { recursive: true, force: true });
    }
    expect(readFileSync(join(library, `${images}/over.png`)).equals(before)).toBe(true);
    // The question stays open after a failure, with everything kept: saving again now succeeds.
    await clearNotices();
    await clickText("sl-button", "Save over it");
    await until("the turned picture saved", async () => (await notices()).includes("Saved “over.png”."), 30_000);
    const size = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-i", join(library, `${images}/over.png`)]).stderr.toString();
    expect(size).toMatch(/30x40/);
    expect(readdirSync(join(library, images)).filter((name) => name.includes("finalizing"))).toEqual([]);
  });

  it("offers only Save as for an animated GIF", async () => {
    const gif = join(library, `${images}/moving.gif`);
    const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=0.5:s=32x24:r=4", gif]);
    expect(made.status).toBe(0);
    await pickInLibrary(`${images}/moving.gif`);
    const save = await page<{ disabled: boolean; title: string }>(
      `const b = [...editor.shadowRoot.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save"); return { disabled: b.disabled, title: b.title };`,
    );
    expect(save).toEqual({ disabled: true, title: "Can't save .gif here" });
    await clickText("button", "Save as");
    const note = await page<string>(`return editor.shadowRoot.querySelector("sl-dialog").textContent;`);
    expect(note).toContain("This image is animated. The new file will be a still of the first frame.");
    await clickText("sl-button", "Save");
    await until("the still", async () => existsSync(join(library, `${images}/moving (edited).png`)), 60_000);
  });

  it("asks “Save changes?” when leaving with edits", async () => {
    writePng(`${images}/leave.png`, "40x30", "green");
    writePng(`${images}/other.png`, "40x30", "yellow");
    await pickInLibrary(`${images}/leave.png`);
    await clickText("button[role=tab]", "Turn");
    await clickText("button", "Mirror");
    await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });
    await until("other.png listed", () => page<boolean>(`const b = deep(document, "velmora-library-browser"); const row = b.shadowRoot.querySelector('[data-path="${images}/other.png"]'); if (row) row.querySelector(".name").click(); return !!row;`));
    const asked = await until("the question", () =>
      page<string | false>(`const d = editor.shadowRoot.querySelector("sl-dialog"); return d && shown(d.shadowRoot.querySelector("[part=panel]")) ? d.label : false;`),
    );
    expect(asked).toBe("Save changes?");
    expect(await page<string>(`return editor.path;`)).toBe(`${images}/leave.png`);
    await clickText("sl-button", "Don't save");
    await until("the other picture open", () => page<boolean>(`return editor.path === args[0] && !editor.loading;`, `${images}/other.png`), 30_000);
  });
});
