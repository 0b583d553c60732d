// @vitest-environment happy-dom
// A host's session and joined devices meeting through the real service's relay room: the prompter's
// state and script reach the guests, their commands and heard words reach the prompter, and the
// end reaches them all.
import { afterAll, beforeAll, expect, test } from "vitest";
import WebSocket from "ws";
import { ConnectionLog } from "../../web/recording/relay/connection-log";
import { GuestSession } from "../../web/recording/relay/guest-session";
import { RelaySession } from "../../web/recording/relay/relay-session";
import type { PrompterState } from "../../web/base/relay-host";
import { CloudService } from "../servers/cloud-service";
import { mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

let cloud: CloudService;
let token = "";

// Node's own client: the page environment's fetch would hold these calls to its page origin.
function post(path: string, headers: Record<string, string> = {}, body = "", origin = cloud.origin): Promise<{ status: number; headers: Record<string, unknown>; body: string }> {
  return new Promise((resolve, reject) => {
    const req = request(`${origin}${path}`, { method: "POST", headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", ...headers } }, (res) => {
      let text = "";
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

beforeAll(async () => {
  cloud = await CloudService.start();
  const up = await post("/api/auth/sign-up/email", {}, JSON.stringify({ name: "Host", email: "host@example.com", password: "password1" }));
  token = String(up.headers["set-auth-token"]);
});
afterAll(async () => {
  await cloud?.stop();
});

const openSocket = (url: string) => new WebSocket(url) as unknown as globalThis.WebSocket;

async function until(ok: () => boolean, ms = 15_000): Promise<void> {
  const end = Date.now() + ms;
  while (!ok()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 20));
  }
}

function hostSession() {
  return new RelaySession({
    log: new ConnectionLog(),
    openRoom: async () => {
      const answer = await post("/v1/relay", { Authorization: `Bearer ${token}` });
      if (answer.status !== 200) throw new Error(JSON.parse(answer.body).message);
      return JSON.parse(answer.body) as { room: string; url: string };
    },
    joinBase: cloud.origin,
    relays: false,
    openSocket,
  });
}

function guest(room: string, id: string) {
  const socket = new URL(cloud.origin);
  socket.protocol = "ws:";
  return new GuestSession({ room, id, kind: "phone", url: `${socket.origin}/v1/relay/${room}`, log: new ConnectionLog(), openSocket });
}

const prompter = (text: string, extra: Partial<PrompterState> = {}): PrompterState => ({
  script: { id: "Scripts/Talk.md", title: "Talk", format: "md", text },
  position: 3,
  playing: false,
  mode: "timed",
  wpm: 150,
  textScale: 1,
  mirror: false,
  font: "lexend",
  ...extra,
});

test("a remote and a prompter join, steer the prompter, get the script in pieces, and hear the end", async () => {
  const host = hostSession();
  const asks: unknown[] = [];
  const heard: unknown[] = [];
  host.attach({ ask: (ask) => asks.push(ask), heard: (word) => heard.push(word) });
  const script = "Word ".repeat(6_000); // 30,000 characters
  host.publish(prompter(script));
  await host.start();
  expect(host.view.status).toBe("on");
  expect(host.joinUrl).toBe(`${cloud.origin}/j/${host.view.room}`);
  await until(() => host.view.connection === "open");

  const remote = guest(host.view.room!, "remote-1");
  const reader = guest(host.view.room!, "reader-1");
  remote.join();
  reader.join();
  // Both are listed while they choose, then by the roles they picked.
  await until(() => host.view.peers.length === 2);
  expect(host.view.peers.every((p) => p.choosing)).toBe(true);
  remote.setRole("remote");
  reader.setRole("prompter");
  await until(() => host.view.peers.every((p) => !p.choosing));
  await until(() => remote.view.state?.peers.length === 2 && remote.view.state.font === "lexend");

  // The script arrives whole, in pieces (the assembler would hold back a partial text).
  await until(() => reader.view.script !== null);
  expect(reader.view.script!.text === script).toBe(true);

  remote.ask({ do: "start" });
  remote.ask({ do: "speed", by: 1 });
  await until(() => asks.length === 2);
  expect(asks).toEqual([{ do: "start" }, { do: "speed", by: 1 }]);

  // Heard words count only while the host follows the voice and plays.
  reader.report(5);
  // One socket keeps its order: once this command is in, so is the word before it.
  reader.ask({ do: "size", by: 1 });
  await until(() => asks.length === 3);
  host.publish(prompter(script, { mode: "voice", playing: true, position: 4 }));
  await until(() => reader.view.state?.playing === true);
  reader.report(7);
  await until(() => heard.length > 0);
  expect(heard).toEqual([7]);

  // The guests' logs come along in the connection details.
  await until(() => host.details().includes("Joined device: Prompter (phone)"), 20_000);

  host.end();
  await until(() => remote.view.ended && reader.view.ended);
  expect(host.view.status).toBe("off");
});

test("a guest that speaks up after the end still hears it; a failed start says why", async () => {
  const host = hostSession();
  await host.start();
  await until(() => host.view.connection === "open");
  const late = guest(host.view.room!, "late-1");
  host.end();
  await new Promise((r) => setTimeout(r, 2_000));
  late.join();
  await until(() => late.view.ended);

  const refused = new RelaySession({
    log: new ConnectionLog(),
    openRoom: async () => {
      const answer = await post("/v1/relay");
      throw new Error(JSON.parse(answer.body).message);
    },
    joinBase: cloud.origin,
    relays: false,
    openSocket,
  });
  await refused.start();
  expect(refused.view.status).toBe("off");
  expect(refused.view.error).toMatch(/sign/i);
});

test("after the service restarts, the sockets come back, trying again after 1, 2 and 4 s", async () => {
  const dataDir = mkdtempSync(join(tmpdir(), "velmora-relay-restart-"));
  let service = await CloudService.start({ dataDir, mail: false });
  const port = new URL(service.origin).port;
  try {
    const up = await post("/api/auth/sign-up/email", {}, JSON.stringify({ name: "Re", email: "re@example.com", password: "password1" }), service.origin);
    const bearer = String(up.headers["set-auth-token"]);
    const log = new ConnectionLog();
    const host = new RelaySession({
      log,
      openRoom: async () => JSON.parse((await post("/v1/relay", { Authorization: `Bearer ${bearer}` }, "", service.origin)).body),
      joinBase: service.origin,
      relays: false,
      openSocket,
    });
    await host.start();
    await until(() => host.view.connection === "open");
    const socket = new URL(service.origin);
    socket.protocol = "ws:";
    const phone = new GuestSession({ room: host.view.room!, id: "phone-1", kind: "phone", url: `${socket.origin}/v1/relay/${host.view.room}`, log: new ConnectionLog(), openSocket });
    phone.join();
    phone.setRole("remote");
    await until(() => host.view.peers.length === 1);

    await service.kill();
    await until(() => log.lines.some((l) => l.endsWith("socket: trying again in 4 s")), 20_000);
    const waits = log.lines.filter((l) => /socket: trying again in/.test(l)).map((l) => l.replace(/^.* in /, ""));
    expect(waits).toEqual(["1 s", "2 s", "4 s"]);
    expect(host.view.connection).toBe("retrying");
    service = await CloudService.start({ dataDir, mail: false, args: ["--port", port] });
    await until(() => host.view.connection === "open" && phone.connection === "open", 20_000);
    // The room is the same: the guest's commands reach the host again.
    const asks: unknown[] = [];
    host.attach({ ask: (ask) => asks.push(ask), heard: () => {} });
    phone.ask({ do: "start" });
    await until(() => asks.length === 1);
    host.end();
    phone.leave();
  } finally {
    await service.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}, 60_000);
