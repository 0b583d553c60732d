// velmora-cloud against clients that mean harm, over real sockets: requests that once ended the
// whole service, memory asked for with slow bodies and slow downloads, more connections than one
// address may hold, a crash in the middle of completing an upload, and the modes of the files
// it writes.
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { CloudService } from "../servers/cloud-service";

const app = { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json" };
let running: CloudService[] = [];

async function start(options: Parameters<typeof CloudService.start>[0] = {}) {
  const cloud = await CloudService.start(options);
  running.push(cloud);
  return cloud;
}

afterEach(async () => {
  for (const cloud of running.reverse()) await cloud.stop();
  running = [];
});

function open(origin: string): Promise<Socket> {
  const { hostname, port } = new URL(origin);
  return new Promise((done, fail) => {
    const socket = connect({ host: hostname, port: Number(port) }, () => done(socket));
    socket.on("error", fail);
  });
}

// Sends raw bytes on a new connection; answers the status line's code, or 0 when the
// connection ended without one.
async function rawRequest(origin: string, bytes: string | Buffer): Promise<number> {
  const socket = await open(origin);
  return new Promise((done) => {
    let seen = "";
    socket.on("data", (chunk) => {
      seen += chunk.toString("latin1");
      const status = /^HTTP\/1\.1 (\d{3})/.exec(seen);
      if (status) {
        socket.destroy();
        done(Number(status[1]));
      }
    });
    socket.on("error", () => done(0));
    socket.on("close", () => done(0));
    socket.write(bytes);
  });
}

async function health(cloud: CloudService) {
  return (await fetch(`${cloud.origin}/health`)).status;
}

function rss(pid: number): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"))!;
  return Number(/(\d+)/.exec(line)![1]) * 1024;
}

// User and system time the process has spent, in seconds.
function cpuSeconds(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]!.split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const mib = 1024 * 1024;

describe("one request never ends the service", () => {
  test("oversized trailers, heads and fields get their error answer and the service keeps serving", async () => {
    const cloud = await start();
    const big = "a".repeat(64 * 1024);
    const chunked = (path: string, trailer: string) =>
      `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n` +
      `2\r\n{}\r\n0\r\n${trailer}\r\n`;
    const probes: [string, string, number[]][] = [
      ["a 64 KiB trailer field on a JSON route", chunked("/v1/crash-reports", `X-Big: ${big}\r\n`), [431]],
      ["a 64 KiB trailer field on a page address", chunked("/anything", `X-Big: ${big}\r\n`), [431]],
      ["a trailer of many fields", chunked("/api/auth/sign-in/email", `X-A: ${"b".repeat(1000)}\r\n`.repeat(100)), [431]],
      ["a 64 KiB header field", `GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ${big}\r\n\r\n`, [431]],
      ["a chunk size line without end", `POST /v1/crash-reports HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n${"f".repeat(70000)}`, [400, 431, 0]],
    ];
    for (const [what, bytes, statuses] of probes) {
      expect(statuses, what).toContain(await rawRequest(cloud.origin, bytes));
      expect(await health(cloud), what).toBe(200);
    }
  });
});

describe("a refused body", () => {
  test("still being sent after the refusal, doesn't reset the connection: a client reading late gets the 413", async () => {
    const cloud = await start();
    const socket = await open(cloud.origin);
    // The client reads nothing until its body is out, as a sender busy writing would.
    socket.pause();
    let seen = "";
    let failure = "";
    socket.on("data", (chunk) => (seen += chunk.toString("latin1")));
    socket.on("error", (error) => (failure = error.message));
    const ended = new Promise<void>((done) => socket.on("close", () => done()));
    socket.write(`POST /api/auth/sign-in/email HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${15 * mib}\r\n\r\n`);
    // A slow sender: 64 KiB every 100 ms for four seconds.
    for (let i = 0; i < 40 && !socket.destroyed; i++) {
      socket.write(Buffer.alloc(64 * 1024, 32));
      await new Promise((done) => setTimeout(done, 100));
    }
    socket.resume();
    await ended;
    expect(failure).toBe("");
    expect(seen).toMatch(/^HTTP\/1\.1 413/);
  });
});

describe("memory and connections for the asking", () => {
  test("64 connections trickling 15 MiB bodies to JSON routes are refused without holding them", async () => {
    const cloud = await start();
    const before = rss(cloud.pid);
    const sockets = await Promise.all(Array.from({ length: 64 }, () => open(cloud.origin)));
    const answers = sockets.map(
      (socket, i) =>
        new Promise<string>((done) => {
          let seen = "";
          socket.on("data", (chunk) => (seen += chunk.toString("latin1")));
          socket.on("error", () => done(seen));
          socket.on("close", () => done(seen));
          const head =
            i % 2
              ? `POST /api/auth/sign-in/email HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${15 * mib}\r\n\r\n`
              : `POST /v1/crash-reports HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n`;
          socket.write(head);
          // The chunked ones send their 15 MiB in 1 MiB chunks as fast as the service takes them.
          if (i % 2 === 0) {
            const chunk = Buffer.concat([Buffer.from(`100000\r\n`), Buffer.alloc(mib, 32), Buffer.from("\r\n")]);
            let sent = 0;
            const more = () => {
              while (sent < 15 && !socket.destroyed) {
                sent++;
                if (!socket.write(chunk)) return void socket.once("drain", more);
              }
            };
            more();
          }
        }),
    );
    let peak = rss(cloud.pid);
    const sampler = setInterval(() => (peak = Math.max(peak, rss(cloud.pid))), 20);
    const seen = await Promise.all(answers);
    clearInterval(sampler);
    peak = Math.max(peak, rss(cloud.pid));
    for (const answer of seen) expect(answer).toMatch(/^HTTP\/1\.1 413/);
    expect(peak - before).toBeLessThan(100 * mib);
    expect(await health(cloud)).toBe(200);
  });

  test("32 slow downloads of a 64 MiB update archive are sent from disk", async () => {
    const cloud = await start();
    mkdirSync(join(cloud.dataDir, "updates"), { recursive: true });
    writeFileSync(join(cloud.dataDir, "updates", "velmora-9.0.0.tar.gz"), Buffer.alloc(64 * mib, 7));
    const before = rss(cloud.pid);
    const sockets = await Promise.all(Array.from({ length: 32 }, () => open(cloud.origin)));
    const heads = sockets.map(
      (socket) =>
        new Promise<string>((done) => {
          socket.once("data", (chunk) => {
            socket.pause(); // and read no more: the service's writes wait
            done(chunk.toString("latin1"));
          });
          socket.write("GET /updates/velmora-9.0.0.tar.gz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }),
    );
    for (const head of await Promise.all(heads)) expect(head).toMatch(/^HTTP\/1\.1 200/);
    let peak = 0;
    for (let i = 0; i < 20; i++) {
      peak = Math.max(peak, rss(cloud.pid));
      await new Promise((r) => setTimeout(r, 50));
    }
    for (const socket of sockets) socket.destroy();
    expect(peak - before).toBeLessThan(64 * mib);
    expect(await health(cloud)).toBe(200);
  });

  test("out of file descriptors, the service waits for connections to close instead of spinning", async () => {
    const cloud = await start({ openFiles: 64, args: ["--threads", "2"] });
    const held = await Promise.all(Array.from({ length: 100 }, () => open(cloud.origin)));
    await new Promise((r) => setTimeout(r, 300));
    const before = cpuSeconds(cloud.pid);
    await new Promise((r) => setTimeout(r, 1000));
    expect(cpuSeconds(cloud.pid) - before).toBeLessThan(0.3);
    for (const socket of held) socket.destroy();
    await new Promise((r) => setTimeout(r, 300));
    expect(await health(cloud)).toBe(200);
  });

  test("one address holds no more connections than the limit; others still get in", async () => {
    const cloud = await start({ config: { limits: { connectionsPerAddress: 8 } } });
    const held = await Promise.all(Array.from({ length: 8 }, () => open(cloud.origin)));
    // Answered once each, so the service has taken all eight before the ninth comes.
    const answered = await Promise.all(
      held.map(
        (socket) =>
          new Promise<string>((done) => {
            socket.once("data", (chunk) => done(chunk.toString("latin1")));
            socket.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          }),
      ),
    );
    for (const answer of answered) expect(answer).toMatch(/^HTTP\/1\.1 200/);
    expect(await rawRequest(cloud.origin, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).toBe(503);
    held.pop()!.destroy();
    await new Promise((r) => setTimeout(r, 200));
    expect(await rawRequest(cloud.origin, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).toBe(200);
    for (const socket of held) socket.destroy();
  });
});

describe("a crash while completing an upload", () => {
  test("killed at 20 points: an answered complete's object is whole, an unanswered one is whole or retryable, no .part is left", async () => {
    const first = await start();
    const dataDir = first.dataDir;
    let cloud = first;
    const call = async (token: string, method: string, path: string, body?: unknown) => {
      const answer = await fetch(`${cloud.origin}${path}`, {
        method,
        headers: { ...app, Authorization: `Bearer ${token}` },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await answer.text();
      return { status: answer.status, body: text ? JSON.parse(text) : null };
    };
    const up = await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
      method: "POST",
      headers: app,
      body: JSON.stringify({ name: "Ann", email: "ann@example.com", password: "password1" }),
    });
    const token = up.headers.get("set-auth-token")!;
    await call(token, "POST", "/api/auth/email-otp/send-verification-otp", { email: "ann@example.com", type: "email-verification" });
    const otp = (await cloud.waitForMail("ann@example.com", "email-verification")).code;
    expect((await call(token, "POST", "/api/auth/email-otp/verify-email", { email: "ann@example.com", otp })).status).toBe(200);
    expect((await call(token, "POST", "/v1/me/policy", {})).status).toBe(200);

    const size = 12 * mib;
    const objectFiles = () =>
      readdirSync(join(dataDir, "objects"), { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile() && !join(e.parentPath, e.name).includes("/uploads/"))
        .map((e) => join(e.parentPath, e.name));
    const partFiles = () =>
      readdirSync(join(dataDir, "objects"), { recursive: true, withFileTypes: true }).filter((e) => e.isFile() && e.name.endsWith(".part"));
    // Creates an upload of `data` and sends its parts; answers its id and the complete's body.
    const prepare = async (data: Buffer) => {
      const made = await call(token, "POST", "/v1/uploads", { name: "take.mp4", size: data.length, contentType: "video/mp4", partSize: 4 * mib });
      expect(made.status, JSON.stringify(made.body)).toBe(200);
      const parts = [];
      for (const part of made.body.parts as { partNumber: number; url: string }[]) {
        const piece = data.subarray((part.partNumber - 1) * 4 * mib, part.partNumber * 4 * mib);
        const sent = await fetch(part.url, { method: "PUT", body: new Uint8Array(piece) });
        expect(sent.status).toBe(200);
        parts.push({ partNumber: part.partNumber, etag: sent.headers.get("etag") });
      }
      return { id: made.body.id as string, body: { parts } };
    };
    const sha = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

    // How long one complete takes here, to spread the kills over it.
    const timing = await prepare(Buffer.alloc(size, 1));
    const began = performance.now();
    expect((await call(token, "POST", `/v1/uploads/${timing.id}/complete`, timing.body)).status).toBe(200);
    const took = Math.max(5, performance.now() - began);

    for (let round = 0; round < 20; round++) {
      const data = Buffer.alloc(size, round + 2);
      const upload = await prepare(data);
      const answered = call(token, "POST", `/v1/uploads/${upload.id}/complete`, upload.body).catch(() => null);
      await new Promise((r) => setTimeout(r, (took * 1.5 * round) / 19));
      await cloud.kill();
      const answer = await answered;
      cloud = await start({ dataDir });
      expect(partFiles(), `round ${round}`).toEqual([]);
      if (answer?.status !== 200) {
        const retried = await call(token, "POST", `/v1/uploads/${upload.id}/complete`, upload.body);
        expect([200, 404], `round ${round}`).toContain(retried.status);
      }
      // Whichever way it went, the key now names this round's whole object, and only it.
      const files = objectFiles();
      expect(files.length, `round ${round}`).toBe(1);
      expect(sha(readFileSync(files[0]!)), `round ${round}`).toBe(sha(data));
      expect((await call(token, "GET", "/v1/me")).body.storage.usedBytes).toBe(size);
    }
  });
});

describe("files the service writes", () => {
  test("are for its own account alone, whatever the umask", async () => {
    const cloud = await start({ umask: "022" });
    const up = await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
      method: "POST",
      headers: app,
      body: JSON.stringify({ name: "Ann", email: "ann@example.com", password: "password1" }),
    });
    expect(up.status).toBe(200);
    await fetch(`${cloud.origin}/api/auth/email-otp/send-verification-otp`, {
      method: "POST",
      headers: app,
      body: JSON.stringify({ email: "ann@example.com", type: "email-verification" }),
    });
    await cloud.waitForMail("ann@example.com");
    const open: string[] = [];
    const entries = readdirSync(cloud.dataDir, { recursive: true, withFileTypes: true });
    for (const path of [cloud.dataDir, ...entries.map((e) => join(e.parentPath, e.name))]) {
      if (statSync(path).mode & 0o077) open.push(`${path} ${(statSync(path).mode & 0o777).toString(8)}`);
    }
    expect(entries.map((e) => e.name)).toEqual(expect.arrayContaining(["cloud.sqlite3", "cloud.sqlite3-wal", "service.key", "objects"]));
    expect(open).toEqual([]);
  });
});
