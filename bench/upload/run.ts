// Uploading a library file in parts from the real program to velmora-cloud on loopback: the
// page's uploader with the source sharing makes of a library file (each part sent from the disk by
// the program), against curl sending the same parts (same part size, three at a time) to the same
// service in the same run. Figures: MiB/s of both, their ratio (goal ≥ 0.6), and how much the web
// process grows against four parts (goal: no more); the program's own process is shown beside it.
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/upload/run.ts           1 GiB
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/upload/run.ts --quick   32 MiB
// UPLOAD_BENCH_TRACE=1 also prints when each part's read and PUT began and how long each took.
import { spawn } from "node:child_process";
import { randomFillSync } from "node:crypto";
import { closeSync, mkdirSync, openSync, writeSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { pageBundle } from "../../tests/e2e/page-bundle";
import { App, appProcesses, mainWebProcess, residentBytes, sleep, until } from "../../tests/e2e/driver";
import { CloudService } from "../../tests/servers/cloud-service";

const quick = process.argv.includes("--quick");
const MiB = 1 << 20;
const mib = Number(process.env["UPLOAD_BENCH_MIB"] ?? (quick ? 32 : 1024));
const size = mib * MiB;
const tracing = process.env["UPLOAD_BENCH_TRACE"] === "1";

function makeFile(path: string): void {
  const slice = Buffer.alloc(8 * MiB);
  const fd = openSync(path, "w");
  for (let at = 0; at < size; at += slice.length) {
    randomFillSync(slice);
    writeSync(fd, slice, 0, Math.min(slice.length, size - at));
  }
  closeSync(fd);
}

interface Upload {
  id: string;
  partCount: number;
  partSize: number;
  parts: { partNumber: number; url: string }[];
}

async function api<T>(cloud: CloudService, token: string, method: string, path: string, body?: unknown): Promise<T> {
  const answer = await fetch(`${cloud.origin}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${await answer.text()}`);
  return (answer.status === 204 ? null : await answer.json()) as T;
}

/** One part with curl: its bytes cut from the file by dd, sent with their length; answers the ETag. */
function curlPart(file: string, partMiB: number, part: { partNumber: number; url: string }): Promise<string> {
  const script = `dd if="$1" bs=1048576 skip=$2 count=$3 status=none | curl -sS -f -X PUT --data-binary @- -o /dev/null -D - "$4"`;
  const child = spawn("sh", ["-c", script, "sh", file, String((part.partNumber - 1) * partMiB), String(partMiB), part.url], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  return new Promise((done, fail) =>
    // "close", not "exit": a process may end before everything it wrote has been read, and on a
    // busy machine the ETag line would then be missed from a part that was stored.
    child.on("close", (code) => {
      const etag = /^etag:\s*(\S+)/im.exec(out)?.[1];
      if (code === 0 && etag) done(etag);
      else fail(new Error(`curl failed on part ${part.partNumber} (${code}); it got:\n${out}`));
    }),
  );
}

async function curlUpload(cloud: CloudService, token: string, file: string): Promise<number> {
  const t0 = performance.now();
  const upload = await api<Upload>(cloud, token, "POST", "/v1/uploads", { name: "bench/curl.bin", size, contentType: "application/octet-stream" });
  const addresses = new Map(upload.parts.map((p) => [p.partNumber, p.url]));
  for (let n = 101; n <= upload.partCount; n += 100) {
    const numbers = Array.from({ length: Math.min(100, upload.partCount - n + 1) }, (_, i) => n + i);
    const more = await api<{ parts: { partNumber: number; url: string }[] }>(cloud, token, "POST", `/v1/uploads/${upload.id}/parts`, { partNumbers: numbers });
    for (const p of more.parts) addresses.set(p.partNumber, p.url);
  }
  const etags = new Map<number, string>();
  let next = 1;
  const worker = async () => {
    for (let n = next++; n <= upload.partCount; n = next++) etags.set(n, await curlPart(file, upload.partSize / MiB, { partNumber: n, url: addresses.get(n)! }));
  };
  await Promise.all([worker(), worker(), worker()]);
  const parts = [...etags.entries()].sort((a, b) => a[0] - b[0]).map(([partNumber, etag]) => ({ partNumber, etag }));
  const object = await api<{ id: string; size: number }>(cloud, token, "POST", `/v1/uploads/${upload.id}/complete`, { parts });
  const ms = performance.now() - t0;
  if (object.size !== size) throw new Error("curl's object has the wrong size");
  await api(cloud, token, "DELETE", `/v1/objects/${object.id}`);
  return ms;
}

const cloud = await CloudService.start({ mail: false, config: { limits: { storageBytes: 64 * size } } });
const signUp = await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
  method: "POST",
  headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
  body: JSON.stringify({ name: "Bench", email: "bench@example.com", password: "correct horse" }),
});
const token = signUp.headers.get("set-auth-token")!;
await api(cloud, token, "POST", "/v1/me/policy");
const bundle = await pageBundle("../../bench/upload/entry.ts", "uploadBench", { VITE_VELMORA_CLOUD: cloud.origin });
const app = await App.start();
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
  await app.useWindow("main", 60000);
  const library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(library, { recursive: true });
  const file = join(library, "bench-upload.bin");
  makeFile(file);

  const curlMs = await curlUpload(cloud, token, file);

  const pid = mainWebProcess(app.exitFile);
  await app.run(`if (!window.uploadBench) { ${bundle} } window.uploadBench.setImpersonationToken(args[0]); return 1;`, token);
  await sleep(1000);
  const shell = appProcesses(app.exitFile)[0]!;
  const before = residentBytes(pid);
  const shellBefore = residentBytes(shell);
  let peak = before;
  let shellPeak = shellBefore;
  const sampler = setInterval(() => {
    peak = Math.max(peak, residentBytes(pid));
    shellPeak = Math.max(shellPeak, residentBytes(shell));
  }, 100);
  // Started in the page and watched from here: a large file takes longer than one script may run.
  await app.exec(
    `const b = window.uploadBench;
     const tracing = arguments[0];
     window.uploadBenchResult = undefined;
     (async () => {
       const reader = await new b.DiskLibrary().openReader("bench-upload.bin");
       const trace = [];
       const t0 = performance.now();
       let partSize = 0;
       // The source sharing uses, each part's send (or read) timed when tracing.
       const source = b.readerSource(reader);
       const timed = (what, work) => async (s, e, ...rest) => {
         partSize = Math.max(partSize, e - s);
         const at = performance.now() - t0;
         const result = await work(s, e, ...rest);
         if (tracing) trace.push({ what, at, ms: performance.now() - t0 - at });
         return result;
       };
       const object = await b.uploadFile({ name: "bench/app.bin", contentType: "application/octet-stream",
         source: { size: source.size, read: timed("read", source.read),
                   ...(source.send ? { send: timed("send", source.send) } : {}) } });
       const ms = performance.now() - t0;
       await reader.close();
       return { ms, size: object.size, partSize, trace, road: source.send ? "sent by the program" : "read into the page" };
     })().then((r) => (window.uploadBenchResult = r), (e) => (window.uploadBenchResult = { error: String(e && e.message) }));
     return 1;`,
    tracing,
  );
  const result = await until(
    "the program's upload",
    () => app.exec<{ ms: number; size: number; partSize: number; road: string; trace: { what: string; at: number; ms: number }[]; error?: string } | null>("return window.uploadBenchResult || null;").then((r) => r ?? undefined),
    3_600_000,
    500,
  );
  if (result.error) throw new Error(`the program's upload failed: ${result.error}`);
  clearInterval(sampler);
  peak = Math.max(peak, residentBytes(pid));
  if (result.size !== size) throw new Error("the program's object has the wrong size");

  if (tracing) for (const e of result.trace) console.log(`  ${e.what.padEnd(4)} at ${e.at.toFixed(0).padStart(6)} ms, took ${e.ms.toFixed(0).padStart(5)} ms`);
  const rate = (ms: number) => (mib / (ms / 1000)).toFixed(0);
  const growth = (peak - before) / MiB;
  const fourParts = (4 * result.partSize) / MiB;
  console.log(`upload, ${mib} MiB library file in ${result.partSize / MiB} MiB parts, three at a time, ${result.road}; ${cpus().length} processors, load ${loadavg()[0]!.toFixed(1)}`);
  console.log(`curl:    ${curlMs.toFixed(0)} ms (${rate(curlMs)} MiB/s)`);
  console.log(`program: ${result.ms.toFixed(0)} ms (${rate(result.ms)} MiB/s)`);
  console.log(`program/curl throughput: ${(curlMs / result.ms).toFixed(2)} (goal ≥ 0.6)`);
  console.log(`web process growth: ${growth.toFixed(0)} MiB against four parts ${fourParts.toFixed(0)} MiB (goal: no more)`);
  console.log(`program process growth: ${((shellPeak - shellBefore) / MiB).toFixed(0)} MiB`);
} catch (error) {
  console.error(`velmora-cloud's output:\n${cloud.log()}`);
  throw error;
} finally {
  await app.stop();
  await cloud.stop();
}
