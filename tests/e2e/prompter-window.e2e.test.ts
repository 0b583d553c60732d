// The prompter's own window on X11: where it opens and how big, kept above others and let go live,
// raised rather than opened twice, opened again after a close, filling a named display and leaving
// full screen on Escape; and the timed scroll reached from the voice warning.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, output, until, visibleWindows } from "./driver";
import { click, deep, homeWithScripts, viewState, withSettings } from "./prompter-page";

async function prompterWindowIds(): Promise<string[]> {
  return (await visibleWindows("Prompter")).map((w) => w.id);
}

async function above(id: string): Promise<boolean> {
  return (await output("xprop", ["-id", id, "_NET_WM_STATE"])).includes("_NET_WM_STATE_ABOVE");
}

describe("the prompter window", () => {
  let app: App;

  beforeAll(async () => {
    app = await App.start({ home: homeWithScripts({ "Talk.txt": "One two three.\n\nFour five six." }) });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    await withSettings(app, { prompterWindow: true });
  });
  afterAll(async () => app?.stop());

  it("opens 1100 × 486 at 410, 40, kept above, and lets go of that when the setting changes elsewhere", async () => {
    const [id] = await until("the prompter window", async () => {
      const ids = await prompterWindowIds();
      return ids.length === 1 && ids;
    });
    expect(await visibleWindows("Prompter")).toEqual([expect.objectContaining({ id: id!, width: 1100, height: 486 })]);
    expect(await app.invoke("plugin:window|outer_position", { label: "prompter" })).toEqual({ x: 410, y: 40 });
    expect(await above(id!)).toBe(true);

    // The prompter page changes the shared setting; the main window applies it.
    await app.useWindow("prompter");
    await until("the panel", () => app.run<boolean>(`${deep} return !!panel();`));
    await app.run(`const s = JSON.parse(localStorage.getItem("app.settings")); s.prompterOnTop = false;
      localStorage.setItem("app.settings", JSON.stringify(s));`);
    await until("the window to stop being above", async () => !(await above(id!)));
  });

  it("raises the same window when opened again, and opens a new one after a close", async () => {
    const [id] = await prompterWindowIds();
    await app.useWindow("main");
    await click(app, "Show prompter window");
    await new Promise((r) => setTimeout(r, 300));
    expect(await prompterWindowIds()).toEqual([id]);

    await app.invoke("plugin:window|close", { label: "prompter" });
    await until("the control to see it closed", () =>
      app.run<boolean>(`${deep} return deep(".state")[0]?.textContent.includes("The prompter window is closed.");`),
    );
    await click(app, "Open prompter window");
    const again = await until("a new prompter window", async () => {
      const ids = await prompterWindowIds();
      return ids.length === 1 && ids[0] !== id && ids;
    });
    expect(again).toHaveLength(1);
  });

  it("fills a named display and comes back as a window on Escape; an unknown name gives a window", async () => {
    await app.useWindow("main");
    const monitors = await app.invoke<{ name: string; size: { width: number; height: number } }[]>("plugin:window|available_monitors");
    expect(monitors.length).toBeGreaterThan(0);
    expect(new Set(monitors.map((m) => m.name)).size).toBe(monitors.length);
    const display = monitors[0]!;

    for (const [name, fills] of [
      [display.name, true],
      ["NO-SUCH-OUTPUT", false],
    ] as const) {
      await app.useWindow("main");
      await app.invoke("plugin:window|close", { label: "prompter" }).catch(() => {});
      await until("no prompter window", async () => (await prompterWindowIds()).length === 0);
      await withSettings(app, { prompterWindow: true, prompterDisplay: name });
      const [win] = await until(
        "the prompter window",
        async () => {
          const list = await visibleWindows("Prompter");
          return list.length === 1 && list;
        },
        20000,
      );
      if (fills) {
        await until("full screen", async () => {
          const [now] = await visibleWindows("Prompter");
          return now?.width === display.size.width && now.height === display.size.height;
        });
        await app.useWindow("prompter");
        await app.run(`window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));`);
        await until("a window again", async () => (await visibleWindows("Prompter"))[0]?.width === 1100);
      } else {
        expect([win!.width, win!.height]).toEqual([1100, 486]);
      }
    }
  });
});

describe("the set speed, reached from a voice that can't be followed", () => {
  let app: App;

  beforeAll(async () => {
    app = await App.start({ home: homeWithScripts({ "Short.txt": "Alpha beta gamma delta epsilon." }) });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    await withSettings(app, { speechEngine: "whisper" }, { wpm: 260 });
  });
  afterAll(async () => app?.stop());

  it("warns with the engine's reason, then scrolls: the first word after about 300 ms, stopping after the last", async () => {
    await until("the script", () => app.run<boolean>(`${deep} return panel()?.wordCount === 5;`), 20000, 100);
    // Whisper reports itself available (its model downloads on the first start), so the warning
    // comes from a start that finds no model and no source to fetch one from.
    expect((await viewState(app)).alerts).not.toContain("Can't follow your voice.");
    await click(app, "Start listening");
    const warned = await until("the warning", async () => {
      const state = await viewState(app);
      return state.alerts.includes("Can't follow your voice.") && state;
    });
    // No model here and none can be fetched in a test: the start fails with the store's sentence.
    expect(warned.alerts).toContain("Couldn't download the speech model: ");
    expect(warned.alerts).toContain("Scroll at a set speed instead");

    const timing = await app.run<{ first: number; last: number; states: number[] }>(`${deep}
      const start = performance.now();
      button("Scroll at a set speed instead").click();
      const states = [];
      let first = -1;
      while (performance.now() - start < 8000) {
        await new Promise((r) => setTimeout(r, 10));
        const p = panel();
        if (first < 0 && p.readingPosition === 0) first = performance.now() - start;
        if (states.at(-1) !== p.readingPosition) states.push(p.readingPosition);
        if (!p.playing && p.readingPosition === 4) return { first, last: performance.now() - start, states };
      }
      return { first, last: -1, states };`);
    expect(timing.first).toBeGreaterThan(250);
    expect(timing.first).toBeLessThan(3000); // the wait is what counts; a busy page adds to it
    expect(timing.states).toEqual([-1, 0, 1, 2, 3, 4]);
    expect(timing.last).toBeGreaterThan(0);
    const after = await viewState(app);
    expect([after.mode, after.playing, after.status]).toEqual(["timed", false, ""]);
  });
});
