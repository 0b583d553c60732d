// The edit screen of a recording in the real program: picked in the library, cut
// with X at two playhead times, played over the cut, undone, and guarded when
// the user leaves with changes unsaved.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { project, scene, track, videoAsset } from "../../web/editing/project/testing/fixtures";
import { App, appProcesses, pageUntil, until, untilStorageOnDisk, velmoraBin } from "./driver";

let app: App;
let library: string;
const clip = "Recordings/Video/clip.mp4";

const prelude = `
  ${pageUntil}
  const deep = (root, sel) => {
    const found = root.querySelector(sel);
    if (found) return found;
    for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = deep(el.shadowRoot, sel); if (f) return f; }
    return null;
  };
  const editor = deep(document, "velmora-recording-edit");
  const video = editor && editor.shadowRoot.querySelector("video");
  const key = (k, extra = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...extra }));
  const seek = (t) => new Promise((resolve) => { video.addEventListener("seeked", resolve, { once: true }); video.currentTime = t; });
`;
const inEditor = <T>(body: string, ...args: unknown[]) => app.run<T>(prelude + body, ...args);


function makeVideo(path: string, seconds: number, size: string): void {
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), [
    "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", `testsrc=d=${seconds}:s=${size}:r=30`, "-f", "lavfi", "-i", `sine=d=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", "-shortest", join(library, path),
  ]);
  expect(made.status, made.stderr?.toString()).toBe(0);
}

/** Picks the file in the library sidebar and waits for its edit screen. */
async function pick(path: string): Promise<void> {
  await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });
  await until(
    "the file in the sidebar",
    () =>
      app.run<boolean>(
        `const deep = (root, sel) => { const f = root.querySelector(sel); if (f) return f; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const g = deep(el.shadowRoot, sel); if (g) return g; } return null; };
         const browser = deep(document, "velmora-library-browser");
         if (!browser) return false;
         const row = browser.shadowRoot.querySelector('[data-path="' + args[0] + '"]');
         if (row) { row.querySelector(".name").click(); return true; }
         for (const folder of ["Recordings", "Recordings/Video"]) {
           const r = browser.shadowRoot.querySelector('[data-path="' + folder + '"]');
           const chevron = r && r.querySelector(".chevron");
           if (chevron && chevron.name === "chevron-right") chevron.click();
         }
         return false;`,
        path,
      ),
    60_000,
  );
  await until("the edit screen with the file loaded", () => inEditor<boolean>(`return !!video && video.duration > 1 && editor.path === args[0];`, path), 60_000);
}

beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(join(library, "Recordings/Video"), { recursive: true });
  makeVideo(clip, 12, "320x240");
  await pick(clip);
}, 180_000);
afterAll(async () => app?.stop());

describe("the edit screen in the real program", () => {
  it("cuts with X at two playhead times, jumps over the cut while playing, and undoes it", async () => {
    const cuts = await inEditor<{ start: number; end: number }[]>(`
      await seek(2); key("x");
      await seek(5); key("x");
      return editor.edit.cuts;`);
    expect(cuts.length).toBe(1);
    expect(cuts[0]!.start).toBeCloseTo(2, 1);
    expect(cuts[0]!.end).toBeCloseTo(5, 1);

    // Played from 1 s, the playhead never stays inside the cut: it goes from before 2 s to 5 s or later.
    const seen = await inEditor<number[]>(`
      await seek(1);
      const times = [];
      const sample = () => times.push(video.currentTime);
      // Played without a user's gesture, so muted, as the webview allows.
      video.muted = true;
      video.addEventListener("timeupdate", sample);
      await video.play();
      const started = performance.now();
      while (video.currentTime < 5.5 && performance.now() - started < 60000) await new Promise((r) => setTimeout(r, 20));
      video.pause();
      video.removeEventListener("timeupdate", sample);
      sample();
      return times;`);
    expect(seen.at(-1)!).toBeGreaterThanOrEqual(5.5);
    expect(seen.filter((t) => t > 2.3 && t < 4.9)).toEqual([]);

    const afterUndo = await inEditor<unknown[]>(`key("z", { ctrlKey: true }); return editor.edit.cuts;`);
    expect(afterUndo).toEqual([]);
  }, 120_000);

  it("asks to save changes before leaving", async () => {
    const label = await inEditor<string>(`
      key("y", { ctrlKey: true });
      const close = [...editor.shadowRoot.querySelectorAll("sl-button")].find((b) => b.textContent.trim() === "Close");
      close.click();
      const dialog = await pageUntil("the question", () => editor.shadowRoot.querySelector("sl-dialog[open]"));
      return dialog.label + " | " + dialog.textContent.replace(/\\s+/g, " ").trim();`);
    expect(label).toContain("Save changes?");
    expect(label).toContain("Your cuts in “clip.mp4” aren't saved yet.");
    // "Don't save" lets the user go, and the recorder comes back.
    const gone = await inEditor<boolean>(`
      [...editor.shadowRoot.querySelectorAll("sl-dialog sl-button")].find((b) => b.textContent.trim() === "Don't save").click();
      return await pageUntil("the editor to close", () => deep(document, "velmora-recording-edit") === null);`);
    expect(gone).toBe(true);
  }, 60_000);

  it("killed while saving over, then started again, has a whole file and no work copy", async () => {
    const long = "Recordings/Video/long.mp4";
    makeVideo(long, 40, "1280x720");
    await pick(long);
    await inEditor(`
      await seek(2); key("x"); await seek(5); key("x");
      editor.edit.change((draft) => { draft.sound.speed = 0.5; draft.sound.loudness = true; });
      const menu = editor.shadowRoot.querySelector("sl-menu");
      menu.dispatchEvent(new CustomEvent("sl-select", { detail: { item: { value: "over" } } }));
      const save = await pageUntil("the Save button", () => [...editor.shadowRoot.querySelectorAll("sl-dialog[open] sl-button")].find((b) => b.textContent.trim() === "Save"));
      save.click();`);
    const folder = join(library, "Recordings/Video");
    await until("the work copy to grow", async () => readdirSync(folder).some((name) => name.includes(".finalizing") && statSync(join(folder, name)).size > 100_000), 60_000);
    const home = app.home;
    // The save is listed as unfinished work; web storage reaches the disk on a timer of its own.
    const pending = await app.exec<string | null>("return localStorage.getItem('recordings.pending')");
    expect(JSON.parse(pending ?? "[]")).toContain(long);
    await untilStorageOnDisk(app, { "recordings.pending": pending });
    for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
    await until("the program to end", async () => appProcesses(app.exitFile).length === 0, 10_000);
    await app.stop();
    app = await App.start({ home });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    // Start-up repair deletes the work copy and finishes the file again through a work copy of its
    // own, renamed over it: the file is only read once the repair has unlisted it.
    await until(
      "the start-up repair to finish",
      async () => (await app.exec<string | null>("return localStorage.getItem('recordings.pending')")) === null,
      60_000,
      100,
    );
    expect(readdirSync(folder).filter((name) => name.includes(".finalizing"))).toEqual([]);
    expect(existsSync(join(folder, "long.mp4"))).toBe(true);
    const decoded = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), ["-hide_banner", "-v", "error", "-i", join(folder, "long.mp4"), "-f", "null", "-"]);
    expect(decoded.status).toBe(0);
    expect(decoded.stderr.toString()).toBe("");
  }, 180_000);

  it("prepares the changed sound while paused and plays it through the preview", async () => {
    await pick(clip);
    await inEditor(`
      const bass = [...editor.shadowRoot.querySelectorAll("sl-select")].find((s) => s.label === "Bass");
      bass.value = "more";
      bass.dispatchEvent(new CustomEvent("sl-change", { bubbles: true }));
      video.muted = true;
      await seek(1);`);
    // Paused, the preview renders the stretch under the playhead.
    let last: unknown;
    const ready = await until(
      "a rendered stretch under the playhead",
      async () => {
        last = await inEditor<{ heard: boolean; waiting: boolean; error: string | null }>(
          `return { heard: editor.preview.heard, waiting: editor.preview.waiting, error: editor.preview.error };`,
        );
        const state = last as { heard: boolean; waiting: boolean; error: string | null };
        return state.error !== null || (state.heard && !state.waiting) ? state : undefined;
      },
      90_000,
    ).catch(() => last);
    expect(ready).toEqual({ heard: true, waiting: false, error: null });
    const playing = await inEditor<{ heard: boolean; error: string | null; muted: boolean }>(`
      await video.play();
      await new Promise((r) => setTimeout(r, 300));
      const state = { heard: editor.preview.heard, error: editor.preview.error, muted: video.muted };
      video.pause();
      return state;`);
    expect(playing).toEqual({ heard: true, error: null, muted: true });
  }, 180_000);

  it("hears the recording's own sound at \"Hear the original\" while the changed sound stays scheduled, and the changed sound again when it is off", async () => {
    // The bass is still raised from the test before, so the preview has a changed sound to play.
    const heard = await inEditor<Record<string, { heard: boolean; scheduled: boolean; muted: boolean }>>(`
      const now = () => ({ heard: editor.preview.heard, scheduled: editor.preview.scheduled, muted: video.muted });
      const toggle = () => [...editor.shadowRoot.querySelectorAll("sl-switch")].find((s) => s.textContent.trim() === "Hear the original");
      await seek(1);
      void video.play();
      const changed = await pageUntil("the changed sound scheduled", () => editor.preview.heard && editor.preview.scheduled && now());
      toggle().click();
      const original = await pageUntil("the recording's own sound", () => toggle().checked && !editor.preview.heard && !video.muted && now());
      toggle().click();
      const again = await pageUntil("the changed sound again", () => !toggle().checked && editor.preview.heard && video.muted && now());
      video.pause();
      return { changed, original, again };`);
    expect(heard).toEqual({
      changed: { heard: true, scheduled: true, muted: true },
      original: { heard: false, scheduled: true, muted: false },
      again: { heard: true, scheduled: true, muted: true },
    });
  }, 180_000);

  it("drags a cut's edge on the timeline, zooms with Ctrl and the wheel, reads out frame steps, cuts words picked with the keys, and names the project using the file when saving over", async () => {
    const words = "Recordings/Video/words.mp4";
    makeVideo(words, 12, "320x240");
    const timed = [["one", 1], ["two", 3], ["three", 5], ["four", 7]] as const;
    writeFileSync(
      join(library, words + ".transcript.json"),
      JSON.stringify({ language: "en", duration: 12, segments: [{ start: 1, end: 7.5, text: "one two three four", words: timed.map(([text, start]) => ({ text, start, end: start + 0.5 })) }] }),
    );
    await inEditor(`editor.edit.reset(); editor.requestUpdate(); await editor.updateComplete;`);
    await pick(words);

    const stepped = await inEditor<{ time: number; said: string }>(`
      await seek(2); key(".");
      await pageUntil("the frame step", () => video.currentTime > 2.01 && !video.seeking); await editor.updateComplete;
      return { time: video.currentTime, said: editor.shadowRoot.querySelector(".announce").textContent.trim() };`);
    expect(stepped.time).toBeCloseTo(2 + 1 / 30, 2);
    expect(stepped.said).toBe("+1 frame");

    // The cut's end edge dragged 60 px to the right, then a plain click on it asks to put it back.
    const dragged = await inEditor<{ before: unknown; after: { start: number; end: number }; pps: number; asked: string; undone: unknown }>(`
      editor.edit.addSpan("cut", { start: 4, end: 6 }); editor.requestUpdate(); await editor.updateComplete;
      const strip = editor.shadowRoot.querySelector(".timeline");
      const pps = strip.getBoundingClientRect().width / video.duration;
      const span = () => editor.shadowRoot.querySelector('.span.cut[data-cut="0"]');
      const box = span().getBoundingClientRect();
      const y = box.top + box.height / 2;
      const pointer = (type, target, x) => target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, pointerId: 7, pointerType: "mouse", button: 0, bubbles: true, composed: true }));
      const before = editor.edit.cuts.map((c) => ({ ...c }));
      pointer("pointerdown", span(), box.right - 2);
      for (let dx = 10; dx <= 60; dx += 10) { pointer("pointermove", strip, box.right - 2 + dx); await editor.updateComplete; }
      pointer("pointerup", strip, box.right + 58);
      await editor.updateComplete;
      const after = { ...editor.edit.cuts[0] };
      const b2 = span().getBoundingClientRect();
      pointer("pointerdown", span(), (b2.left + b2.right) / 2);
      pointer("pointerup", strip, (b2.left + b2.right) / 2);
      await editor.updateComplete;
      const dialog = editor.shadowRoot.querySelector("sl-dialog");
      const asked = dialog ? dialog.label : "";
      [...editor.shadowRoot.querySelectorAll("sl-dialog sl-button")].find((b) => b.textContent.trim() === "Cancel").click();
      await editor.updateComplete;
      key("z", { ctrlKey: true }); await editor.updateComplete;
      return { before, after, pps, asked, undone: editor.edit.cuts };`);
    expect(dragged.before).toEqual([{ start: 4, end: 6 }]);
    expect(dragged.after.start).toBe(4);
    expect(dragged.after.end).toBeCloseTo(6 + 60 / dragged.pps, 1);
    expect(dragged.asked).toBe("Put back this cut?");
    expect(dragged.undone).toEqual([{ start: 4, end: 6 }]);

    const zoomed = await inEditor<{ zoom: number; ticks: number }>(`
      const strip = editor.shadowRoot.querySelector(".timeline");
      const box = strip.getBoundingClientRect();
      strip.dispatchEvent(new WheelEvent("wheel", { deltaY: -300, ctrlKey: true, clientX: box.left + box.width / 2, clientY: box.top + 5, bubbles: true, cancelable: true }));
      await editor.updateComplete;
      return { zoom: editor.view.zoom, ticks: editor.shadowRoot.querySelectorAll(".ruler .tick").length };`);
    expect(zoomed.zoom).toBeCloseTo(Math.E, 2);
    expect(zoomed.ticks).toBeGreaterThan(1);

    // "two" picked, Shift and the right arrow take "three" too, Delete cuts them with the silence around them.
    const cut = await inEditor<{ selected: string[]; cuts: { start: number; end: number }[]; time: number }>(`
      key("z", { ctrlKey: true }); await editor.updateComplete;
      const word = (i) => editor.shadowRoot.querySelector('.word[data-i="' + i + '"]');
      word(1).dispatchEvent(new PointerEvent("pointerdown", { pointerId: 8, button: 0, bubbles: true, composed: true }));
      await editor.updateComplete;
      const time = video.currentTime;
      editor.shadowRoot.querySelector(".words").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", shiftKey: true, bubbles: true, composed: true }));
      await editor.updateComplete;
      const selected = [...editor.shadowRoot.querySelectorAll(".word.selected")].map((w) => w.textContent);
      key("Delete"); await editor.updateComplete;
      return { selected, cuts: editor.edit.cuts, time };`);
    expect(cut.selected).toEqual(["two", "three"]);
    expect(cut.time).toBeCloseTo(3, 1);
    expect(cut.cuts.length).toBe(1);
    expect(cut.cuts[0]!.start).toBeCloseTo(1.65, 2);
    expect(cut.cuts[0]!.end).toBeCloseTo(6.85, 2);

    // Saving over names the project that plays the file.
    mkdirSync(join(library, "Projects"), { recursive: true });
    const asset = videoAsset("words", 12, { local: { path: words } });
    writeFileSync(join(library, "Projects/Uses words.project.json"), JSON.stringify(project([scene("s1", [track("V1", [{ asset: "words" }])])], { assets: [asset], name: "Uses words" })));
    const asked = await inEditor<string>(`
      editor.shadowRoot.querySelector("sl-menu").dispatchEvent(new CustomEvent("sl-select", { detail: { item: { value: "over" } } }));
      const started = performance.now();
      let text = "";
      while (performance.now() - started < 30000) {
        await new Promise((r) => setTimeout(r, 100));
        const dialog = editor.shadowRoot.querySelector("sl-dialog");
        text = dialog ? dialog.textContent.replace(/\\s+/g, " ") : "";
        if (text.includes("Uses words")) break;
      }
      [...editor.shadowRoot.querySelectorAll("sl-dialog sl-button")].find((b) => b.textContent.trim() === "Cancel").click();
      return text;`);
    expect(asked).toContain("Uses words uses this file and will get the shorter version.");
  }, 180_000);
  it("goes on with the new file after Save as, keeps the original, and shows the whole new name in the library", async () => {
    const original = readdirSync(join(library, "Recordings/Video")).length;
    await inEditor(`editor.edit.reset(); editor.requestUpdate(); await editor.updateComplete;`);
    await pick(clip);
    const before = statSync(join(library, clip)).size;
    await inEditor(`
      await seek(3); key("x"); await seek(6); key("x"); await editor.updateComplete;
      const menu = editor.shadowRoot.querySelector("sl-dropdown sl-menu");
      menu.dispatchEvent(new CustomEvent("sl-select", { detail: { item: menu.querySelector('sl-menu-item[value="as"]') } }));
      const save = await pageUntil("the Save button", () => [...editor.shadowRoot.querySelectorAll("sl-dialog[open] sl-button")].find((b) => b.textContent.trim() === "Save"));
      save.click();`);
    const copy = "Recordings/Video/clip (edited).mp4";
    await until("the editor on the new file", () => inEditor<boolean>(`return editor?.path === args[0] && !!video && video.duration > 1;`, copy), 60_000);
    expect(await inEditor<number>(`return video.duration;`)).toBeCloseTo(9, 0);
    expect(statSync(join(library, clip)).size).toBe(before);
    expect(readdirSync(join(library, "Recordings/Video")).length).toBe(original + 1);
    // On screen in the sidebar, the row's name is drawn whole, "(edited)" included, not cut short.
    const name = await until("the new file's row", () => app.run<{ text: string; clipped: boolean; height: number } | null>(`
      const deep = (root, sel) => { const f = root.querySelector(sel); if (f) return f; for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const g = deep(el.shadowRoot, sel); if (g) return g; } return null; };
      const row = deep(document, "velmora-library-browser")?.shadowRoot.querySelector('[data-path="' + args[0] + '"] .name');
      if (!row) return null;
      const r = row.getBoundingClientRect();
      return { text: row.innerText, clipped: row.scrollHeight > row.clientHeight + 1 || row.scrollWidth > row.clientWidth + 1, height: r.height };`, copy).then((v) => v ?? undefined), 30_000);
    expect(name.text.replace(/\s+/g, " ")).toContain("clip (edited)");
    expect(name.clipped).toBe(false);
    expect(name.height).toBeGreaterThan(10);
  }, 180_000);
});
