// Multi-device session rooms through the real service: rooms and their ICE servers over HTTP, and
// the room's WebSocket passing each message only to whom it is for.
import { createHmac } from "node:crypto";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import WebSocket from "ws";
import { CloudService } from "../servers/cloud-service";

let cloud: CloudService;
let bearer: Record<string, string>;
const app = { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json" };

beforeAll(async () => {
  cloud = await CloudService.start({
    config: {
      relay: {
        iceTtl: 600,
        iceServers: [
          { urls: "stun:127.0.0.1:3478" },
          { urls: ["turn:127.0.0.1:3478?transport=udp"], secret: "shared-turn-secret" },
        ],
      },
    },
  });
  const up = await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
    method: "POST",
    headers: app,
    body: JSON.stringify({ name: "Host", email: "host@example.com", password: "password1" }),
  });
  bearer = { ...app, Authorization: `Bearer ${up.headers.get("set-auth-token")}` };
});
afterAll(async () => {
  await cloud?.stop();
});

async function openRoom(): Promise<{ room: string; url: string }> {
  const answer = await fetch(`${cloud.origin}/v1/relay`, { method: "POST", headers: bearer });
  expect(answer.status).toBe(200);
  return (await answer.json()) as { room: string; url: string };
}

// A socket that keeps what it hears, texts and frames apart.
class Client {
  texts: string[] = [];
  frames: Buffer[] = [];
  closed: Promise<number>;
  constructor(readonly ws: WebSocket) {
    ws.on("message", (data, binary) => (binary ? this.frames.push(data as Buffer) : this.texts.push(data.toString())));
    this.closed = new Promise((resolve) => ws.on("close", (code) => resolve(code)));
  }
  static async open(url: string): Promise<Client> {
    const ws = new WebSocket(url);
    const client = new Client(ws);
    await new Promise<void>((resolve, reject) => {
      ws.once("open", () => resolve());
      ws.once("error", reject);
    });
    // No wait beyond the handshake: a socket is in its room once it is open, so what others
    // send from here on reaches it.
    return client;
  }
  send(data: string | Buffer) {
    this.ws.send(data);
  }
  // Waits until the socket has seen `count` texts; a later "sync-ping" round-trip proves nothing
  // more is on its way.
  async settle(): Promise<void> {
    const before = this.texts.length;
    this.send("sync-ping");
    await until(() => this.texts.slice(before).includes("sync-pong"));
    this.texts = this.texts.filter((t) => t !== "sync-pong");
  }
}

async function until(ok: () => boolean, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!ok()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 10));
  }
}

const guestUrl = (url: string, peer: string, bytes = false) => {
  const u = new URL(url);
  u.searchParams.delete("key");
  u.searchParams.set("peer", peer);
  if (bytes) u.searchParams.set("bytes", "1");
  return u.toString();
};
const hostUrl = (url: string, bytes = false) => `${url}&peer=hostpeer1234${bytes ? "&bytes=1" : ""}`;
const frame = (id: string, payload: Buffer) => Buffer.concat([Buffer.from([70, 1, Buffer.byteLength(id)]), Buffer.from(id), Buffer.alloc(8), payload]);

describe("rooms over HTTP", () => {
  test("a signed-in host opens a room with a socket address and host key; others may not", async () => {
    const { room, url } = await openRoom();
    expect(room).toMatch(/^[A-Za-z0-9_-]{22}$/);
    const socket = new URL(url);
    expect(socket.protocol).toBe("ws:");
    expect(socket.host).toBe(new URL(cloud.origin).host);
    expect(socket.pathname).toBe(`/v1/relay/${room}`);
    expect(socket.searchParams.get("key")).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect((await fetch(`${cloud.origin}/v1/relay`, { method: "POST", headers: app })).status).toBe(401);
  });

  test("the ICE servers need no sign-in, give TURN credentials that expire with the ttl, and know only real rooms", async () => {
    const { room } = await openRoom();
    const answer = await fetch(`${cloud.origin}/v1/relay/${room}/ice`, { method: "POST", headers: app });
    expect(answer.status).toBe(200);
    const body = (await answer.json()) as { iceServers: { urls: string[]; username?: string; credential?: string }[]; ttl: number };
    expect(body.ttl).toBe(600);
    expect(body.iceServers[0]).toEqual({ urls: ["stun:127.0.0.1:3478"] });
    const turn = body.iceServers[1]!;
    const expiry = Number(turn.username);
    expect(Math.abs(expiry - (Date.now() / 1000 + 600))).toBeLessThan(30);
    expect(turn.credential).toBe(createHmac("sha1", "shared-turn-secret").update(turn.username!).digest("base64"));
    expect(JSON.stringify(body)).not.toContain("shared-turn-secret");
    const unknown = await fetch(`${cloud.origin}/v1/relay/${"x".repeat(22)}/ice`, { method: "POST", headers: app });
    expect(unknown.status).toBe(404);
  });

  test.each([
    ["an unknown room", (url: string) => url.replace(/relay\/[^?]+/, `relay/${"u".repeat(22)}`).concat("&peer=p"), 404],
    ["a guest without a peer id", (url: string) => guestUrl(url, ""), 400],
    ["a guest with an id too long", (url: string) => guestUrl(url, "p".repeat(65)), 400],
    ["a guest calling itself the host", (url: string) => guestUrl(url, "host"), 400],
  ])("refuses %s", async (_case, address, status) => {
    const { url } = await openRoom();
    const refused = await new Promise<number>((resolve) => {
      const ws = new WebSocket(address(url));
      ws.on("unexpected-response", (_req, res) => resolve(res.statusCode ?? 0));
      ws.on("open", () => resolve(101));
    });
    expect(refused).toBe(status);
  });
});

describe("the room's socket", () => {
  test("guests hear the host; the host hears a guest's own messages only; guests never hear each other", async () => {
    const { url } = await openRoom();
    const host = await Client.open(hostUrl(url));
    const a = await Client.open(guestUrl(url, "guestA"));
    const b = await Client.open(guestUrl(url, "guestB"));
    // A guest that guessed wrong at the key is a guest all the same.
    const pretender = await Client.open(`${guestUrl(url, "guestC")}&key=not-the-key`);

    const state = JSON.stringify({ v: 1, t: "state", s: { seq: 1 } });
    host.send(state);
    await until(() => a.texts.includes(state) && b.texts.includes(state) && pretender.texts.includes(state));

    const own = JSON.stringify({ v: 1, t: "hello", id: "guestA", role: "remote", kind: "phone", takes: false });
    const forged = JSON.stringify({ v: 1, t: "ask", id: "guestB", ask: { do: "start" } });
    const forgedRtc = JSON.stringify({ v: 1, t: "rtc", from: "guestB", to: "host", n: 1, ice: null });
    const ownRtc = JSON.stringify({ v: 1, t: "rtc", from: "guestA", to: "host", n: 1, ice: null });
    const guestState = JSON.stringify({ v: 1, t: "state", id: "guestC", s: { seq: 99 } });
    for (const text of [forged, "not json", forgedRtc, own, ownRtc]) a.send(text);
    pretender.send(guestState);
    await a.settle();
    await pretender.settle();
    await until(() => host.texts.includes(ownRtc));
    await host.settle();
    // The pretender's "state" (with its own id) reaches the host, but no other guest.
    expect([...host.texts].sort()).toEqual([own, ownRtc, guestState].sort());
    await b.settle();
    expect(b.texts).toEqual([state]);
    expect(a.texts).toEqual([state]);

    for (const c of [host, a, b, pretender]) c.ws.close();
  });

  test("frames reach only a host that asked for them, and only with the sender's own id", async () => {
    const { url } = await openRoom();
    const plainHost = await Client.open(hostUrl(url));
    const camera = await Client.open(guestUrl(url, "cam1"));
    camera.send(frame("cam1", Buffer.alloc(100, 1)));
    await camera.settle();
    await plainHost.settle();
    expect(plainHost.frames).toHaveLength(0);

    // A newer host socket replaces the older one, which is closed.
    const host = await Client.open(hostUrl(url, true));
    expect(await plainHost.closed).toBeGreaterThan(0);
    const big = frame("cam1", Buffer.alloc(60 * 1024, 7));
    camera.send(frame("cam2", Buffer.alloc(10)));
    camera.send(big);
    camera.send(Buffer.from([70, 1])); // too short to name anyone
    await until(() => host.frames.length >= 1);
    await camera.settle();
    await host.settle();
    expect(host.frames).toEqual([big]);

    // A host's frame goes nowhere.
    host.send(frame("host", Buffer.alloc(10)));
    await host.settle();
    await camera.settle();
    expect(camera.frames).toHaveLength(0);
    host.ws.close();
    camera.ws.close();
  });

  test("a 70 KiB message closes only its own socket; the room goes on", async () => {
    const { url } = await openRoom();
    const host = await Client.open(hostUrl(url));
    const loud = await Client.open(guestUrl(url, "loud"));
    const quiet = await Client.open(guestUrl(url, "quiet"));
    loud.send(JSON.stringify({ v: 1, t: "log", id: "loud", lines: ["x".repeat(70 * 1024)] }));
    expect(await loud.closed).toBe(1009);
    const hello = JSON.stringify({ v: 1, t: "hello", id: "quiet", role: "prompter", kind: "computer", takes: false });
    quiet.send(hello);
    await until(() => host.texts.includes(hello));
    host.send("{\"v\":1,\"t\":\"who\"}");
    await until(() => quiet.texts.includes("{\"v\":1,\"t\":\"who\"}"));
    host.ws.close();
    quiet.ws.close();
  });

  test("a socket that doesn't read is closed once 8 MiB wait for it, and the others keep hearing", async () => {
    const { url } = await openRoom();
    const host = await Client.open(hostUrl(url));
    const reader = await Client.open(guestUrl(url, "reader"));
    const stalled = await Client.open(guestUrl(url, "stalled"));
    // Stop reading: the kernel's buffers fill, then the service's queue for this socket.
    (stalled.ws as unknown as { _socket: { pause(): void } })._socket.pause();
    const chunk = JSON.stringify({ v: 1, t: "piece", rev: "r", i: 0, n: 1, text: "y".repeat(60_000) });
    let stalledClosed = false;
    void stalled.closed.then(() => (stalledClosed = true));
    // About 24 MB, paced by the reader that keeps up: only the stalled socket's queue grows.
    for (let sent = 10; sent <= 400; sent += 10) {
      for (let i = 0; i < 10; i++) host.send(chunk);
      await until(() => reader.texts.length === sent, 30_000);
    }
    // The service closed its end; the paused client learns of it once it reads again.
    (stalled.ws as unknown as { _socket: { resume(): void } })._socket.resume();
    await until(() => stalledClosed, 30_000);
    expect(stalled.texts.length).toBeLessThan(400);
    host.ws.close();
    reader.ws.close();
  });
});
