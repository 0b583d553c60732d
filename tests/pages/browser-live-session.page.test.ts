// A broadcast from a browser page in real Chromium against the real service: a canvas with a tone,
// recorded by Chromium's own MediaRecorder as H.264 in 2-s chunks, goes up chunk by chunk as the
// broadcast's pieces and ends at the last, and plays on the watch page from the segments the
// service makes of them; a session stopped before the recorder's first chunk ends its broadcast
// with no piece.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, test } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { launch } from "./browser";
import { plays } from "./watch-fixture";

let browser: Browser;
let cloud: CloudService;
let token = "";
const module = (path: string) => "/@fs" + new URL(`../../web/${path}.ts`, import.meta.url).pathname;

beforeAll(async () => {
  // The service serves the built pages (the watch page); the session's page comes from the
  // development server, another origin, as a site elsewhere calls the service.
  cloud = await CloudService.start({ web: inject("pagesDir"), mail: false, config: { allowedOrigins: [inject("sources")] } });
  token = await cloud.signUp("Ann", "ann@example.com");
  browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
});
afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

/**
 * A signed-in page with the session's modules, a moving canvas with a tone as the stream, and
 * `window.live.begin()`, which starts a session and its recorder from the recorder options this
 * browser offers.
 */
async function streamingPage(): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(
    ([origin, signedIn]) => {
      (window as unknown as { __VELMORA_TEST_CLOUD__: string }).__VELMORA_TEST_CLOUD__ = origin!;
      // A page of another origin than the service's carries a bearer token in this slot.
      sessionStorage.setItem("cloud.impersonation", signedIn!);
    },
    [cloud.origin, token],
  );
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([
      import(${JSON.stringify(module("live/browser-live-session"))}),
      import(${JSON.stringify(module("live/live-session"))}),
      import(${JSON.stringify(module("library/recorder/media-recorder"))}),
    ]).then(([browserLive, live, kit]) => {
      const canvas = document.createElement("canvas");
      canvas.width = 640;
      canvas.height = 360;
      const g = canvas.getContext("2d");
      let n = 0;
      setInterval(() => {
        n++;
        g.fillStyle = "hsl(" + ((n * 7) % 360) + " 70% 45%)";
        g.fillRect(0, 0, 640, 360);
        g.fillStyle = "#fff";
        g.font = "64px sans-serif";
        g.fillText(String(n), 40, 120);
      }, 33);
      const sound = new AudioContext();
      const tone = sound.createOscillator();
      const out = sound.createMediaStreamDestination();
      tone.connect(out);
      tone.start();
      const stream = new MediaStream([...canvas.captureStream(30).getVideoTracks(), ...out.stream.getAudioTracks()]);
      window.live = {
        async begin() {
          const options = browserLive.browserRecorderOptions(await kit.recorderKit(), "720p");
          const session = await browserLive.BrowserLiveSession.start([], options, {
            delayMinutes: 0,
            watch: { chatMode: "off", access: "anyone", rewind: false },
          });
          const recorder = new live.LiveRecorder(stream, session);
          await recorder.start();
          Object.assign(window.live, { options, session, recorder });
          return { options, watchUrl: session.broadcast.cloud.watchUrl };
        },
        async upload() {
          const b = window.live.session.broadcast;
          await new Promise((done) => { const check = () => (b.upload.state === "done" ? done() : setTimeout(check, 100)); check(); });
          await b.refresh();
          return { id: b.id, state: b.cloud.state, lastSeq: b.cloud.lastSeq, askedSeq: b.cloud.askedSeq, input: b.cloud.input };
        },
      };
    })`);
  return page;
}

/** The broadcast's pieces as the service keeps them, one after another: the recorder's stream. */
function keptStream(id: string, lastSeq: number): string {
  const file = join(mkdtempSync(join(tmpdir(), "velmora-browser-live-")), "stream.webm");
  writeFileSync(file, Buffer.concat(Array.from({ length: lastSeq + 1 }, (_, seq) => readFileSync(join(cloud.dataDir, "objects", "broadcasts", id, `${seq}.ts`)))));
  return file;
}

describe("a browser's broadcast", () => {
  test("goes up from Chromium's recorder as H.264 pieces in order, and ends at the last one", async () => {
    const page = await streamingPage();
    const { options } = (await page.evaluate(`window.live.begin()`)) as { options: { mimeType: string; input: string } };
    expect(options.mimeType).toMatch(/codecs=avc1/);
    expect(options.input).toBe("web-h264");
    // Four chunks gone up.
    await page.waitForFunction(`(() => { const s = window.live.session; return s.status.current.state === "live" && s.broadcast.upload.waiting === 0 && s.seconds >= 6; })()`, null, { timeout: 60_000 });
    await page.evaluate(`window.live.recorder.stop().then(() => window.live.session.stop())`);
    const ended = (await page.evaluate(`window.live.upload()`)) as { id: string; state: string; lastSeq: number; askedSeq: number; input: string };
    expect(ended).toMatchObject({ state: "ended", input: "web-h264" });
    expect(ended.lastSeq).toBeGreaterThanOrEqual(3);
    expect(ended.askedSeq).toBe(ended.lastSeq);
    // Put back together, the pieces are the recorder's whole stream: H.264 from the first frame
    // to the last chunk's, with no piece missing or out of place.
    const probe = execFileSync("ffprobe", [
      ...["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height:packet=pts_time"],
      ...["-of", "json", keptStream(ended.id, ended.lastSeq)],
    ]).toString();
    const { streams, packets } = JSON.parse(probe) as { streams: Array<{ codec_name: string; width: number; height: number }>; packets: Array<{ pts_time: string }> };
    expect(streams[0]).toMatchObject({ codec_name: "h264", width: 640, height: 360 });
    expect(Number(packets.at(-1)!.pts_time)).toBeGreaterThan(2 * ended.lastSeq);
    await page.context().close();
  });

  test("reaches the watch page, which plays it", async () => {
    const page = await streamingPage();
    const { watchUrl } = (await page.evaluate(`window.live.begin()`)) as { watchUrl: string };
    await page.waitForFunction(`(() => { const s = window.live.session; return s.status.current.state === "live" && s.broadcast.upload.waiting === 0 && s.seconds >= 6; })()`, null, { timeout: 60_000 });
    const viewer = await (await browser.newContext()).newPage();
    await viewer.goto(watchUrl);
    await plays(viewer);
    await page.evaluate(`window.live.recorder.stop().then(() => window.live.session.stop())`);
    await Promise.all([page.context().close(), viewer.context().close()]);
  });

  test("stopped before the recorder's first chunk, ends its broadcast at -1 with no piece", async () => {
    const page = await streamingPage();
    // The first chunk comes 2 s after the recorder starts; the session stops at once, and the
    // chunk the recorder hands over as it stops comes after the end.
    await page.evaluate(`window.live.begin().then(() => window.live.session.stop()).then(() => window.live.recorder.stop())`);
    expect(await page.evaluate(`window.live.session.status.current.state`)).toBe("ended");
    const ended = (await page.evaluate(`window.live.upload()`)) as { id: string };
    expect(ended).toMatchObject({ lastSeq: -1, askedSeq: null });
    expect(existsSync(join(cloud.dataDir, "objects", "broadcasts", ended.id, "0.ts"))).toBe(false);
    await page.context().close();
  });
});
