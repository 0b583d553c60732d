// Sync commits on velmora-cloud: accounts each uploading and committing 64 KiB files at once, on
// one process and on two processes (--threads 2 each) sharing one PostgreSQL database, objects
// folder and key (SQLite, one process, printed beside them); and the time from a commit's answer
// to "changed" on a socket of the same process and of the other process.
//
//   npx tsx bench/sync-service/run.ts          (16 accounts × 32 files)
//   npx tsx bench/sync-service/run.ts --quick  (SQLite and one PostgreSQL pair, 4 × 4: checks it runs)
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import WebSocket from "ws";
import { CloudService } from "../../tests/servers/cloud-service";
import { Postgres } from "../../tests/servers/postgres";

const quick = process.argv.includes("--quick");
const ACCOUNTS = quick ? 4 : 16;
const FILES = quick ? 4 : 32;
const SIZE = 64 * 1024;
const NOTICES = quick ? 5 : 40;

interface Account {
  token: string;
}

async function json<T>(origin: string, token: string, method: string, path: string, body?: unknown): Promise<T> {
  const answer = await fetch(origin + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${await answer.text()}`);
  return (await answer.json()) as T;
}

async function account(origin: string, n: number, tag: string): Promise<Account> {
  const answer = await fetch(`${origin}/api/auth/sign-up/email`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
    body: JSON.stringify({ name: "Bench", email: `bench${n}-${tag}@example.com`, password: "correct horse" }),
  });
  const token = answer.headers.get("set-auth-token");
  if (!token) throw new Error(`sign-up: ${answer.status}`);
  await json(origin, token, "POST", "/v1/me/policy");
  return { token };
}

/** Uploads and commits one new file; answers when the commit's answer arrived. */
async function commitOne(origin: string, a: Account, path: string): Promise<number> {
  const bytes = randomBytes(SIZE);
  const hash = createHash("sha256").update(bytes).digest("hex");
  const started = await json<{ upload: { id: string; url: string } }>(origin, a.token, "POST", "/v1/sync/files", {
    space: "",
    path,
    size: SIZE,
    hash,
    contentType: "application/octet-stream",
  });
  const put = await fetch(started.upload.url, { method: "PUT", body: new Uint8Array(bytes) });
  if (!put.ok) throw new Error(`PUT: ${put.status}`);
  await json(origin, a.token, "POST", "/v1/sync/commit", { space: "", path, base: 0, objectId: started.upload.id, hash, modifiedAt: Date.now(), device: "bench" });
  return performance.now();
}

/** Commits per second with every account writing its files one after another, all at once. */
async function throughput(origins: string[], accounts: Account[], tag: string): Promise<number> {
  const start = performance.now();
  await Promise.all(
    accounts.map(async (a, n) => {
      for (let f = 0; f < FILES; f++) await commitOne(origins[(n + f) % origins.length]!, a, `Recordings/Video/${tag}-${f}.mp4`);
    }),
  );
  return (ACCOUNTS * FILES) / ((performance.now() - start) / 1000);
}

async function socketOf(origin: string, a: Account): Promise<WebSocket> {
  const { url } = await json<{ url: string }>(origin, a.token, "POST", "/v1/sync/live");
  const socket = new WebSocket(url);
  await new Promise<void>((resolve, reject) => {
    socket.onopen = () => resolve();
    socket.onerror = () => reject(new Error("the socket didn't open"));
  });
  return socket;
}

/** p95 of commit-answer → "changed" on a socket opened at `listenAt`, commits sent to `commitAt`. */
async function noticeDelay(commitAt: string, listenAt: string, a: Account, tag: string): Promise<number> {
  const socket = await socketOf(listenAt, a);
  const delays: number[] = [];
  for (let i = 0; i < NOTICES; i++) {
    const heard = new Promise<number>((resolve) => {
        socket.onmessage = (event) => {
        if (String(event.data) === "changed") resolve(performance.now());
      };
    });
    const answered = commitOne(commitAt, a, `Scripts/${tag}-${i}.txt`);
    const [at, done] = await Promise.all([heard, answered]);
    delays.push(Math.max(0, at - done));
  }
  socket.close();
  delays.sort((x, y) => x - y);
  return delays[Math.min(delays.length - 1, Math.floor(delays.length * 0.95))]!;
}

const config = { limits: { storageBytes: 1024 * 1024 * 1024 * 64 } };
const services: CloudService[] = [];
const pg = await Postgres.start();
const shared = mkdtempSync(join(tmpdir(), "velmora-sync-bench-"));
try {
  const sqlite = await CloudService.start({ mail: false, config, args: ["--threads", "2"] });
  services.push(sqlite);
  // Sign-ups are limited per address: each database gets its accounts once.
  const made = (origin: string, tag: string) => Promise.all(Array.from({ length: ACCOUNTS }, (_, n) => account(origin, n, tag)));
  const sqliteRate = await throughput([sqlite.origin], await made(sqlite.origin, "sqlite"), "sqlite");

  const one = await CloudService.start({ mail: false, config, database: pg.url, dataDir: join(shared, "a"), objectsDir: join(shared, "objects"), args: ["--threads", "2"] });
  services.push(one);
  const accounts = await made(one.origin, "pg");
  const oneRate = await throughput([one.origin], accounts, "one");
  const key = ["--secret-key-file", join(shared, "a", "service.key"), "--threads", "2"];
  const two = await CloudService.start({ mail: false, config, database: pg.url, dataDir: join(shared, "b"), objectsDir: join(shared, "objects"), args: key });
  services.push(two);
  const twoRate = await throughput([one.origin, two.origin], accounts, "two");
  const same = await noticeDelay(one.origin, one.origin, accounts[0]!, "same");
  const other = await noticeDelay(one.origin, two.origin, accounts[0]!, "other");

  const load = loadavg().map((x) => x.toFixed(2)).join(" ");
  console.log(`sync commits (${ACCOUNTS} accounts × ${FILES} files of 64 KiB; load average ${load}):`);
  console.log(`  SQLite, one process:           ${sqliteRate.toFixed(0)} commits/s`);
  console.log(`  PostgreSQL, one process:       ${oneRate.toFixed(0)} commits/s`);
  console.log(`  PostgreSQL, two processes:     ${twoRate.toFixed(0)} commits/s (${(twoRate / oneRate).toFixed(2)}× one; goal ≥ 1.5× on 6 free cores)`);
  console.log(`commit → "changed" p95: same process ${same.toFixed(1)} ms, other process ${other.toFixed(1)} ms (${(other / Math.max(same, 0.1)).toFixed(2)}×; goal ≤ 3×)`);
} finally {
  for (const s of services) await s.stop();
  await pg.stop();
  rmSync(shared, { recursive: true, force: true });
}
