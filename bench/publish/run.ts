// Publishing an interactive project as a link from the real program to velmora-cloud on loopback.
//  1. First publish (every scene baked at the share sizes through the sidecar, every piece sent)
//     against its anchor measured in the same run: the very FFmpeg argument lists the bake ran,
//     replayed bare one after another, plus curl sending the same files through the same upload
//     calls two at a time (goal ≤ 1.3×).
//  2. An unchanged second publish (nothing baked or sent: fingerprints, one lookup, the manifest
//     and the link's update) against a plain client making those same requests (goal ≤ 3×).
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/publish/run.ts           20 scenes of 3 s
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/publish/run.ts --quick   3 scenes of 1 s
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, statSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { App, until, velmoraBin } from "../../tests/e2e/driver";
import { pageBundle } from "../../tests/e2e/page-bundle";
import { CloudService } from "../../tests/servers/cloud-service";
import { bareSidecar, inSeconds, median } from "../support/measure";

const quick = process.argv.includes("--quick");
const SCENES = quick ? 3 : 20;
const SECONDS = quick ? 1 : 3;
const ROUNDS = quick ? 2 : 7;
const S = 1_000_000;

// --- the project: scenes in a row with a scored question after every fourth ---------------------

function project() {
  const nodes: Record<string, unknown>[] = [];
  for (let i = 0; i < SCENES; i++) {
    const next = i + 1 < SCENES ? `s${i + 1}` : "end";
    const asks = i % 4 === 3 && i + 1 < SCENES;
    nodes.push({
      id: `s${i}`, type: "scene", name: `Scene ${i + 1}`, exits: { next: asks ? `q${i}` : next },
      timeline: {
        video: [{ id: `v${i}`, name: "V1", transitions: [], items: [{ id: `c${i}`, kind: "clip", asset: "talk", start: 0, duration: SECONDS * S, sourceIn: (i % 5) * S, transform: { x: 0, y: 0, width: 1, height: 1, fit: "cover" } }] }],
        audio: [], markers: [],
      },
    });
    if (asks)
      nodes.push({
        id: `q${i}`, type: "interaction", points: 1, exits: { correct: next, incorrect: next },
        interaction: { kind: "multiple-choice", scored: true, question: `Question ${i}`, choices: [{ id: "a", text: "Yes", correct: true }, { id: "b", text: "No", correct: false }] },
      });
  }
  nodes.push({ id: "end", type: "end", exits: {} });
  return {
    format: "velmora-project", schema: 1, id: "bench", revision: 0, name: "Bench quiz", updatedAt: "2026-01-01T00:00:00.000Z",
    settings: { width: 1280, height: 720, fps: 30, background: "#000000" },
    assets: [{ id: "talk", kind: "video", name: "talk", local: { path: "Recordings/Video/talk.mp4" }, hasAudio: true, duration: 10 * S, width: 1280, height: 720 }],
    captions: [],
    flow: { start: "s0", nodes, variables: [], viewer: { seek: "free", chapters: true } },
    output: { mode: "dynamic", route: {} },
    bakes: [],
    soundtracks: [],
  };
}

// --- the plain clients ----------------------------------------------------------------------------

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

/** One part with curl, its bytes cut from the file by dd; answers the ETag. */
function curlPart(file: string, partSize: number, part: { partNumber: number; url: string }, size: number): Promise<string> {
  const start = (part.partNumber - 1) * partSize;
  const length = Math.min(partSize, size - start);
  const script = `dd if="$1" iflag=skip_bytes,count_bytes skip=$2 count=$3 status=none | curl -sS -f -X PUT --data-binary @- -o /dev/null -D - "$4"`;
  const child = spawn("sh", ["-c", script, "sh", file, String(start), String(length), part.url], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  return new Promise((done, fail) =>
    child.on("close", (code) => {
      const etag = /^etag:\s*(\S+)/im.exec(out)?.[1];
      if (code === 0 && etag) done(etag);
      else fail(new Error(`curl failed on part ${part.partNumber} of ${file} (${code}):\n${out}`));
    }),
  );
}

/** Sends every file through the service's upload calls with curl, two files at a time. */
async function curlFiles(cloud: CloudService, token: string, files: string[]): Promise<number> {
  const t0 = performance.now();
  let next = 0;
  const worker = async () => {
    for (let i = next++; i < files.length; i = next++) {
      const file = files[i]!;
      const size = statSync(file).size;
      const upload = await api<Upload>(cloud, token, "POST", "/v1/uploads", { name: `curl/${Date.now()}-${i}.mp4`, size, contentType: "video/mp4" });
      const parts = [];
      for (const part of upload.parts) parts.push({ partNumber: part.partNumber, etag: await curlPart(file, upload.partSize, part, size) });
      await api(cloud, token, "POST", `/v1/uploads/${upload.id}/complete`, { parts });
    }
  };
  await Promise.all([worker(), worker()]);
  return performance.now() - t0;
}

/** The requests an unchanged publish makes, from a plain client: one lookup, the manifest's upload, the link's update. */
async function plainRepublish(cloud: CloudService, token: string, keys: string[], body: Blob): Promise<number> {
  const t0 = performance.now();
  await api(cloud, token, "POST", "/v1/objects/lookup", { names: keys });
  const upload = await api<Upload>(cloud, token, "POST", "/v1/uploads", { name: `p/bench/manifest-${Date.now()}.json`, size: body.size, contentType: "application/json" });
  const put = await fetch(upload.parts[0]!.url, { method: "PUT", body });
  if (!put.ok) throw new Error(`manifest part: ${put.status}`);
  const object = await api<{ id: string }>(cloud, token, "POST", `/v1/uploads/${upload.id}/complete`, { parts: [{ partNumber: 1, etag: put.headers.get("etag") }] });
  const { links } = await api<{ links: { token: string; revokedAt?: number | null }[] }>(cloud, token, "GET", "/v1/links?projectId=bench");
  const live = links.find((l) => !l.revokedAt)!;
  await api(cloud, token, "PUT", `/v1/links/${encodeURIComponent(live.token)}`, { manifestObjectId: object.id, title: "Bench quiz" });
  return performance.now() - t0;
}

// --- the run ----------------------------------------------------------------------------------------

type Outcome = { ms: number; uploaded: { files: number; bytes: number }; reused: { files: number }; revision: number; runs: string[][] } | { error: string };

const cloud = await CloudService.start({ mail: false, config: { limits: { storageBytes: 64 * 2 ** 30 } } });
const signUp = await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
  method: "POST",
  headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
  body: JSON.stringify({ name: "Bench", email: "bench@example.com", password: "correct horse" }),
});
const token = signUp.headers.get("set-auth-token")!;
await api(cloud, token, "POST", "/v1/me/policy");
const bundle = await pageBundle("../../bench/publish/entry.ts", "publishBench", { VITE_VELMORA_CLOUD: cloud.origin });
const app = await App.start({ env: { VELMORA_TEST_CLOUD: cloud.origin } });
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
  await app.useWindow("main", 60000);
  const library = join(app.home, "data/com.nordquill.velmora/library");
  const store = join(app.home, "cache/com.nordquill.velmora/shared");
  const replay = join(library, "bench-replay");
  mkdirSync(join(library, "Recordings/Video"), { recursive: true });
  const ffmpeg = join(dirname(velmoraBin), "velmora-ffmpeg");
  const made = spawnSync(ffmpeg, ["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440",
    "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", join(library, "Recordings/Video/talk.mp4")]);
  if (made.status !== 0) throw new Error(made.stderr.toString());
  await app.run(`if (!window.publishBench) { ${bundle} } window.publishBench.setImpersonationToken(args[0]); return 1;`, token);

  /**
   * Publishes in the page and waits: a render may outlast one script call. With `replayRoot`,
   * each render's argument list is kept, pointed at a copy of its work files made before it runs.
   */
  async function publish(replayRoot: string | null): Promise<Outcome> {
    await app.run(
      `const s = window.publishBench;
       window.publishRun = null;
       const runs = [];
       const copies = [];
       const root = args[1];
       const record = root === null ? undefined : (list) => {
         const i = runs.length;
         const work = list.map((a) => /^(.*\\/render\\.work\\/[^/]+)/.exec(a)?.[1]).find(Boolean);
         const into = root + "/" + i;
         const out = list.map((a) => (work ? a.split(work).join(into) : a));
         out[out.length - 1] = into + "/section.mp4";
         runs.push(out);
         copies.push((async () => {
           await s.invoke("plugin:fs|mkdir", { path: into, options: { recursive: true } });
           if (!work) return;
           for (const e of await s.invoke("plugin:fs|read_dir", { path: work }))
             if (!e.name.endsWith(".mp4")) await s.invoke("plugin:fs|copy_file", { fromPath: work + "/" + e.name, toPath: into + "/" + e.name });
         })());
       };
       const t0 = performance.now();
       s.publishProjectLink(args[0], { bake: (p, onStage, signal) => s.bakeProject(p, onStage, signal, record ? { record } : {}) }).then(
         async (r) => {
           const ms = performance.now() - t0;
           await Promise.all(copies);
           window.publishRun = { ms, uploaded: r.uploaded, reused: r.reused, revision: r.link.revision, runs };
         },
         (e) => (window.publishRun = { error: String((e && e.message) || e) }));
       return 1;`,
      project(),
      replayRoot,
    );
    return until("the publish", () => app.run<Outcome | null>("return window.publishRun;").then((r) => r ?? undefined), 3_600_000, 250);
  }

  const first = await publish(replay);
  if ("error" in first) throw new Error(`the first publish failed: ${first.error}`);
  const sections = readdirSync(store).filter((n) => n.endsWith(".mp4"));
  // A render may first try an encoder that fails before one works: those tries are replayed too.
  if (first.uploaded.files !== sections.length || first.runs.length < sections.length)
    throw new Error(`expected every one of the ${sections.length} sections rendered and sent, got ${first.runs.length} renders and ${first.uploaded.files} uploads`);

  const renderStart = performance.now();
  for (const args of first.runs) await bareSidecar(args, { anyExit: true });
  const replayed = readdirSync(replay).filter((run) => readdirSync(join(replay, run)).includes("section.mp4")).length;
  if (replayed < sections.length) throw new Error(`only ${replayed} of ${sections.length} replayed renders made their section`);
  const bareRenders = performance.now() - renderStart;
  const curlMs = await curlFiles(cloud, token, sections.map((n) => join(store, n)));
  const anchor = bareRenders + curlMs;

  const keys = sections.map((n) => `p/bench/${n}`);
  // The plain client sends the same manifest bytes the program sent.
  const { links } = await api<{ links: { manifestUrl: string }[] }>(cloud, token, "GET", "/v1/links?projectId=bench");
  const manifestAnswer = await fetch(new URL(links[0]!.manifestUrl, cloud.origin), { headers: { Authorization: `Bearer ${token}` } });
  if (!manifestAnswer.ok) throw new Error(`the link's manifest: ${manifestAnswer.status}`);
  const manifest = new Blob([await manifestAnswer.arrayBuffer()]);
  const again: number[] = [];
  const plain: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    const second = await publish(null);
    if ("error" in second) throw new Error(`the second publish failed: ${second.error}`);
    if (second.uploaded.files !== 0 || second.runs.length !== 0) throw new Error(`an unchanged publish made or sent something: ${JSON.stringify(second.uploaded)}`);
    again.push(second.ms);
    plain.push(await plainRepublish(cloud, token, keys, manifest));
  }

  const mib = first.uploaded.bytes / 2 ** 20;
  console.log(`publish, ${SCENES} scenes of ${SECONDS} s at 1280x720 (${sections.length} sections from ${first.runs.length} sidecar runs, ${mib.toFixed(1)} MiB); ${cpus().length} processors, load ${loadavg()[0]!.toFixed(1)}`);
  console.log(`first publish: ${inSeconds(first.ms)}; bare renders ${inSeconds(bareRenders)} + curl ${inSeconds(curlMs)} = ${inSeconds(anchor)}`);
  console.log(`first publish/anchor: ${(first.ms / anchor).toFixed(2)} (goal ≤ 1.3)`);
  console.log(`unchanged publish: median ${median(again).toFixed(0)} ms; plain client, same requests: median ${median(plain).toFixed(0)} ms (${ROUNDS} rounds)`);
  console.log(`unchanged publish/plain client: ${(median(again) / median(plain)).toFixed(2)} (goal ≤ 3)`);
} catch (error) {
  console.error(`velmora-cloud's output:\n${cloud.log()}`);
  throw error;
} finally {
  await app.stop();
  await cloud.stop();
}
