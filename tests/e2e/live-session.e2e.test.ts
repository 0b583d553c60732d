// A live broadcast started, followed and stopped from a page of the real program, to local nginx
// RTMP servers through the real sidecar.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { RtmpServer } from "../servers/rtmp-server";
import { App, until } from "./driver";

let app: App;
let servers: RtmpServer[] = [];

beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  await app.useWindow("main");
});
afterAll(async () => {
  for (const s of servers) s.stop();
  await app?.stop();
});

const prefix = ["-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:2", "-stats_period", "1"];

function relayArgs(url: string): string[] {
  return [
    ...prefix,
    ...["-probesize", "5000000", "-analyzeduration", "2100000", "-f", "mpegts", "-i", "pipe:0", "-map", "0", "-c", "copy"],
    ...["-f", "flv", "-flvflags", "no_duration_filesize", "-rw_timeout", "15000000"],
    ...(url.startsWith("rtmps:") ? ["-tls_verify", "1"] : []),
    url,
  ];
}

function fileEncoderArgs(path: string): string[] {
  return [
    ...prefix,
    ...["-re", "-i", path, "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-c:a", "aac", "-b:a", "128k"],
    ...["-f", "mpegts", "-muxdelay", "0", "-flush_packets", "1", "pipe:1"],
  ];
}

interface Status {
  session: number;
  state: string;
  error: string | null;
  seconds: number;
  speed: number | null;
  destinations: { id: string; state: string; retries: number; error: string | null; kbps: number; behind: boolean }[];
  at: number;
  keys: string;
}

// Starts listening once per page; every status is kept with the page's time of arrival.
async function listenForStatus(): Promise<void> {
  await app.run(`
    if (window.__liveStatuses) return;
    window.__liveStatuses = [];
    ipc.addListener("live-status", (message) => window.__liveStatuses.push({ ...message.payload, at: performance.now(), keys: Object.keys(message.payload).join() }));
    await ipc.invoke("plugin:event|listen", { event: "live-status" });`);
}

function statuses(session: number): Promise<Status[]> {
  return app.run<Status[]>("return window.__liveStatuses.filter((s) => s.session === args[0]);", session);
}

async function finalStatus(session: number, timeoutMs: number): Promise<Status> {
  return until(
    `session ${session} to end`,
    async () => (await statuses(session)).find((s) => s.state === "ended" || s.state === "failed"),
    timeoutMs,
    200,
  );
}

describe("live session", () => {
  let clip: string;
  beforeAll(() => {
    clip = join(app.home, "clip.mp4");
    execFileSync("ffmpeg", [
      ...["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=20"],
      ...["-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip],
    ]);
  });

  it("streams a file to two servers, reports about once a second, and stops", async () => {
    const one = await RtmpServer.start();
    const two = await RtmpServer.start();
    servers.push(one, two);
    await listenForStatus();
    const session = await app.invoke<number>("live_start", {
      plan: {
        encoderArgs: fileEncoderArgs(clip),
        fromStdin: false,
        destinations: [
          { id: "one", args: relayArgs(one.url("show")) },
          { id: "two", args: relayArgs(two.url("show")) },
        ],
      },
    });
    expect(session).toBeGreaterThan(0);
    await until("both destinations live", async () => {
      const all = await statuses(session);
      const last = all[all.length - 1];
      return last?.state === "live" && last.destinations.every((d) => d.state === "live" && d.kbps > 0) ? last : undefined;
    }, 90000, 200);
    await until("a few more reports", async () => (await statuses(session)).length >= 6, 60000, 200);
    expect(await app.invoke("live_stop", { session })).toBeNull();
    const last = await finalStatus(session, 90000);

    expect(last.state).toBe("ended");
    expect(last.error).toBeNull();
    expect(last.destinations.map((d) => [d.id, d.state])).toEqual([["one", "ended"], ["two", "ended"]]);
    const all = await statuses(session);
    const first = all[0]!;
    // Keys as the page got them (WebDriver's answer doesn't keep their order).
    expect(first.keys).toBe("session,state,error,seconds,speed,destinations");
    expect(first.state).toBe("starting");
    // Reports a second apart (the last one comes when the session is over).
    const gaps = all.slice(1, -1).map((s, i) => s.at - all[i]!.at).sort((a, b) => a - b);
    const median = gaps[Math.floor(gaps.length / 2)]!;
    expect(median).toBeGreaterThan(800);
    expect(median).toBeLessThan(2500); // a busy page may take a report late
    expect(last.seconds).toBeGreaterThan(1);
    expect(all.some((s) => typeof s.speed === "number")).toBe(true);

    // The session has left the table: its number no longer takes bytes.
    const write = await app.run(
      `try { await ipc.invoke("live_write", { session: args[0], base64: "AQID" }); return "answered"; } catch (e) { return e; }`,
      session,
    );
    expect(write).toBe("That broadcast has ended.");
    one.stop();
    two.stop();
    for (const server of [one, two]) expect(existsSync(server.recording("show"))).toBe(true);
  }, 240000);

  it("fails an RTMPS destination whose certificate isn't trusted, with ffmpeg's words", async () => {
    const secure = await RtmpServer.start({ tls: true });
    servers.push(secure);
    await listenForStatus();
    const session = await app.invoke<number>("live_start", {
      plan: {
        encoderArgs: fileEncoderArgs(clip),
        fromStdin: false,
        destinations: [{ id: "secure", args: relayArgs(secure.tlsUrl("show")) }],
      },
    });
    const last = await finalStatus(session, 120000);
    expect(last.state).toBe("failed");
    const secureStatus = last.destinations[0]!;
    expect(secureStatus.state).toBe("failed");
    expect(secureStatus.retries).toBe(3);
    expect(secureStatus.error).toMatch(/certificate/i);
    secure.stop();
    expect(existsSync(secure.recording("show"))).toBe(false);
  }, 240000);
});
