// The library sync in the real program against velmora-cloud on loopback, each figure beside an
// anchor measured in the same run:
//  - the first pass after "Sync now" over a library of many 8 KiB files, against a plain Node
//    client making the same requests one file after another (hash, start, PUT, commit) (≤ 1.5×);
//  - a pass with nothing changed, against the library listing the same folders (≤ 2×);
//  - a second device (a fresh program) pulling all of them, against the plain client paging
//    the changes and fetching each file into place (≤ 1.5×);
//  - the engine hashing a large file and downloading one, against `sha256sum` and curl (≥ 0.6×
//    the throughput each);
// with the ".sync.json" bytes each pass wrote, how much the web process grew, and the requests
// per file the program made. Each figure is printed as soon as it is measured.
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/sync/run.ts           10,000 files, 1 GiB
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/sync/run.ts --quick   300 files, 32 MiB
// SYNC_BENCH_FILES and SYNC_BENCH_MIB set the sizes.
import { execFileSync } from "node:child_process";
import { createHash, randomFillSync } from "node:crypto";
import { closeSync, mkdirSync, mkdtempSync, openSync, readSync, readdirSync, renameSync, rmSync, statSync, utimesSync, writeFileSync, writeSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { App, mainWebProcess, residentBytes, until } from "../../tests/e2e/driver";
import { pageBundle } from "../../tests/e2e/page-bundle";
import { SessionBus } from "../../tests/e2e/shell-keyring";
import { CloudService } from "../../tests/servers/cloud-service";

const quick = process.argv.includes("--quick");
const KiB = 1024;
const MiB = 1024 * KiB;
const FILES = Number(process.env["SYNC_BENCH_FILES"] ?? (quick ? 300 : 10_000));
const BIG_MIB = Number(process.env["SYNC_BENCH_MIB"] ?? (quick ? 32 : 1024));
const FILE_BYTES = 8 * KiB;
const PER_FOLDER = 100;
const UNCHANGED_ROUNDS = quick ? 1 : 3;
const password = "correct horse";
const program = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" };
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;

/** The library paths of the small files: folders of 100 under "Scripts". */
const paths = Array.from({ length: FILES }, (_, i) => `Scripts/Folder ${String(Math.floor(i / PER_FOLDER)).padStart(3, "0")}/note ${String(i).padStart(5, "0")}.txt`);

/** Writes the small files under `root`, dated two minutes back so the engine takes them as settled. */
function makeLibrary(root: string): void {
  const bytes = Buffer.alloc(FILE_BYTES);
  const when = new Date(Date.now() - 120_000);
  for (const path of paths) {
    const abs = join(root, path);
    mkdirSync(dirname(abs), { recursive: true });
    randomFillSync(bytes);
    writeFileSync(abs, bytes);
    utimesSync(abs, when, when);
  }
}

function makeBig(path: string): void {
  const slice = Buffer.alloc(8 * MiB);
  const fd = openSync(path, "w");
  for (let at = 0; at < BIG_MIB * MiB; at += slice.length) {
    randomFillSync(slice);
    writeSync(fd, slice, 0, Math.min(slice.length, BIG_MIB * MiB - at));
  }
  closeSync(fd);
}

// --- the plain client -----------------------------------------------------------------------------

async function api<T>(cloud: CloudService, token: string, method: string, path: string, body?: unknown): Promise<T> {
  const answer = await fetch(cloud.origin + path, { method, headers: { ...program, Authorization: `Bearer ${token}` }, body: body === undefined ? undefined : JSON.stringify(body) });
  if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${await answer.text()}`);
  return (await answer.json()) as T;
}

async function signUp(cloud: CloudService, email: string): Promise<string> {
  const answer = await fetch(`${cloud.origin}/api/auth/sign-up/email`, { method: "POST", headers: program, body: JSON.stringify({ name: "Bench", email, password }) });
  const token = answer.headers.get("set-auth-token");
  if (!token) throw new Error(`sign-up: ${answer.status} ${await answer.text()}`);
  await api(cloud, token, "POST", "/v1/me/policy");
  return token;
}

interface Change {
  id: string;
  path: string;
  size: number;
  deleted?: string;
}

/** What the engine sends for each new file: its hash, the start, the bytes, the commit. */
async function plainPush(cloud: CloudService, token: string, root: string): Promise<number> {
  const started = performance.now();
  await api(cloud, token, "GET", "/v1/sync/changes?space=&after=0");
  for (const path of paths) {
    const bytes = await readFile(join(root, path));
    const hash = createHash("sha256").update(bytes).digest("hex");
    const { upload } = await api<{ upload: { id: string; url: string } }>(cloud, token, "POST", "/v1/sync/files", { space: "", path, size: bytes.length, hash, contentType: "text/plain" });
    const put = await fetch(upload.url, { method: "PUT", headers: { "Content-Type": "text/plain" }, body: bytes });
    await put.arrayBuffer();
    if (!put.ok) throw new Error(`PUT ${path}: ${put.status}`);
    await api(cloud, token, "POST", "/v1/sync/commit", { space: "", path, base: 0, objectId: upload.id, hash, modifiedAt: Date.now(), device: "Plain" });
  }
  return performance.now() - started;
}

/** Pages through the changes, then fetches each file into a ".download" file renamed into place. */
async function plainPull(cloud: CloudService, token: string, root: string): Promise<{ ms: number; count: number }> {
  const started = performance.now();
  const files: Change[] = [];
  for (let after = "0"; ; ) {
    const page = await api<{ files: Change[]; cursor: string; more: boolean }>(cloud, token, "GET", `/v1/sync/changes?space=&after=${after}`);
    files.push(...page.files.filter((f) => f.deleted === undefined));
    after = page.cursor;
    if (!page.more) break;
  }
  for (const file of files) {
    const { url } = await api<{ url: string }>(cloud, token, "GET", `/v1/sync/files/${encodeURIComponent(file.id)}/download`);
    const answer = await fetch(url);
    if (!answer.ok) throw new Error(`GET ${file.path}: ${answer.status}`);
    const target = join(root, file.path);
    mkdirSync(dirname(target), { recursive: true });
    const temp = join(dirname(target), `.${basename(target)}.download`);
    await writeFile(temp, Buffer.from(await answer.arrayBuffer()));
    renameSync(temp, target);
  }
  return { ms: performance.now() - started, count: files.length };
}

/** Puts `file` in the cloud in parts, as the engine does with a large file; answers its file id. */
async function commitBig(cloud: CloudService, token: string, file: string, path: string): Promise<string> {
  const size = statSync(file).size;
  const hash = execFileSync("sha256sum", [file], { encoding: "utf8" }).split(" ")[0]!;
  type Part = { partNumber: number; url: string };
  const { upload } = await api<{ upload: { id: string; url?: string; partCount: number; partSize: number; parts: Part[] } }>(cloud, token, "POST", "/v1/sync/files", { space: "", path, size, hash, contentType: "application/octet-stream" });
  if (upload.url !== undefined) {
    // Small enough for one part: the PUT stores it under the upload's id.
    const put = await fetch(upload.url, { method: "PUT", body: await readFile(file) });
    await put.arrayBuffer();
    if (!put.ok) throw new Error(`PUT: ${put.status}`);
    const one = await api<{ file: { id: string } }>(cloud, token, "POST", "/v1/sync/commit", { space: "", path, base: 0, objectId: upload.id, hash, modifiedAt: Date.now(), device: "Plain" });
    return one.file.id;
  }
  const addresses = new Map(upload.parts.map((p) => [p.partNumber, p.url]));
  for (let n = 101; n <= upload.partCount; n += 100) {
    const numbers = Array.from({ length: Math.min(100, upload.partCount - n + 1) }, (_, i) => n + i);
    const more = await api<{ parts: Part[] }>(cloud, token, "POST", `/v1/uploads/${upload.id}/parts`, { partNumbers: numbers });
    for (const p of more.parts) addresses.set(p.partNumber, p.url);
  }
  const fd = openSync(file, "r");
  const parts: { partNumber: number; etag: string }[] = [];
  try {
    for (let n = 1; n <= upload.partCount; n++) {
      const start = (n - 1) * upload.partSize;
      const bytes = Buffer.alloc(Math.min(upload.partSize, size - start));
      readSync(fd, bytes, 0, bytes.length, start);
      const put = await fetch(addresses.get(n)!, { method: "PUT", body: bytes });
      await put.arrayBuffer();
      const etag = put.headers.get("etag");
      if (!put.ok || !etag) throw new Error(`part ${n}: ${put.status}`);
      parts.push({ partNumber: n, etag });
    }
  } finally {
    closeSync(fd);
  }
  const object = await api<{ id: string }>(cloud, token, "POST", `/v1/uploads/${upload.id}/complete`, { parts });
  const committed = await api<{ file: { id: string } }>(cloud, token, "POST", "/v1/sync/commit", { space: "", path, base: 0, objectId: object.id, hash, modifiedAt: Date.now(), device: "Plain" });
  return committed.file.id;
}

// --- the program ----------------------------------------------------------------------------------

interface Counts {
  requests: number;
  stateWrites: number;
  stateChars: number;
}

/** Starts a program with a fresh home. */
async function device(bus: SessionBus, cloud: CloudService): Promise<{ app: App; library: string }> {
  // The program's pages may reach a loopback service only when it is named to them.
  const app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  const library = join(app.home, "data/com.nordquill.velmora/library");
  return { app, library };
}

/** Signs in and counts, from here on, the page's requests and its ".sync.json" writes. */
async function signIn(app: App, bundle: string, email: string): Promise<void> {
  await app.run(
    `if (!window.syncBench) { ${bundle} }
     const b = window.syncBench;
     const pageFetch = window.fetch;
     const failed = [];
     window.fetch = (...a) => pageFetch(...a).catch((e) => { failed.push(String(a[0]) + ": " + e.message); throw e; });
     try {
       if ((await b.accountStore.signIn(args[0], args[1])) !== "in") throw new Error("the sign-in wants a second step");
     } catch (e) {
       throw new Error(e.message + " " + failed.join("; "));
     } finally {
       window.fetch = pageFetch;
     }
     await b.libraryStore.ready();
     if (!b.syncEngine.on) throw new Error("sync is off: " + b.syncEngine.blocked);
     const counts = (window.syncBenchCounts = { requests: 0, stateWrites: 0, stateChars: 0 });
     // A name of its own: the bundle above runs in this same scope and calls the page's fetch.
     const countedFetch = window.fetch;
     window.fetch = (...a) => { counts.requests++; return countedFetch(...a); };
     const lib = b.library();
     const writeText = lib.writeText.bind(lib);
     lib.writeText = (path, text) => {
       if (path === ".sync.json") { counts.stateWrites++; counts.stateChars += text.length; }
       return writeText(path, text);
     };`,
    email,
    password,
  );
}

/** Runs `body` in the page (it may take longer than one script may run), watching from here. */
async function inPage<T>(app: App, body: string, args: unknown[] = [], watch: () => void = () => {}): Promise<{ value: T; ms: number; counts: Counts }> {
  await app.exec(
    `const args = Array.from(arguments);
     const b = window.syncBench;
     const c = window.syncBenchCounts;
     const before = { ...c };
     window.syncBenchResult = undefined;
     const started = performance.now();
     (async () => { ${body} })().then(
       (value) => (window.syncBenchResult = { value: value ?? null, ms: performance.now() - started,
         counts: Object.fromEntries(Object.keys(c).map((k) => [k, c[k] - before[k]])) }),
       (e) => (window.syncBenchResult = { error: String((e && e.message) || e) }));
     return 1;`,
    ...args,
  );
  const result = await until(
    "the page's work",
    async () => {
      watch();
      return (await app.exec<{ value: T; ms: number; counts: Counts; error?: string } | null>("return window.syncBenchResult || null;")) ?? undefined;
    },
    4 * 3_600_000,
    250,
  );
  if (result.error !== undefined) throw new Error(result.error);
  return result;
}

/** Peak resident growth of the page's process while `work` runs. */
async function watched<T>(app: App, work: (watch: () => void) => Promise<T>): Promise<{ result: T; growth: number }> {
  const pid = mainWebProcess(app.exitFile);
  const before = residentBytes(pid);
  let peak = before;
  const result = await work(() => (peak = Math.max(peak, residentBytes(pid))));
  peak = Math.max(peak, residentBytes(pid));
  return { result, growth: peak - before };
}

const perFile = (c: Counts) => `${(c.requests / FILES).toFixed(1)} requests per file`;
const ratio = (a: number, b: number) => (a / b).toFixed(2);
const rate = (ms: number) => `${(BIG_MIB / (ms / 1000)).toFixed(0)} MiB/s`;
const written = (c: Counts) => `${c.stateWrites} writes, ${(c.stateChars / MiB).toFixed(1)} MiB`;

const cloud = await CloudService.start({ mail: false, config: { limits: { storageBytes: 64 * 1024 * MiB } } });
const bus = await SessionBus.start(true);
const scratch = mkdtempSync(join(tmpdir(), "velmora-sync-bench-"));
const apps: App[] = [];
try {
  console.log(`sync bench: ${FILES} files of 8 KiB in folders of ${PER_FOLDER}, a ${BIG_MIB} MiB file; ${cpus().length} processors, load average ${load()} (a shared machine)`);
  const plainToken = await signUp(cloud, "plain@example.com");
  const bigToken = await signUp(cloud, "big@example.com");
  await signUp(cloud, "program@example.com");
  const bundle = await pageBundle("../../bench/sync/entry.ts", "syncBench", { VITE_VELMORA_CLOUD: cloud.origin });

  // The plain client: its own account, the same files.
  const plainFrom = join(scratch, "plain-from");
  makeLibrary(plainFrom);
  const plainPushMs = await plainPush(cloud, plainToken, plainFrom);
  const plainTo = join(scratch, "plain-to");
  const pulled = await plainPull(cloud, plainToken, plainTo);
  if (pulled.count !== FILES) throw new Error(`the plain client pulled ${pulled.count} of ${FILES} files`);

  // The first device: its library was there before sign-in, so its first pass leaves it local;
  // "Sync now" then sends it.
  const first = await device(bus, cloud);
  apps.push(first.app);
  makeLibrary(first.library);
  await signIn(first.app, bundle, "program@example.com");
  const opening = await inPage<string | null>(first.app, `await b.syncEngine.run(); return b.syncEngine.error;`);
  if (opening.value) throw new Error(`the program's first pass failed: ${opening.value}`);
  const push = await watched(first.app, (watch) =>
    inPage<{ files: number; error: string | null }>(
      first.app,
      `await b.syncEngine.syncNow(["Scripts"]);
       // The pass runs here rather than from the timer "Sync now" set.
       b.syncEngine.stop();
       await b.syncEngine.run();
       return { files: Object.keys(b.syncEngine.state.files).length, error: b.syncEngine.error };`,
      [],
      watch,
    ),
  );
  if (push.result.value.error || push.result.value.files !== FILES) throw new Error(`the first pass synced ${push.result.value.files} of ${FILES} files: ${push.result.value.error}`);
  console.log(`first pass after syncNow: program ${push.result.ms.toFixed(0)} ms, plain client ${plainPushMs.toFixed(0)} ms; program/plain ${ratio(push.result.ms, plainPushMs)} (goal ≤ 1.5); ${perFile(push.result.counts)}; load average ${load()}`);

  // Nothing changed, against the listing of the folders sync takes, with each file's status.
  const unchanged: number[] = [];
  const listing: number[] = [];
  let unchangedCounts: Counts | undefined;
  for (let round = 0; round < UNCHANGED_ROUNDS; round++) {
    const pass = await inPage<string | null>(first.app, `await b.syncEngine.run(); return b.syncEngine.error;`);
    if (pass.value) throw new Error(`the unchanged pass failed: ${pass.value}`);
    unchanged.push(pass.ms);
    unchangedCounts ??= pass.counts;
    const listed = await inPage<number>(
      first.app,
      `const lib = b.library();
       let files = 0;
       const walk = async (folder) => { for (const e of await lib.list(folder)) { if (e.kind === "dir") await walk(e.path); else files++; } };
       for (const root of ["Recordings", "Scripts", "Projects"]) await walk(root);
       return files;`,
    );
    if (listed.value !== FILES) throw new Error(`the listing found ${listed.value} files`);
    listing.push(listed.ms);
  }
  console.log(`unchanged pass: program ${median(unchanged).toFixed(0)} ms, library listing ${median(listing).toFixed(0)} ms; program/listing ${ratio(median(unchanged), median(listing))} (goal ≤ 2); ${perFile(unchangedCounts!)}; load average ${load()}`);

  // A large file: hashed where it lies, and downloaded from the cloud.
  const big = join(first.library, "bench-big.bin");
  makeBig(big);
  execFileSync("sha256sum", [big]); // both read it from the page cache
  let started = performance.now();
  const expected = execFileSync("sha256sum", [big], { encoding: "utf8" }).split(" ")[0];
  const sha256sumMs = performance.now() - started;
  const hashing = await watched(first.app, (watch) => inPage<{ hash: string }>(first.app, `return await b.hashFile(b.library(), "bench-big.bin");`, [], watch));
  if (hashing.result.value.hash !== expected) throw new Error("the program's hash differs from sha256sum's");
  console.log(`hashing ${BIG_MIB} MiB: program ${hashing.result.ms.toFixed(0)} ms (${rate(hashing.result.ms)}), sha256sum ${sha256sumMs.toFixed(0)} ms (${rate(sha256sumMs)}); throughput program/sha256sum ${ratio(sha256sumMs, hashing.result.ms)} (goal ≥ 0.6); load average ${load()}`);
  const bigFile = join(scratch, "big.bin");
  renameSync(big, bigFile);
  await first.app.stop();
  apps.length = 0;

  // A second device, new to the account: its first pass pulls everything, each file small enough
  // to download at once.
  const second = await device(bus, cloud);
  apps.push(second.app);
  await signIn(second.app, bundle, "program@example.com");
  const pull = await watched(second.app, (watch) =>
    inPage<{ files: number; error: string | null }>(
      second.app,
      `await b.syncEngine.run();
       return { files: Object.keys(b.syncEngine.state.files).length, error: b.syncEngine.error };`,
      [],
      watch,
    ),
  );
  const onDisk = readdirSync(join(second.library, "Scripts"), { recursive: true }).filter((name) => String(name).endsWith(".txt")).length;
  if (pull.result.value.error || onDisk !== FILES) throw new Error(`the second device has ${onDisk} of ${FILES} files: ${pull.result.value.error}`);

  console.log(`second device pulling all: program ${pull.result.ms.toFixed(0)} ms, plain client ${pulled.ms.toFixed(0)} ms; program/plain ${ratio(pull.result.ms, pulled.ms)} (goal ≤ 1.5); ${perFile(pull.result.counts)}; load average ${load()}`);
  console.log(`.sync.json written: first pass ${written(push.result.counts)}; unchanged pass ${written(unchangedCounts!)}; second device ${written(pull.result.counts)}`);

  // The large file from the cloud, on the second device.
  const bigId = await commitBig(cloud, bigToken, bigFile, "Recordings/big.bin");
  const address = async () => (await api<{ url: string }>(cloud, bigToken, "GET", `/v1/sync/files/${encodeURIComponent(bigId)}/download`)).url;
  const curlTarget = join(scratch, "curl.bin");
  const curlUrl = await address();
  started = performance.now();
  execFileSync("curl", ["-sS", "-f", "-o", curlTarget, curlUrl]);
  const curlMs = performance.now() - started;
  rmSync(curlTarget);
  const pageUrl = await address();
  const downloading = await watched(second.app, (watch) =>
    inPage<null>(
      second.app,
      `const lib = b.library();
       await b.downloadTo(lib, "bench-download.bin", async () => args[0], { hash: args[2], size: args[1] }, () => {});`,
      [pageUrl, BIG_MIB * MiB, expected],
      watch,
    ),
  );
  if (statSync(join(second.library, "bench-download.bin")).size !== BIG_MIB * MiB) throw new Error("the program's download has the wrong size");
  console.log(`downloading ${BIG_MIB} MiB: program ${downloading.result.ms.toFixed(0)} ms (${rate(downloading.result.ms)}), curl ${curlMs.toFixed(0)} ms (${rate(curlMs)}); throughput program/curl ${ratio(curlMs, downloading.result.ms)} (goal ≥ 0.6); load average ${load()}`);
  console.log(`web process growth: first pass ${(push.growth / MiB).toFixed(0)} MiB, second device ${(pull.growth / MiB).toFixed(0)} MiB, hashing ${(hashing.growth / MiB).toFixed(0)} MiB, downloading ${(downloading.growth / MiB).toFixed(0)} MiB`);
} catch (error) {
  console.error(`velmora-cloud's output (end):\n${cloud.log().slice(-4000)}`);
  throw error;
} finally {
  for (const app of apps) await app.stop();
  bus.stop();
  await cloud.stop();
  rmSync(scratch, { recursive: true, force: true });
}
