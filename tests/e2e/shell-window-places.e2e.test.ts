// Window places in the real program under a window manager: where main was, how large and whether
// maximized survive a restart; a stored place off every display is not used.
import { afterEach, describe, expect, it } from "vitest";
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { App, output, until } from "./driver";

let app: App | undefined;
afterEach(async () => {
  await app?.stop();
  app = undefined;
});

type Size = { width: number; height: number };
type Point = { x: number; y: number };
const placesFile = (home: string) => join(home, "config", "com.nordquill.velmora", "window-places.json");

async function started(home?: string): Promise<App> {
  if (home) rmSync(join(home, "exit-status"), { force: true });
  app = await App.start({ home });
  const a = app;
  await until("main", () => a.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  await a.useWindow("main");
  return a;
}

const size = (a: App) => a.invoke<Size>("plugin:window|inner_size", { label: "main" });
const position = (a: App) => a.invoke<Point>("plugin:window|outer_position", { label: "main" });
const sized = async (a: App, width: number, height: number) => {
  const s = await size(a);
  return s.width === width && s.height === height;
};
const placed = async (a: App, x: number, y: number) => {
  const p = await position(a);
  return p.x === x && p.y === y;
};
const maximized = (a: App) => a.invoke<boolean>("plugin:window|is_maximized", { label: "main" });

// Main's X window, found by a title no other window has.
async function mainWindowId(a: App): Promise<string> {
  const title = `places-${Date.now()}`;
  await a.invoke("plugin:window|set_title", { label: "main", title });
  return until("main's X window", async () => (await output("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => "")).trim().split("\n")[0] || undefined);
}

// Closes main as its close button would, and waits for the program to end.
async function closed(a: App): Promise<void> {
  await a.invoke("plugin:window|close", { label: "main" }).catch(() => null);
  expect(await until("the program to end", async () => a.exitStatus(), 10000)).toBe(0);
  await a.stop();
}

describe("window places", () => {
  it("main comes back where it was, as large, and maximized", async () => {
    let a = await started();
    const home = a.home;
    const id = await mainWindowId(a);
    await output("xdotool", ["windowsize", id, "900", "650"]);
    await output("xdotool", ["windowmove", id, "150", "120"]);
    await until("the new size", () => sized(a, 900, 650));
    await until("the new place", () => placed(a, 150, 120));
    await closed(a);

    const text = readFileSync(placesFile(home), "utf8");
    expect(text).toBe(`{\n  "main": {\n    "width": 900,\n    "height": 650,\n    "x": 150,\n    "y": 120\n  }\n}`);
    expect(existsSync(placesFile(home) + ".tmp")).toBe(false);

    a = await started(home);
    expect(await size(a)).toEqual({ width: 900, height: 650 });
    expect(await position(a)).toEqual({ x: 150, y: 120 });
    await a.invoke("plugin:window|internal_toggle_maximize", { label: "main" });
    await until("main maximized", () => maximized(a));
    await closed(a);
    expect(JSON.parse(readFileSync(placesFile(home), "utf8"))).toEqual({ main: { width: 900, height: 650, x: 150, y: 120, maximized: true } });

    a = await started(home);
    await until("main maximized again", () => maximized(a), 5000);
    // Its normal place is still the remembered one.
    await a.invoke("plugin:window|internal_toggle_maximize", { label: "main" });
    await until("main back to normal", async () => !(await maximized(a)));
    await until("the remembered size", () => sized(a, 900, 650), 5000);
    expect(await position(a)).toEqual({ x: 150, y: 120 });
  });

  it("a place off every display is not used, and an invalid file is ignored", async () => {
    let a = await started();
    const home = a.home;
    await a.stop();
    mkdirSync(join(home, "config", "com.nordquill.velmora"), { recursive: true });
    writeFileSync(placesFile(home), JSON.stringify({ main: { width: 900, height: 650, x: 5000, y: 5000 } }));

    a = await started(home);
    expect(await size(a)).toEqual({ width: 900, height: 650 });
    const at = await position(a);
    expect(at.x).toBeLessThan(1920 - 80);
    expect(at.y).toBeLessThan(1080 - 20);
    await a.stop();

    // One value of the wrong type: nothing of the file is used.
    writeFileSync(placesFile(home), JSON.stringify({ main: { width: 900, height: 650, x: "10", y: 10 } }));
    a = await started(home);
    expect(await size(a)).toEqual({ width: 1280, height: 800 });
  });

  it("the full-screen prompter is neither put in place nor remembered; an ordinary one is", async () => {
    let a = await started();
    const home = a.home;
    await a.stop();
    mkdirSync(join(home, "config", "com.nordquill.velmora"), { recursive: true });
    writeFileSync(placesFile(home), JSON.stringify({ prompter: { width: 700, height: 500, x: 200, y: 150 } }));

    a = await started(home);
    const open = async (url: string) => {
      await a.invoke("plugin:webview|create_webview_window", { options: { label: "prompter", url, title: "Prompter", width: 640, height: 480 } });
      await until("the prompter", () => a.invoke<boolean>("plugin:window|is_visible", { label: "prompter" }));
    };
    const prompterSize = () => a.invoke<Size>("plugin:window|inner_size", { label: "prompter" });
    const closePrompter = async () => {
      await a.invoke("plugin:window|close", { label: "prompter" });
      await until("the prompter to close", () => a.invoke("plugin:window|is_visible", { label: "prompter" }).then(() => false, () => true));
    };

    await open("index.html?fullscreen=1");
    expect(await prompterSize()).toEqual({ width: 640, height: 480 });
    await closePrompter();
    expect(JSON.parse(readFileSync(placesFile(home), "utf8"))).toEqual({ prompter: { width: 700, height: 500, x: 200, y: 150 } });

    await open("index.html");
    await until("the prompter's remembered size", async () => {
      const s = await prompterSize();
      return s.width === 700 && s.height === 500;
    }, 5000);
    expect(await a.invoke<Point>("plugin:window|outer_position", { label: "prompter" })).toEqual({ x: 200, y: 150 });
  });
});
