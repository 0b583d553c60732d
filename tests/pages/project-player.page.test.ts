// The project player in a real Chromium that allows sound only after a user
// gesture, playing media made here with ffmpeg from a loopback server with
// ranges and CORS: muted start and unlock, a muted player that stays silent, a
// dissolve stepped to a fixed time, and More time on a
// timed question.
import { execFileSync } from "node:child_process";
import { createReadStream, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
let server: Server;
let folder: string;
let origin: string;
const player = "/@fs" + new URL("../../web/editing/player/project-player.ts", import.meta.url).pathname;

function clip(name: string, color: string, tone: number): void {
  execFileSync("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${color}:s=320x180:r=30:d=6`, "-f", "lavfi", "-i", `sine=frequency=${tone}:d=6`],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", "-movflags", "+faststart", "-shortest", join(folder, name)],
  ]);
}

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "velmora-player-"));
  clip("red.mp4", "red", 440);
  clip("blue.mp4", "blue", 660);
  server = createServer((request, response) => {
    const file = join(folder, new URL(request.url ?? "/", "http://x").pathname.slice(1));
    const size = statSync(file, { throwIfNoEntry: false })?.size;
    if (size === undefined) return void response.writeHead(404).end();
    const cors = { "Access-Control-Allow-Origin": "*", "Content-Type": "video/mp4", "Accept-Ranges": "bytes" };
    const range = /bytes=(\d+)-(\d*)/.exec(request.headers.range ?? "");
    if (!range) {
      response.writeHead(200, { ...cors, "Content-Length": size });
      return void createReadStream(file).pipe(response);
    }
    const start = Number(range[1]);
    const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    response.writeHead(206, { ...cors, "Content-Range": `bytes ${start}-${end}/${size}`, "Content-Length": end - start + 1 });
    createReadStream(file, { start, end }).pipe(response);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launch(["--autoplay-policy=document-user-activation-required"]);
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`import(${JSON.stringify(player)})`);
});
afterAll(async () => {
  await browser?.close();
  server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const S = 1_000_000;
const clipScene = (id: string, asset: string, seconds: number, extra: Record<string, unknown> = {}) => ({
  id, type: "scene", name: id, exits: {}, ...extra,
  timeline: { video: [{ id: `v-${id}`, name: "V1", transitions: [], items: [{ id: `c-${id}`, kind: "clip", asset, start: 0, duration: seconds * S, transform: { x: 0, y: 0, width: 1, height: 1, fit: "cover" } }] }], audio: [], markers: [] },
});

function projectOf(nodes: unknown[]) {
  return {
    format: "velmora-project", schema: 1, id: "p", revision: 0, name: "P", updatedAt: "", settings: { width: 320, height: 180, fps: 30, background: "#000000" },
    assets: [
      { id: "red", kind: "video", name: "red.mp4", hasAudio: true, duration: 6 * S },
      { id: "blue", kind: "video", name: "blue.mp4", hasAudio: true, duration: 6 * S },
    ],
    captions: [], flow: { start: (nodes[0] as { id: string }).id, nodes, variables: [], viewer: { seek: "free", chapters: true } },
    output: { mode: "dynamic", route: {} }, bakes: [], soundtracks: [],
  };
}

/** Mounts a fresh player 640 × 360 at the page's top left, with a button that unlocks it. */
async function mount(props: Record<string, unknown>): Promise<void> {
  await page.evaluate(
    ([props, origin]) => {
      document.querySelector("#under-test")?.remove();
      const holder = document.createElement("div");
      holder.id = "under-test";
      Object.assign(holder.style, { position: "fixed", left: "0", top: "0", width: "640px", height: "360px", zIndex: "99999" });
      const el = document.createElement("velmora-project-player") as unknown as HTMLElement & Record<string, unknown>;
      Object.assign(el.style, { width: "640px", height: "360px" });
      Object.assign(el, props, { urlOf: (asset: string) => `${origin}/${asset}.mp4` });
      const button = document.createElement("button");
      button.id = "unlock";
      button.textContent = "Sound on";
      Object.assign(button.style, { position: "fixed", left: "700px", top: "10px" });
      button.onclick = () => (el as unknown as { unlock(): void }).unlock();
      holder.append(el, button);
      document.body.append(holder);
      (window as unknown as { player: unknown }).player = el;
    },
    [props, origin] as const,
  );
}

describe("the project player in Chromium", () => {
  it("starts muted when the page may not play sound, reports it, and plays sound after a click unless muted", async () => {
    // A page of its own that nothing has activated: the test only listens to it until it clicks
    // (a script the test evaluates in the page counts as a user's gesture).
    const quiet = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const states: { blocked: boolean; playing: boolean; muted: boolean }[] = [];
    quiet.on("console", (message) => {
      const text = message.text();
      if (text.startsWith("PLAYER ")) states.push(JSON.parse(text.slice(7)));
    });
    const show = { visits: [{ kind: "scene", key: "0", node: "a", start: 0, duration: 6 * S }], runs: [], duration: 6 * S };
    // A string, so the test runner leaves the page's import alone.
    const data = JSON.stringify({ module: player, project: projectOf([clipScene("a", "red", 6)]), show, origin });
    await quiet.addInitScript({
      content: `addEventListener("DOMContentLoaded", () => {
        const { module, project, show, origin } = ${data};
        import(module).then(() => {
          const el = document.createElement("velmora-project-player");
          Object.assign(el.style, { position: "fixed", left: "0", top: "0", width: "640px", height: "360px", zIndex: "99999" });
          Object.assign(el, { project, show, urlOf: (asset) => origin + "/" + asset + ".mp4" });
          const button = document.createElement("button");
          button.id = "unlock";
          button.textContent = "Sound on";
          Object.assign(button.style, { position: "fixed", left: "700px", top: "10px", zIndex: "99999" });
          button.onclick = () => el.unlock();
          document.body.append(el, button);
          window.player = el;
          setTimeout(() => el.play(), 200);
          setInterval(() => {
            const v = el.shadowRoot && el.shadowRoot.querySelector("video");
            console.log("PLAYER " + JSON.stringify({ blocked: el.soundBlocked, playing: !!v && !v.paused && v.currentTime > 0.3, muted: !!v && v.muted }));
          }, 200);
        });
      });`,
    });
    await quiet.goto(`${inject("sources")}/index.html`);
    const until = async (test: (s: (typeof states)[number]) => boolean) => {
      for (let i = 0; i < 300 && !states.some(test); i++) await new Promise((r) => setTimeout(r, 200));
      return states.find(test);
    };
    expect(await until((s) => s.blocked && s.playing), JSON.stringify(states.slice(-3))).toEqual({ blocked: true, playing: true, muted: true });

    states.length = 0;
    await quiet.click("#unlock");
    expect(await until((s) => !s.blocked && s.playing && !s.muted)).toEqual({ blocked: false, playing: true, muted: false });

    await quiet.evaluate(() => ((window as unknown as { player: { muted: boolean } }).player.muted = true));
    await quiet.click("#unlock");
    // Counted in the page's own reports (one each 200 ms of its time), not in this side's clock,
    // which a busy machine stretches away from the page's: three to let the click settle, then
    // three more that must all be muted.
    const reports = async (count: number) => {
      for (let i = 0; i < 300 && states.length < count; i++) await new Promise((r) => setTimeout(r, 100));
      expect(states.length).toBeGreaterThanOrEqual(count);
    };
    states.length = 0;
    await reports(3);
    states.length = 0;
    await reports(3);
    expect(states.every((s) => s.muted)).toBe(true);
    await quiet.close();
  });

  it("shows both scenes of a dissolve stepped to its middle, the lower whole and the upper at half", async () => {
    const show = {
      visits: [
        { kind: "scene", key: "0", node: "a", start: 0, duration: 4 * S },
        { kind: "scene", key: "1", node: "b", start: 3 * S, duration: 3 * S, overlapIn: { kind: "dissolve", duration: S } },
      ],
      runs: [],
      duration: 6 * S,
    };
    await mount({ project: projectOf([clipScene("a", "red", 4), clipScene("b", "blue", 3)]), show, time: 3.5 * S });
    await page.waitForFunction(() => {
      const el = (window as unknown as { player: HTMLElement }).player;
      const vs = Array.from(el.shadowRoot!.querySelectorAll("video")).filter((v) => v.src);
      return vs.length === 2 && vs.every((v) => v.readyState >= 2 && !v.seeking);
    }, undefined, { timeout: 60_000 });
    // What shows: both scenes fill the player, the lower whole, the upper at half, each on a frame of its own colour.
    const seen = await page.evaluate(() => {
      const el = (window as unknown as { player: HTMLElement }).player;
      return Array.from(el.shadowRoot!.querySelectorAll("video"), (v) => {
        const canvas = new OffscreenCanvas(8, 8);
        const ctx = canvas.getContext("2d")!;
        ctx.drawImage(v, 0, 0, 8, 8);
        const box = v.getBoundingClientRect();
        return { size: [box.width, box.height], opacity: getComputedStyle(v.parentElement!.parentElement!).opacity, colour: Array.from(ctx.getImageData(4, 4, 1, 1).data.slice(0, 3)).map((c) => (c > 128 ? 1 : 0)) };
      });
    });
    expect(seen).toEqual([
      { size: [640, 360], opacity: "1", colour: [1, 0, 0] },
      { size: [640, 360], opacity: "0.5", colour: [0, 0, 1] },
    ]);
  });

  it("gives a 30 s question another 30 s when More time is pressed", async () => {
    const question = { id: "q", type: "interaction", exits: {}, timeLimit: 30 * S, interaction: { kind: "prompt", text: "Ready?" } };
    const a = clipScene("a", "red", 1, { exits: { next: "q" } });
    question.exits = { answered: "b", timeout: "b" } as never;
    await mount({ project: projectOf([a, question, clipScene("b", "blue", 2)]), live: true, timeLimits: true });
    await page.evaluate(() => (window as unknown as { player: { play(): void } }).player.play());
    const left = () =>
      page.evaluate(() => {
        const card = (window as unknown as { player: HTMLElement }).player.shadowRoot!.querySelector("velmora-question-card");
        const text = card?.shadowRoot?.textContent ?? "";
        const seconds = /(\d+) s left/.exec(text)?.[1];
        return seconds === undefined ? undefined : Number(seconds);
      });
    await page.waitForFunction(() => !!(window as unknown as { player: HTMLElement }).player.shadowRoot!.querySelector("velmora-question-card"), undefined, { timeout: 60_000 });
    const before = await left();
    expect(before).toBeGreaterThanOrEqual(25);
    expect(before).toBeLessThanOrEqual(30);
    const card = page.locator("velmora-project-player velmora-question-card");
    await card.getByRole("button", { name: "More time" }).click();
    await page.waitForTimeout(300);
    const after = (await left())!;
    expect(after).toBeGreaterThanOrEqual(before! + 28);
    expect(after).toBeLessThanOrEqual(60);
    expect(await card.getByText("Ready?").isVisible()).toBe(true);
  });
});
