// A joined camera's picture device to device, in real Chromium pages with the fake camera: a host
// session and a guest camera meet in a room of the real service, which names a STUN server on
// loopback. The host gets a connected stream whose recording plays; without WebRTC on the guest,
// nothing is offered and the guest says it can't send.
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, inject, test } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { StunServer } from "../servers/stun-server";
import { launch } from "./browser";

let browser: Browser;
let cloud: CloudService;
let stun: StunServer;
let token = "";
const module = (path: string) => "/@fs" + new URL(`../../web/recording/${path}.ts`, import.meta.url).pathname;

async function call(path: string, auth = true): Promise<Record<string, unknown>> {
  const answer = await fetch(`${cloud.origin}${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", ...(auth && token ? { Authorization: `Bearer ${token}` } : {}) },
    body: "{}",
  });
  if (!answer.ok) throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
  return (await answer.json()) as Record<string, unknown>;
}

beforeAll(async () => {
  stun = await StunServer.start();
  // The service serves the pages built for this run, so the join page is the one a phone opens.
  // Pages served from the development server call it too, as a host elsewhere would.
  cloud = await CloudService.start({
    web: inject("pagesDir"),
    config: { relay: { iceServers: [{ urls: [stun.url] }] }, allowedOrigins: [inject("sources")] },
  });
  token = await cloud.signUp("Host", "host@example.com");
  browser = await launch([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--autoplay-policy=no-user-gesture-required",
    // Loopback candidates are given as they are, not hidden behind mDNS names.
    "--disable-features=WebRtcHideLocalIpsWithMdns",
  ]);
});
afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
  await stun?.stop();
});

async function modulePage(): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([
      import(${JSON.stringify(module("relay/relay-session"))}),
      import(${JSON.stringify(module("relay/guest-session"))}),
      import(${JSON.stringify(module("relay/connection-log"))}),
      import(${JSON.stringify(module("relay/host"))}),
      import(${JSON.stringify(module("../library/recorder/media-recorder"))}),
      import(${JSON.stringify(module("relay/take-recorder"))}),
    ]).then(([h, g, l, host, kit, take]) => {
      window.relay = { ...h, ...g, ...l, ...take, joinedOffer: host.joinedOffer, recorderKit: kit.recorderKit };
    })`);
  return page;
}

/** A host page with a running session in a new room; answers the page and the room. */
async function hostPage(): Promise<{ page: Page; room: string; ice: Record<string, unknown> }> {
  return hostPageWith("");
}

/** A host page whose session also takes pictures through the cloud. */
async function relayingHostPage(): Promise<{ page: Page; room: string; ice: Record<string, unknown> }> {
  return hostPageWith("window.relays = true;");
}

/** `setup` runs in the host page before the session is made. */
async function hostPageWith(setup: string): Promise<{ page: Page; room: string; ice: Record<string, unknown> }> {
  const opened = await call("/v1/relay");
  const room = String(opened["room"]);
  const ice = await call(`/v1/relay/${room}/ice`, false);
  const page = await modulePage();
  await page.evaluate(
    `(async (opened, ice) => {
      const { RelaySession, ConnectionLog } = window.relay;
      window.skew = 0;
      window.relays = false;
      ${setup}
      window.host = new RelaySession({
        now: () => Date.now() + window.skew,
        log: new ConnectionLog(),
        openRoom: async () => opened,
        joinBase: "http://unused.invalid",
        relays: window.relays,
        makePeer: (servers) => new RTCPeerConnection({ iceServers: servers }),
        ice: async () => ice,
        // The camera's own take, kept in the page.
        takes: {
          open: async (path, type) => {
            window.sink = { path, type, parts: [], state: "open" };
            return {
              write: async (bytes) => void window.sink.parts.push(bytes),
              finish: async () => ((window.sink.state = "finished"), path.replace(".webm", " (camera).webm")),
              abort: async () => void (window.sink.state = "aborted"),
            };
          },
        },
      });
      await window.host.start();
    })(${JSON.stringify(opened)}, ${JSON.stringify(ice)})`,
  );
  await page.waitForFunction(`window.host.view.connection === "open"`, null, { timeout: 15_000 });
  return { page, room, ice };
}

async function guestCamera(room: string, ice: Record<string, unknown>, withWebRtc: boolean): Promise<Page> {
  const page = await modulePage();
  const socket = new URL(cloud.origin);
  socket.protocol = "ws:";
  await page.evaluate(
    `(async (url, room, ice, withWebRtc) => {
      const { GuestSession, ConnectionLog, TakeRecorder, recorderKit } = window.relay;
      const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 360 }, audio: true });
      window.tracks = [stream.getVideoTracks()[0], stream.getAudioTracks()[0]];
      const log = new ConnectionLog();
      window.log = log;
      window.guest = new GuestSession({
        room, id: "camera-1", kind: "phone", url, log,
        ice: async () => ice,
        makePeer: withWebRtc ? (servers) => new RTCPeerConnection({ iceServers: servers }) : undefined,
        takes: new TakeRecorder(() => recorderKit(), log),
        kit: () => recorderKit(),
      });
      window.guest.join();
      window.guest.setRole("camera");
      window.guest.sendCamera(...window.tracks);
    })(${JSON.stringify(`${socket.origin}/v1/relay/${room}`)}, ${JSON.stringify(room)}, ${JSON.stringify(ice)}, ${withWebRtc})`,
  );
  return page;
}

/** Waits for `condition` in the host's page; a wait that times out shows both sides' connection notes. */
async function hostUntil(host: Page, guest: Page, condition: string, timeout: number): Promise<void> {
  await until(host, host, guest, condition, timeout);
}

/** Waits in `waiting` for `condition`; a wait that runs out prints both sides' cameras and logs. */
async function until(waiting: Page, host: Page, guest: Page, condition: string, timeout: number): Promise<void> {
  try {
    await waiting.waitForFunction(condition, null, { timeout, polling: 250 });
  } catch (error) {
    const notes = async (page: Page, log: string) => ((await page.evaluate(`${log}.lines`).catch(() => ["(unreadable)"])) as string[]).join("\n  ");
    const cameras = await host
      .evaluate(`JSON.stringify(window.host.view.cameras.map((c) => ({ id: c.id, state: c.state, relayed: c.relayed, tracks: c.stream.getTracks().map((t) => t.kind + " " + t.readyState) })))`)
      .catch(() => "(unreadable)");
    const phone = await guest
      .evaluate(`JSON.stringify({ via: window.guest.view.via, live: window.guest.live, sender: window.guest.view.sender })`)
      .catch(() => "(unreadable)");
    throw new Error(`${(error as Error).message}\ncameras: ${String(cameras)}\nphone: ${String(phone)}\nhost:\n  ${await notes(host, "window.host.log")}\nguest:\n  ${await notes(guest, "window.log")}`);
  }
}

interface Probed {
  codec_type: string;
  width?: number;
  height?: number;
  nb_read_frames?: string;
}

function probe(bytes: number[]): Probed[] {
  const file = join(mkdtempSync(join(tmpdir(), "velmora-relay-")), "joined.webm");
  writeFileSync(file, Buffer.from(bytes));
  const run = spawnSync("ffprobe", ["-v", "error", "-count_frames", "-show_entries", "stream=codec_type,width,height,nb_read_frames", "-of", "json", file], { encoding: "utf8" });
  const streams = (JSON.parse(run.stdout || "{}") as { streams?: Probed[] }).streams;
  if (!streams) throw new Error(`ffprobe read nothing of ${bytes.length} bytes: ${run.stderr}`);
  return streams;
}

test("a phone's camera reaches the host device to device, with its microphone, and records", async () => {
  const { page: host, room, ice } = await hostPage();
  // A camera that doesn't record its own take: the recording is the live picture alone.
  expect((ice["iceServers"] as { urls: string[] }[])[0]!.urls).toEqual([stun.url]);
  const guest = await guestCamera(room, ice, true);

  await host.waitForFunction(`window.host.view.cameras.some((c) => c.state === "connected" && c.stream.getVideoTracks().length > 0)`, null, { timeout: 30_000 });
  const offer = await host.evaluate(`(() => {
    const o = window.relay.joinedOffer(window.host.view.cameras, window.host.view.peers);
    return o && { id: o.id, kind: o.kind, microphone: o.microphone, cameras: window.host.state.cameras };
  })()`);
  expect(offer).toEqual({ id: "camera-1", kind: "phone", microphone: true, cameras: true });
  // The host's state tells the guest its picture arrives, and the guest shows it is sending.
  await guest.waitForFunction(`window.guest.live && window.guest.view.sender === "connected" && window.guest.view.via === "rtc"`, null, { timeout: 15_000 });

  // What arrives is a moving picture with sound: two seconds of it recorded make a playable file.
  const bytes = (await host.evaluate(`(async () => {
    const stream = window.host.view.cameras[0].stream;
    // The recorder the host's recorders use.
    const recorder = (await window.relay.recorderKit()).create(stream, { mimeType: "video/webm;codecs=vp8,opus", videoBitsPerSecond: 1e6 });
    const chunks = [];
    recorder.addEventListener("dataavailable", (e) => chunks.push(e.data));
    const stopped = new Promise((done) => recorder.addEventListener("stop", done));
    recorder.start(500);
    await new Promise((r) => setTimeout(r, 2500));
    recorder.stop();
    await stopped;
    return Array.from(new Uint8Array(await new Blob(chunks).arrayBuffer()));
  })()`)) as number[];
  const streams = probe(bytes);
  const video = streams.find((s) => s.codec_type === "video")!;
  expect([video.width, video.height]).toEqual([640, 360]);
  expect(Number(video.nb_read_frames)).toBeGreaterThan(10);
  expect(streams.some((s) => s.codec_type === "audio")).toBe(true);

  // Leaving the camera role takes its picture off the host.
  await guest.evaluate(`window.guest.setRole("remote")`);
  await host.waitForFunction(`window.host.view.cameras.length === 0`, null, { timeout: 15_000 });
  await host.evaluate(`window.host.end()`);
  await guest.waitForFunction(`window.guest.view.ended`, null, { timeout: 15_000 });
  await Promise.all([host.context().close(), guest.context().close()]);
});

test("a guest without WebRTC offers nothing to a host that takes no cloud pictures, and says so", async () => {
  const { page: host, room, ice } = await hostPage();
  const guest = await guestCamera(room, ice, false);
  await guest.waitForFunction(`window.guest.view.cantSend === true`, null, { timeout: 15_000 });
  expect(await guest.evaluate(`window.guest.view.via`)).toBe(null);
  await host.waitForFunction(`window.host.state.peers.some((p) => p.role === "camera" && p.live === false)`, null, { timeout: 15_000 });
  expect(await host.evaluate(`window.host.view.cameras.length`)).toBe(0);
  await host.evaluate(`window.host.end()`);
  await Promise.all([host.context().close(), guest.context().close()]);
});

test("a camera's own take replaces the host's recording, resuming from the bytes already got after its connection is made again", async () => {
  const { page: host, room, ice } = await hostPage();
  const guest = await guestCamera(room, ice, true);
  await host.waitForFunction(`window.host.view.cameras.some((c) => c.state === "connected") && window.host.view.peers.some((p) => p.takes && p.mic)`, null, {
    timeout: 30_000,
  });
  await guest.evaluate(`Object.assign(window.relay.takeTimings, { bitsPerSecond: 300_000 })`);
  await host.waitForFunction(`window.host.view.peers.some((p) => p.takes)`, null, { timeout: 15_000 });
  const take = await host.evaluate(`window.host.startTake("camera-1", "video/webm;codecs=vp8,opus")`);
  expect(take).toEqual(expect.any(String));
  await guest.waitForFunction(`window.guest.takes.view.status?.phase === "recording"`, null, { timeout: 15_000 });
  await new Promise((r) => setTimeout(r, 4_000));
  await host.evaluate(`window.host.stopTake()`);
  await guest.waitForFunction(`window.guest.takes.view.status?.phase === "ready"`, null, { timeout: 15_000 });
  const own = (await guest.evaluate(`window.guest.takes.unsent().then(async (f) => Array.from(new Uint8Array(await f.blob.arrayBuffer())))`)) as number[];
  expect(own.length).toBeGreaterThan(3 * 16_384);

  // The channel breaks after 40,000 bytes: sending fails there.
  await guest.evaluate(`(() => {
    const send = RTCDataChannel.prototype.send;
    let sent = 0;
    window.cut = true;
    RTCDataChannel.prototype.send = function (data) {
      if (typeof data !== "string") {
        if (window.cut && sent >= 40_000) throw new Error("The channel broke.");
        sent += data.byteLength;
      }
      return send.call(this, data);
    };
  })()`);
  await host.evaluate(`window.host.takeSaved(${JSON.stringify(take)}, "Recordings/Talk.webm")`);
  await host.waitForFunction(`window.host.view.transfers[0]?.got >= 40000`, null, { timeout: 15_000 });
  await guest.waitForFunction(`window.guest.takes.view.status?.phase === "ready"`, null, { timeout: 15_000 });
  expect(await host.evaluate(`window.host.view.transfers[0].state`)).toBe("receiving");
  // The camera's connection is made again: the host asks for the rest, and only the rest comes.
  await guest.evaluate(`window.cut = false; window.guest.stopCamera(); window.guest.sendCamera(...window.tracks)`);
  await host.waitForFunction(`window.host.view.transfers[0]?.state === "done"`, null, { timeout: 60_000 });
  const result = (await host.evaluate(`(async () => {
    const t = window.host.view.transfers[0];
    const bytes = new Uint8Array(await new Blob(window.sink.parts).arrayBuffer());
    return { result: t.result, got: t.got, size: t.size, sink: window.sink.state, type: window.sink.type, bytes: Array.from(bytes), log: window.host.log.lines };
  })()`)) as { result: string; got: number; size: number; sink: string; type: string; bytes: number[]; log: string[] };
  expect(result).toMatchObject({ result: "Recordings/Talk (camera).webm", got: own.length, size: own.length, sink: "finished", type: "video/webm;codecs=vp8,opus" });
  expect(Buffer.from(result.bytes).equals(Buffer.from(own))).toBe(true);
  const resumed = result.log.map((line) => /asked from byte (\d+)/.exec(line)?.[1]).filter(Boolean).map(Number);
  expect(resumed[0]).toBe(0);
  expect(resumed.at(-1)).toBeGreaterThanOrEqual(40_000);
  expect(probe(result.bytes).some((s) => s.codec_type === "video")).toBe(true);
  // The camera forgets its take once the host has it.
  await guest.waitForFunction(`window.guest.takes.view.status?.phase === "sent"`, null, { timeout: 15_000 });
  await host.evaluate(`window.host.end()`);
  await Promise.all([host.context().close(), guest.context().close()]);
});

test("a camera quiet for 51 s leaves the session at the next sweep, and its take's transfer fails with its sentence", async () => {
  const { page: host, room, ice } = await hostPageWith(`window.relay.sessionTimings.sweepEvery = 500;`);
  const guest = await guestCamera(room, ice, true);
  await host.waitForFunction(`window.host.view.cameras.some((c) => c.state === "connected") && window.host.view.peers.some((p) => p.takes)`, null, {
    timeout: 30_000,
  });
  const take = await host.evaluate(`window.host.startTake("camera-1", "video/webm;codecs=vp8,opus")`);
  await guest.waitForFunction(`window.guest.takes.view.status?.phase === "recording"`, null, { timeout: 15_000 });
  await host.evaluate(`window.host.stopTake()`);
  // The camera's channel carries nothing more, and the camera goes quiet.
  await guest.evaluate(`RTCDataChannel.prototype.send = function () { throw new Error("The channel broke."); }`);
  await host.evaluate(`window.host.takeSaved(${JSON.stringify(take)}, "Recordings/Talk.webm")`);
  await host.waitForFunction(`window.host.view.transfers.length === 1`, null, { timeout: 15_000 });
  await guest.context().close();
  await host.evaluate(`window.skew = 51_000`);
  await host.waitForFunction(`window.host.view.peers.length === 0 && window.host.view.transfers[0].state === "failed"`, null, { timeout: 15_000 });
  expect(await host.evaluate(`[window.host.view.transfers[0].why, window.host.view.cameras.length, window.host.state.take]`)).toEqual([
    "The camera left before its recording arrived.",
    0,
    null,
  ]);
  await host.evaluate(`window.host.end()`);
  await host.context().close();
});

test("the join page as a camera: the phone picks Camera, sees its picture go, and can't leave the role while it is recorded", async () => {
  const { page: host, room } = await hostPage();
  const phone = await (await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true })).newPage();
  await phone.goto(`${cloud.origin}/j/${room}`);
  await phone.getByText("What should this device be?").waitFor({ state: "visible", timeout: 30_000 });
  // The card is open once the host's state says it takes camera video.
  await phone.locator("velmora-join-page .card[data-role=camera]:not([disabled])").click({ timeout: 15_000 });
  await phone.getByText("Sending video to the other device").waitFor({ state: "visible", timeout: 30_000 });
  await phone.getByText("Not recorded").waitFor({ state: "visible" });
  const video = await phone.locator("velmora-camera-view video").boundingBox();
  expect(video!.width).toBeGreaterThan(300);
  expect(video!.height).toBeGreaterThan(100);
  await host.waitForFunction(`window.host.view.cameras.some((c) => c.state === "connected")`, null, { timeout: 15_000 });

  // The host records this camera: the phone says so, and keeps its role.
  await host.evaluate(`window.host.setRecording(true); window.host.setRecordingCamera(window.host.view.peers[0].id)`);
  await phone.locator("velmora-camera-view .badge.on", { hasText: "Recording" }).waitFor({ state: "visible", timeout: 15_000 });
  await phone.getByRole("button", { name: "Change role" }).click();
  await phone.locator("velmora-join-page .card[data-role=remote]").click();
  await phone.getByText("The other device is recording this camera. To change role, stop recording there first.").waitFor({ state: "visible" });
  await host.evaluate(`window.host.end()`);
  await phone.getByText("The session has ended").waitFor({ state: "visible", timeout: 15_000 });
  await Promise.all([host.context().close(), phone.context().close()]);
});

test("the host's camera recorder records a joined phone's camera, and the phone's own take replaces the recording", async () => {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(
    ([origin, signedIn]) => {
      (window as unknown as { __VELMORA_TEST_CLOUD__: string }).__VELMORA_TEST_CLOUD__ = origin!;
      // Outside the program the pages sign in with the service's cookie on its own origin; a page
      // of another origin carries a bearer token in this slot instead.
      sessionStorage.setItem("cloud.impersonation", signedIn!);
    },
    [cloud.origin, token],
  );
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([
      import(${JSON.stringify(module("camera-recorder"))}),
      import(${JSON.stringify(module("relay/host"))}),
      import(${JSON.stringify(module("../library/library"))}),
    ]).then(([_, host, lib]) => { window.h = { ...host, ...lib }; })`);
  const room = (await page.evaluate(`(async () => {
    const session = window.h.relaySession();
    await session.start();
    if (session.view.error) throw new Error(session.view.error);
    const recorder = document.createElement("velmora-camera-recorder");
    recorder.onsaved = (path) => (window.saved = path);
    document.body.append(recorder);
    window.recorder = recorder;
    return session.view.room;
  })()`)) as string;
  const ice = await call(`/v1/relay/${room}/ice`, false);
  const guest = await guestCamera(room, ice, true);
  await guest.evaluate(`Object.assign(window.relay.takeTimings, { bitsPerSecond: 300_000 })`);

  // The recorder takes up the phone's camera and says so.
  await page.locator("body > velmora-camera-recorder").getByText("The phone's camera and microphone.").waitFor({ state: "visible", timeout: 30_000 });
  await page.waitForFunction(`window.recorder.shadowRoot.querySelector("video.camera")?.srcObject?.getVideoTracks()[0]?.readyState === "live"`, null, { timeout: 15_000 });
  await page.evaluate(`window.recorder.record()`);
  await guest.waitForFunction(`window.guest.takes.view.status?.phase === "recording" && window.guest.recorded`, null, { timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 3_000));
  await page.evaluate(`window.recorder.stop()`);
  await page.waitForFunction(`typeof window.saved === "string"`, null, { timeout: 30_000 });
  await page.waitForFunction(`window.h.relaySession().view.transfers[0]?.state === "done"`, null, { timeout: 60_000 });
  const [saved, result, size] = (await page.evaluate(`(async () => {
    const t = window.h.relaySession().view.transfers[0];
    const blob = await window.h.library().readBlob(t.result);
    return [window.saved, t.result, blob.size];
  })()`)) as [string, string, number];
  await guest.waitForFunction(`window.guest.takes.view.status?.phase === "sent"`, null, { timeout: 15_000 });
  const own = (await guest.evaluate(`window.guest.takes.view.status`)) as { phase: string; size: number };
  // The phone's take now lies where the host's recording was.
  expect(result.replace(/\.[^.]+$/, "")).toBe(saved.replace(/\.[^.]+$/, ""));
  expect(size).toBe(own.size);
  await page.evaluate(`window.h.relaySession().end()`);
  await Promise.all([page.context().close(), guest.context().close()]);
});

test("without WebRTC on the phone the picture comes through the cloud; a lost frame asks for a new feed once", async () => {
  const { page: host, room, ice } = await relayingHostPage();
  const guest = await guestCamera(room, ice, false);
  await hostUntil(host, guest, `window.host.view.cameras.some((c) => c.relayed && c.state === "connected" && c.stream.getVideoTracks().length > 0)`, 30_000);
  // The phone learns it is live from the room's news, which the host sends once the picture is in:
  // it can come a moment after the host shows the camera.
  // Each wait on the picture's live edge makes it "connecting" for a moment, so the phone's "live"
  // can go off and on again while it plays: what it learns is read in one look, not two.
  await until(guest, host, guest, `window.guest.view.via === "relay" && window.guest.live === true`, 15_000);
  // The picture can arrive before the room's news that the phone has chosen its camera: the offer
  // follows once both are in.
  await host.waitForFunction(`window.relay.joinedOffer(window.host.view.cameras, window.host.view.peers)?.id === "camera-1"`, null, {
    timeout: 15_000,
    polling: 250,
  });

  // One frame of the feed is lost on the way: the host asks for a new feed, once.
  await guest.evaluate(`(() => {
    const send = WebSocket.prototype.send;
    let frames = 0;
    WebSocket.prototype.send = function (data) {
      if (typeof data !== "string" && ++frames === 3) return;
      return send.call(this, data);
    };
  })()`);
  await host.waitForFunction(`window.host.log.lines.some((l) => l.includes("asking for a new feed"))`, null, { timeout: 15_000, polling: 250 });
  await new Promise((r) => setTimeout(r, 1_500));
  const asked = (await host.evaluate(`window.host.log.lines.filter((l) => l.includes("asking for a new feed")).length`)) as number;
  expect(asked).toBe(1);
  // The camera starts a new feed, which the host takes up.
  await host.waitForFunction(`window.host.log.lines.some((l) => /feed camera #2: /.test(l)) && window.host.view.cameras[0]?.relayed`, null, { timeout: 20_000, polling: 250 });
  await host.evaluate(`window.host.end()`);
  await Promise.all([host.context().close(), guest.context().close()]);
});
