// CPU of velmora-cloud's process tree (the service and its ffmpeg relays) while it takes 20
// concurrent 720p broadcasts, uploaded piece by piece at the pace a live encoder makes them (one
// 2-s piece every 2 s), relays each to a local nginx-rtmp and answers each one's HLS playlist every
// 2 s; against 20 bare `ffmpeg -re -c copy` relays of the same pieces to the same nginx, in the
// same run. The bare relays take the service's own relay arguments, reading the pieces joined in
// one file where the service's read them from its pipe. Goal: service tree ≤ 1.25× the bare relays.
//   npx tsx bench/broadcast-relay/run.ts           20 broadcasts of 60 s
//   npx tsx bench/broadcast-relay/run.ts --quick    2 broadcasts of 6 s
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { CloudService } from "../../tests/servers/cloud-service";
import { RtmpServer } from "../../tests/servers/rtmp-server";
import { childrenOf, treeCpuSeconds } from "../support/proc";
import { signedUp } from "../support/cloud-account";

const quick = process.argv.includes("--quick");
const BROADCASTS = quick ? 2 : 20;
const PIECES = quick ? 3 : 30;
const PIECE_MS = 2000;

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");

// The service's relay, as it starts one for each destination, reading `input`.
const relayArgs = (input: string, url: string) => [
  ...["-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:2"],
  ...["-protocol_whitelist", "pipe,file", "-re", "-f", "mpegts", "-i", input],
  ...["-map", "0", "-c", "copy", "-f", "flv", "-flvflags", "no_duration_filesize", "-rw_timeout", "15000000", url],
];

/** 720p pieces as the program's encoder makes them: 3 Mb/s H.264 with a key frame every 2 s, AAC sound. */
function makePieces(folder: string): Buffer[] {
  const made = spawnSync("ffmpeg", [
    ...["-hide_banner", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"],
    ...["-t", String((PIECES * PIECE_MS) / 1000), "-c:v", "libx264", "-preset", "veryfast", "-b:v", "3000k", "-maxrate", "3000k", "-bufsize", "6000k"],
    ...["-g", "60", "-force_key_frames", "expr:gte(t,n_forced*2)", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ac", "2"],
    ...["-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", join(folder, "%d.ts")],
  ]);
  if (made.status !== 0) throw new Error(`ffmpeg made no pieces: ${made.stderr.toString()}`);
  const pieces = readdirSync(folder).filter((n) => /^\d+\.ts$/.test(n)).sort((a, b) => parseInt(a) - parseInt(b)).map((n) => readFileSync(join(folder, n)));
  if (pieces.length < PIECES) throw new Error(`ffmpeg made ${pieces.length} pieces, not ${PIECES}`);
  return pieces.slice(0, PIECES);
}

/** The bare relays, all at once from one shell that reports its children's CPU time when they end. */
function bareRelays(file: string, nginx: RtmpServer): Promise<{ cpu: number; ms: number }> {
  const one = relayArgs('"$1"', '"$2/bare-$i"').join(" ");
  const script = `for i in $(seq 0 $(($3 - 1))); do ffmpeg ${one} 2>/dev/null & done; wait; times`;
  const t0 = performance.now();
  const shell = spawn("bash", ["-c", script, "bash", file, `rtmp://127.0.0.1:${nginx.port}/live`, String(BROADCASTS)], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  shell.stdout.on("data", (chunk) => (out += chunk));
  return new Promise((done, fail) =>
    shell.on("close", () => {
      // `times`: the shell's own user and system time, then its children's.
      const children = out.trim().split("\n")[1] ?? "";
      const found = /(\d+)m([\d.]+)s\s+(\d+)m([\d.]+)s/.exec(children);
      if (!found) return fail(new Error(`the shell's times weren't printed: ${out}`));
      done({ cpu: Number(found[1]) * 60 + Number(found[2]) + Number(found[3]) * 60 + Number(found[4]), ms: performance.now() - t0 });
    }),
  );
}

async function serviceRelays(pieces: Buffer[], nginx: RtmpServer): Promise<{ cpu: number; ms: number; late: number; polls: number; pollFailures: number }> {
  const cloud = await CloudService.start({ mail: false, config: { broadcasts: { privateRelayHosts: true } } });
  try {
    const { api } = await signedUp(cloud.origin);

    type Made = { id: string; playlist: string };
    const made: Made[] = [];
    for (let i = 0; i < BROADCASTS; i++) {
      const { broadcast } = await api<{ broadcast: { id: string; watchUrl: string } }>("POST", "/v1/broadcasts", {
        kind: "live",
        delayMinutes: 0,
        destinations: [{ name: "Bench nginx", url: `rtmp://127.0.0.1:${nginx.port}/live`, key: `svc-${i}` }],
        watch: { access: "anyone", chatMode: "off", rewind: false },
      });
      const watch = broadcast.watchUrl.split("/w/")[1]!;
      const { pass } = await (await fetch(`${cloud.origin}/v1/watch/${watch}/pass`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })).json() as { pass: string };
      made.push({ id: broadcast.id, playlist: `${cloud.origin}/v1/watch/${watch}/playlist.m3u8?p=${encodeURIComponent(pass)}` });
    }

    // Each playlist asked for every 2 s, the viewers spread over those 2 s.
    let polls = 0;
    let pollFailures = 0;
    let polling = true;
    const pollers = made.map(async (b, i) => {
      await sleep((PIECE_MS * i) / made.length);
      while (polling) {
        const next = performance.now() + PIECE_MS;
        const answer = await fetch(b.playlist).catch(() => null);
        polls++;
        // Before its first piece a broadcast has no playlist yet (404); anything else is a fault.
        if (!answer || (!answer.ok && answer.status !== 404)) pollFailures++;
        await answer?.arrayBuffer();
        await sleep(Math.max(0, next - performance.now()));
      }
    });

    const cpu0 = treeCpuSeconds(cloud.pid);
    const t0 = performance.now();
    let late = 0;
    for (let seq = 0; seq < pieces.length; seq++) {
      const due = t0 + seq * PIECE_MS;
      if (performance.now() > due + 250) late++;
      await sleep(Math.max(0, due - performance.now()));
      const bytes = pieces[seq]!;
      await Promise.all(
        made.map(async (b) => {
          const { url } = await api<{ url: string }>("POST", `/v1/broadcasts/${b.id}/pieces`, { seq, bytes: bytes.length });
          const put = await fetch(url, { method: "PUT", body: bytes as unknown as BodyInit, headers: { "Content-Type": "video/mp2t" } });
          if (!put.ok) throw new Error(`piece ${seq} of ${b.id}: ${put.status} ${await put.text()}`);
        }),
      );
    }
    await Promise.all(made.map((b) => api("POST", `/v1/broadcasts/${b.id}/end`, { lastSeq: pieces.length - 1 })));
    // Over once every relay has sent its last piece and ended: the service waits for each, so
    // their time is in its children's count.
    const end = performance.now() + 120_000;
    for (;;) {
      const states = await Promise.all(made.map((b) => api<{ broadcast: { state: string } }>("GET", `/v1/broadcasts/${b.id}`).then((r) => r.broadcast.state)));
      if (states.every((s) => s === "ended") && childrenOf(cloud.pid).length === 0) break;
      if (performance.now() > end) throw new Error(`the broadcasts didn't all end within 2 minutes of the last piece: ${states.join(", ")}`);
      await sleep(100);
    }
    const ms = performance.now() - t0;
    const cpu = treeCpuSeconds(cloud.pid) - cpu0;
    polling = false;
    await Promise.all(pollers);
    return { cpu, ms, late, polls, pollFailures };
  } finally {
    await cloud.stop();
  }
}

/** How many of the streams nginx recorded, of those named `prefix`-0, -1, … */
function recorded(nginx: RtmpServer, prefix: string): number {
  let count = 0;
  for (let i = 0; i < BROADCASTS; i++) {
    const file = nginx.recording(`${prefix}-${i}`);
    if (existsSync(file) && statSync(file).size > 100_000) count++;
    rmSync(file, { force: true });
  }
  return count;
}

const work = mkdtempSync(join(tmpdir(), "velmora-broadcast-relay-"));
const nginx = await RtmpServer.start();
try {
  const pieces = makePieces(work);
  const joined = join(work, "joined.ts");
  writeFileSync(joined, Buffer.concat(pieces));
  const loadBefore = load();

  const bare = await bareRelays(joined, nginx);
  const bareRecorded = recorded(nginx, "bare");
  const service = await serviceRelays(pieces, nginx);
  const serviceRecorded = recorded(nginx, "svc");

  const megabytes = pieces.reduce((sum, p) => sum + p.length, 0) / 1e6;
  console.log(`broadcast relays: ${BROADCASTS} broadcasts of ${pieces.length} 720p pieces (${megabytes.toFixed(1)} MB each); ${cpus().length} processors, load ${loadBefore} before, ${load()} after (the machine is shared)`);
  console.log(`bare ffmpeg relays: ${bare.cpu.toFixed(2)} CPU s in ${(bare.ms / 1000).toFixed(1)} s; nginx recorded ${bareRecorded} of ${BROADCASTS}`);
  console.log(`velmora-cloud tree: ${service.cpu.toFixed(2)} CPU s in ${(service.ms / 1000).toFixed(1)} s; nginx recorded ${serviceRecorded} of ${BROADCASTS}; ${service.polls} playlist polls, ${service.pollFailures} failed; ${service.late} piece rounds late by > 250 ms`);
  if (bareRecorded !== BROADCASTS || serviceRecorded !== BROADCASTS) throw new Error("not every relay reached nginx: the figures don't compare");
  console.log(`service tree/bare relays CPU: ${(service.cpu / bare.cpu).toFixed(2)} (goal ≤ 1.25)`);
} finally {
  nginx.stop();
  rmSync(work, { recursive: true, force: true });
}
