import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { RtmpServer } from "../servers/rtmp-server";
import { installWebStorage, signUp, until } from "./support";

// A broadcast relayed through the real service: the pages' uploader sends real encoder pieces,
// the service relays them to nginx, and the broadcast ends once the last one went out.

type Live = typeof import("../../web/live/relayed-broadcast");
type Uploads = typeof import("../../web/live/piece-uploader");
type Ahead = typeof import("../../web/live/live-ahead");

let cloud: CloudService;
let rtmp: RtmpServer;
let token = "";
let pieces: Uint8Array[] = [];

async function desktopPage(): Promise<{ live: Live; uploads: Uploads; ahead: Ahead }> {
  vi.resetModules();
  vi.stubEnv("VITE_VELMORA_CLOUD", cloud.origin);
  const page = globalThis as unknown as Record<string, unknown>;
  page["window"] = globalThis;
  page["__VELMORA_TARGET__"] = "linux";
  page["__VELMORA_IPC__"] = {
    invoke: async (cmd: string) => (cmd === "session_token_get" ? `${cloud.origin} ${token}` : null),
  };
  return {
    live: await import("../../web/live/relayed-broadcast"),
    uploads: await import("../../web/live/piece-uploader"),
    ahead: await import("../../web/live/live-ahead"),
  };
}

beforeAll(async () => {
  installWebStorage();
  cloud = await CloudService.start({ mail: false, config: { broadcasts: { privateRelayHosts: true } } });
  rtmp = await RtmpServer.start();
  token = await signUp(cloud.origin, "ann@example.com");
  // Three two-second pieces of a real encoder's stream.
  const folder = mkdtempSync(join(tmpdir(), "velmora-pieces-"));
  execFileSync("ffmpeg", [
    ...["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=6"],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-f", "segment", "-segment_time", "2"],
    ...["-segment_format", "mpegts", join(folder, "%d.ts")],
  ]);
  pieces = [0, 1, 2].map((n) => new Uint8Array(readFileSync(join(folder, `${n}.ts`))));
});
afterAll(async () => {
  rtmp?.stop();
  await cloud?.stop();
  vi.unstubAllEnvs();
});

describe("relayed broadcasts", () => {
  it("upload every piece in order, end at the last, and leave the active list after the service ends them", async () => {
    const { live, uploads } = await desktopPage();
    const store = new uploads.MemoryPieceStore();
    const destination = { id: "d1", preset: "custom" as const, name: "Studio", server: ` ${rtmp.url("")} `, key: "show", checked: [] };
    const b = await live.RelayedBroadcast.create([destination], { delayMinutes: 0, watch: { chatMode: "anyone", access: "anyone" } }, store);
    expect(b.cloud).toMatchObject({ state: "waiting", input: "ts" });
    expect(b.cloud.watchUrl).toMatch(/\/w\//);
    expect(live.activeBroadcasts).toContain(b);
    pieces.forEach((bytes, seq) => {
      store.add(seq, bytes);
      b.piece(seq, bytes.byteLength);
    });
    b.finish(2);
    await until(() => b.upload.state === "done", "the upload to finish");
    expect(store.size).toBe(0);
    expect(b.inputEnded).toBe(true);
    // The refresh keeps the watch address the service only answered at first, and sees the end.
    await until(() => b.over, "the service to end the broadcast");
    expect(b.cloud).toMatchObject({ state: "ended", lastSeq: 2, askedSeq: 2 });
    expect(b.cloud.hostUrl).toMatch(/\?host=/);
    expect(live.activeBroadcasts).toContain(b);
    await until(() => !live.activeBroadcasts.includes(b), "the broadcast to be forgotten", 15_000);
    const frames = execFileSync("ffprobe", [
      ...["-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"],
      ...["-of", "default=nw=1:nk=1", rtmp.recording("show")],
    ]);
    expect(Number(String(frames).trim())).toBe(180);
  });

  it("a browser session sends each recorder chunk as the next piece and ends at the last one, or at -1 with none", async () => {
    vi.resetModules();
    await desktopPage();
    const { BrowserLiveSession } = await import("../../web/live/browser-live-session");
    const recorder = { mimeType: "video/webm", videoBitsPerSecond: 3_000_000, audioBitsPerSecond: 128_000, videoKeyFrameIntervalDuration: 2000, timeslice: 2000, input: "web" as const };
    const session = await BrowserLiveSession.start([], recorder, { delayMinutes: 0 });
    expect(session.status.current.state).toBe("starting");
    expect(session.broadcast.cloud.input).toBe("web");
    await session.write(new Blob([new Uint8Array([1, 2, 3])]));
    await session.write(new Blob([])); // an empty chunk is no piece
    await session.write(new Blob([new Uint8Array(5000).fill(7)]));
    expect(session.status.current).toMatchObject({ session: 0, state: "live", error: null, speed: null, destinations: [] });
    await session.stop();
    expect(session.status.current.state).toBe("ended");
    const b = session.broadcast;
    await until(() => b.upload.state === "done", "the browser upload to finish");
    await b.refresh();
    expect(b.cloud).toMatchObject({ state: "ended", lastSeq: 1, input: "web" });
    expect(readFileSync(join(cloud.dataDir, "objects", "broadcasts", b.id, "1.ts")).length).toBe(5000);

    const idle = await BrowserLiveSession.start([], recorder, { delayMinutes: 0 });
    await idle.stop();
    await until(() => idle.broadcast.upload.state === "done", "the empty upload to end");
    await idle.broadcast.refresh();
    expect(idle.broadcast.cloud).toMatchObject({ lastSeq: -1, state: "ended" });
  });

  it("stop ends the upload, clears its pieces and cancels a broadcast that hasn't started", async () => {
    const { live, uploads } = await desktopPage();
    const store = new uploads.MemoryPieceStore();
    const b = await live.RelayedBroadcast.create([], { delayMinutes: 0 }, store);
    store.add(0, pieces[0]!);
    await b.stop();
    expect(store.size).toBe(0);
    expect(b.cloud.state).toBe("cancelled");
    expect(b.over).toBe(true);
  });

  it("a broadcast the service ended stops uploading and deletes its pieces", async () => {
    const { live, uploads } = await desktopPage();
    const store = new uploads.MemoryPieceStore();
    const b = await live.RelayedBroadcast.create([], { delayMinutes: 0 }, store);
    await fetch(`${cloud.origin}/v1/broadcasts/${b.id}`, { method: "DELETE", headers: { Authorization: `Bearer ${token}` } });
    store.add(0, pieces[0]!);
    b.piece(0, pieces[0]!.byteLength);
    await until(() => b.upload.state === "ended", "the upload to end");
    expect(store.size).toBe(0);
    expect(b.upload.waiting).toBe(0);
  });

  it("a broadcast made ahead is handed over for the same choice, deleted for another, and cleared when left over", async () => {
    const get = async (id: string) =>
      (await (await fetch(`${cloud.origin}/v1/broadcasts/${id}`, { headers: { Authorization: `Bearer ${token}` } })).json()).broadcast;
    const studio = { id: "d1", preset: "custom", name: "Studio", server: rtmp.url(""), key: "k" };
    const options = { delayMinutes: 0 };
    let { ahead } = await desktopPage();
    await ahead.liveAhead.prepare([studio], options);
    const first = ahead.liveAhead.cloud!;
    expect(localStorage.getItem("velmora.liveAhead")).toBe(first.id);
    await ahead.liveAhead.prepare([studio], options); // unchanged: kept
    expect(ahead.liveAhead.cloud!.id).toBe(first.id);
    expect(ahead.liveAhead.take([{ ...studio, key: " k " }], options)?.id).toBe(first.id);
    expect(localStorage.getItem("velmora.liveAhead")).toBeNull();

    ahead.liveAhead.reset();
    await ahead.liveAhead.prepare([studio], options);
    const second = ahead.liveAhead.cloud!;
    expect(ahead.liveAhead.take([studio], { delayMinutes: 1 })).toBeNull();
    let dropped = "";
    await until(() => {
      void get(second.id).then((b: { state: string }) => (dropped = b.state));
      return dropped === "cancelled";
    }, "the other broadcast to be deleted", 10_000);

    // A window closed with one made ahead: the next start deletes it.
    ahead.liveAhead.reset();
    await ahead.liveAhead.prepare([studio], options);
    const left = ahead.liveAhead.cloud!;
    ({ ahead } = await desktopPage());
    await ahead.liveAhead.clearLeftOver();
    expect((await get(left.id)).state).toBe("cancelled");
    expect(localStorage.getItem("velmora.liveAhead")).toBeNull();
  });
});
