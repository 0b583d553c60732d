// Sharing a library video from the real program to the real cloud service: the
// file, its 360p web copy (made by the bundled FFmpeg), captions, chapters and
// the manifest land in the service's storage, and a failed or stopped share
// leaves nothing there. The page runs the sharing code bundled with the test
// service's address, as a build pointed at that service would. Once limited to
// one website, the link plays only in a frame on that site.
import { spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, until, velmoraBin } from "./driver";
import { pageBundle } from "./page-bundle";
import { launch } from "../pages/browser";
import { SessionBus } from "./shell-keyring";

let cloud: CloudService;
let app: App;
let bus: SessionBus;
let script: string;
const media = "Recordings/Video/Talk #1.mp4";
/** The link the first test made, watched by the viewer test. */
let shared: { url: string; token: string } | undefined;
const libraryFolder = () => join(app.home, "data/com.nordquill.velmora/library");
const objectsFolder = () => join(cloud.dataDir, "objects");

/** Every file under the service's object storage. */
function storedFiles(folder = objectsFolder()): string[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? storedFiles(join(folder, entry.name)) : [join(folder, entry.name)],
  );
}

/** A website on loopback over HTTPS (a link's sites are https origins) whose page frames `address`. */
async function framingSite(keys: { key: Buffer; cert: Buffer }, address: string): Promise<{ origin: string; server: Server }> {
  const server = createServer(keys, (_request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(`<!doctype html><title>A school's page</title><iframe src="${address}" width="640" height="360" allow="fullscreen" allowfullscreen></iframe>`);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return { origin: `https://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}

function inPage<T>(body: string, ...args: unknown[]): Promise<T> {
  return app.run<T>(`if (!window.share) { ${script} }\nconst s = window.share;\n${body}`, ...args);
}

/** Starts a share in the page; `settled` reads its outcome once it has one. */
type Outcome = { done: boolean; link?: { url: string; token: string }; code?: string; message?: string };

async function startShare(options: Record<string, unknown>, stopWhenWorkFileAppears = false): Promise<Outcome> {
  await inPage(
    `window.shareRun = { done: false };
     const controller = new AbortController();
     window.shareStop = () => controller.abort();
     s.shareFile({ ...args[0], signal: controller.signal }).then(
       (link) => Object.assign(window.shareRun, { done: true, link: { url: link.url, token: link.token } }),
       (error) => Object.assign(window.shareRun, { done: true, code: error.code, message: error.message }));`,
    options,
  );
  if (stopWhenWorkFileAppears) {
    const exports = join(libraryFolder(), "Exports");
    await until("a web copy being made", async () => existsSync(exports) && readdirSync(exports).some((name) => name.startsWith(".share-")), 120_000);
    await inPage("window.shareStop();");
  }
  return until("the share to end", () => inPage<Outcome>("return window.shareRun;").then((run) => run.done && run), 300_000, 250);
}

beforeAll(async () => {
  cloud = await CloudService.start({ mail: false });
  script = await pageBundle("share-entry.ts", "share", { VITE_VELMORA_CLOUD: cloud.origin });
  // The sign-in goes to a keyring that answers, as on a desktop.
  bus = await SessionBus.start(true);
  app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);

  const file = join(libraryFolder(), media);
  mkdirSync(dirname(file), { recursive: true });
  const made = spawnSync(join(dirname(velmoraBin), "velmora-ffmpeg"), [
    "-hide_banner", "-v", "error", "-y",
    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440",
    "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
    file,
  ]);
  expect(made.status, made.stderr?.toString()).toBe(0);
  writeFileSync(file + ".captions.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nWelcome to the talk\n");
  writeFileSync(file + ".transcript.json", JSON.stringify({ language: "en", segments: [{ start: 1, end: 3, text: "Welcome to the talk" }] }));
  writeFileSync(file + ".chapters.json", JSON.stringify({ title: "Talk", duration: 10e6, chapters: [{ at: 0, title: "Opening" }, { at: 4_500_000, title: "Details" }] }));

  // A new account agrees to the acceptable-use policy before its first upload, as the share dialog asks.
  await inPage(
    `await s.accountStore.signUp({ name: "Sharer", email: args[0], password: "correct horse battery" });
     await s.accountStore.agreeToPolicy();`,
    `share.${Date.now()}@example.com`,
  );
}, 300_000);
afterAll(async () => {
  await app?.stop();
  bus?.stop();
  await cloud?.stop();
});

describe("sharing a library video by link", () => {
  it("stores one 360p copy at 640 × 360 near 484 kb/s, the captions and the manifest, and keeps the link beside the file", async () => {
    const before = new Set(storedFiles());
    const outcome = await startShare({ path: media, title: "Talk", captionsOn: true });
    expect(outcome.code, outcome.message).toBeUndefined();
    expect(outcome.link!.url).toContain(`/s/${outcome.link!.token}`);
    shared = outcome.link!;

    const added = storedFiles().filter((file) => !before.has(file));
    const manifestFile = added.find((file) => {
      try {
        return (JSON.parse(readFileSync(file, "utf8")) as { kind?: string }).kind === "video";
      } catch {
        return false;
      }
    });
    const manifest = JSON.parse(readFileSync(manifestFile!, "utf8")) as Record<string, any>;
    expect(Object.keys(manifest)).toEqual(["version", "kind", "title", "media", "video", "renditions", "captions", "chapters"]);
    expect(manifest).toMatchObject({
      version: 1,
      title: "Talk",
      video: { contentType: "video/mp4", width: 1280, height: 720 },
      renditions: [{ contentType: "video/mp4", width: 640, height: 360 }],
      captions: { language: "en" },
      chapters: [
        { at: 0, title: "Opening" },
        { at: 4.5, title: "Details" },
      ],
    });
    expect(manifest["captions"].startOff).toBeUndefined();
    expect(manifest["media"]).toHaveLength(3);
    expect(manifest["video"].key).toMatch(/shared\/[0-9a-f-]{36}\/Talk_1\.mp4$/);

    // The stored copy, as the viewer will get it.
    const copy = added.find((file) => statSync(file).size === manifest["renditions"][0].size);
    const probe = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,bit_rate", "-of", "json", copy!]).toString(),
    ) as { streams: { width: number; height: number; bit_rate: string }[] };
    expect([probe.streams[0]!.width, probe.streams[0]!.height]).toEqual([640, 360]);
    const kbps = Number(probe.streams[0]!.bit_rate) / 1000;
    expect(kbps).toBeGreaterThan(484 * 0.75);
    expect(kbps).toBeLessThan(484 * 1.25);

    expect(JSON.parse(readFileSync(join(libraryFolder(), media + ".link.json"), "utf8"))).toEqual(outcome.link);
    expect(await inPage("return await s.linkSideFile(args[0]);", media)).toEqual(outcome.link);
    expect(existsSync(join(libraryFolder(), "Exports"))).toBe(false);
  });

  it("plays on the service's viewer page with captions on, and seeks by transcript, chapter and quality", async () => {
    expect(shared, "the share above made no link").toBeDefined();
    const browser = await launch(["--autoplay-policy=no-user-gesture-required", "--force-effective-connection-type=4G"]);
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
      await page.goto(`${cloud.origin}/s/${shared!.token}`);
      const player = page.locator("velmora-share-viewer-page velmora-viewer-player");
      await player.locator("video").waitFor({ timeout: 120_000 });
      const state = () =>
        page.evaluate(() => {
          const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
          const video = host.shadowRoot!.querySelector("video")!;
          return { time: video.currentTime, paused: video.paused, src: video.currentSrc, captions: video.textTracks[0]?.mode ?? null };
        });
      await page.evaluate(() => {
        const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
        void host.shadowRoot!.querySelector("video")!.play();
      });
      await expect.poll(async () => (await state()).time, { timeout: 120_000 }).toBeGreaterThan(1.2);
      expect(await page.title()).toBe("Talk");
      expect((await state()).captions).toBe("showing");

      await player.locator(".chapters button", { hasText: "Details" }).click();
      await expect.poll(async () => (await state()).time, { timeout: 60_000 }).toBeGreaterThanOrEqual(4.5);
      await player.locator(".transcript button", { hasText: "Welcome to the talk" }).click();
      await expect.poll(async () => (await state()).time, { timeout: 60_000 }).toBeLessThan(4);

      // Switching to the 360p copy keeps the place.
      await page.evaluate(() => {
        const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
        host.shadowRoot!.querySelector("video")!.pause();
      });
      const before = await state();
      await player.locator("select.quality").selectOption("360");
      await expect.poll(async () => (await state()).src, { timeout: 60_000 }).toContain("360p.mp4");
      await expect.poll(async () => Math.abs((await state()).time - before.time), { timeout: 60_000 }).toBeLessThanOrEqual(0.25);
    } finally {
      await browser.close();
    }
  });

  it("limited to one website, plays only in a frame there: moved to /e/, refused elsewhere, a note at top level", async () => {
    expect(shared, "the share above made no link").toBeDefined();
    const token = shared!.token;
    const folder = mkdtempSync(join(tmpdir(), "velmora-embed-"));
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
      "-keyout", join(folder, "key.pem"), "-out", join(folder, "cert.pem"),
    ], { stdio: "ignore" });
    const keys = { key: readFileSync(join(folder, "key.pem")), cert: readFileSync(join(folder, "cert.pem")) };
    // As the embed code of the share dialog writes it.
    const framed = `${cloud.origin}/s/${token}?embed=1`;
    const listed = await framingSite(keys, framed);
    const other = await framingSite(keys, framed);
    // The test sites' own certificate isn't one the browser knows.
    const browser = await launch(["--autoplay-policy=no-user-gesture-required", "--force-effective-connection-type=4G", "--ignore-certificate-errors"]);
    try {
      const sited = await inPage<{ embedSites: string[]; embedOnly: boolean }>(
        `return await s.cloudRequest("PUT", "/v1/links/" + args[0] + "/sites", { sites: [args[1]] });`,
        token,
        listed.origin.replace("https://", ""),
      );
      expect(sited).toMatchObject({ embedSites: [listed.origin], embedOnly: true });

      const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
      for (const path of [`/s/${token}`, `/e/${token}`]) {
        await page.goto(cloud.origin + path);
        await page.getByText("This only plays on the websites its owner chose.").waitFor({ timeout: 120_000 });
        expect(await page.locator("velmora-viewer-player").count()).toBe(0);
      }

      await page.goto(listed.origin);
      const frame = () => page.frames().find((f) => f !== page.mainFrame());
      await expect.poll(() => frame()?.url(), { timeout: 120_000 }).toBe(`${cloud.origin}/e/${token}?embed=1`);
      const video = frame()!.locator("velmora-share-viewer-page velmora-viewer-player video");
      await video.waitFor({ timeout: 120_000 });
      await video.evaluate((el: HTMLVideoElement) => void el.play());
      await expect.poll(() => video.evaluate((el: HTMLVideoElement) => el.currentTime), { timeout: 120_000 }).toBeGreaterThan(1);
      await frame()!.getByText("Made with Velmora").waitFor();
      // The owner's statistics name the site it played on, though the frame moved itself from /s/.
      const views = () => {
        const rows = execFileSync("sqlite3", ["-json", "-cmd", ".timeout 10000", join(cloud.dataDir, "cloud.sqlite3"),
          `SELECT source, site FROM link_views WHERE token = '${token}' AND source = 'embed'`], { encoding: "utf8" });
        return rows.trim() ? (JSON.parse(rows) as { source: string; site: string | null }[]) : [];
      };
      await expect.poll(views, { timeout: 60_000 }).toEqual([{ source: "embed", site: listed.origin }]);

      // A site the owner didn't list: the service's page policy makes the browser refuse the frame.
      const refused: string[] = [];
      page.on("console", (message) => {
        if (message.text().includes("frame-ancestors")) refused.push(message.text());
      });
      await page.goto(other.origin);
      await expect.poll(() => refused.length, { timeout: 60_000 }).toBeGreaterThan(0);
      expect(refused[0]).toContain(listed.origin);
      expect(frame()?.url()).not.toContain(cloud.origin);
    } finally {
      await browser.close();
      listed.server.close();
      other.server.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("stopped while the web copy is made, leaves no object on the service and no work file", async () => {
    const before = storedFiles().sort();
    const outcome = await startShare({ path: media, title: "Stopped" }, true);
    expect(outcome.code).toBe("cancelled");
    await until("the stored objects to go", async () => JSON.stringify(storedFiles().sort()) === JSON.stringify(before), 30_000);
    expect(existsSync(join(libraryFolder(), "Exports"))).toBe(false);
  });
});
