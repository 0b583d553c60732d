// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/stream-cleanup.ts', { configFile: false })"
// Quick run (seconds): BENCH_QUICK=1 in the environment.
//
// Cleaning up past streams: 200 pages deleted through the pages' clean-up (four at a time, the
// list kept up to date), against curl sending the same 200 DELETEs four at a time to the same
// velmora-cloud on loopback, in the same run, alternating. Prints both medians and their ratio
// (goal: the page ≤ 1.2 × curl) with the load average.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { installWebStorage, signUp } from "../tests/cloud-client/support";
import { CloudService } from "../tests/servers/cloud-service";
import { median } from "./support/measure";

const quick = process.env["BENCH_QUICK"] === "1";
const STREAMS = quick ? 20 : 200;
const ROUNDS = quick ? 1 : 5;

const cloud = await CloudService.start({ mail: false, config: { broadcasts: { privateRelayHosts: true } } });
const folder = mkdtempSync(join(tmpdir(), "velmora-cleanup-bench-"));
try {
  installWebStorage();
  const token = await signUp(cloud.origin, "bench@example.com");
  const page = globalThis as unknown as Record<string, unknown>;
  page["window"] = globalThis;
  page["__VELMORA_TARGET__"] = "linux";
  page["__VELMORA_TEST_CLOUD__"] = cloud.origin;
  page["__VELMORA_IPC__"] = { invoke: async (cmd: string) => (cmd === "session_token_get" ? `${cloud.origin} ${token}` : null) };
  const { deletePages, loadPages } = await import("../web/live/broadcast-pages");

  const call = async (method: string, path: string, body?: unknown) => {
    const answer = await fetch(`${cloud.origin}${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${method} ${path} answered ${answer.status}`);
    return answer.status === 204 ? null : answer.json();
  };
  // Past streams with pages: made, one piece each, ended.
  const makeStreams = async (): Promise<string[]> => {
    const ids: string[] = [];
    for (let i = 0; i < STREAMS; i++) {
      const made = await call("POST", "/v1/broadcasts", { kind: "live", watch: { chatMode: "anyone", access: "anyone" } });
      const id = made.broadcast.id as string;
      const address = await call("POST", `/v1/broadcasts/${id}/pieces`, { seq: 0, bytes: 188 });
      const put = await fetch(address.url, { method: "PUT", body: new Uint8Array(188) });
      if (!put.ok) throw new Error(`a piece answered ${put.status}`);
      await call("POST", `/v1/broadcasts/${id}/end`, { lastSeq: 0 });
      ids.push(id);
    }
    return ids;
  };

  const pageTimes: number[] = [];
  const curlTimes: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    // The page: the list as the screen has it, then the clean-up of every stream in it.
    await makeStreams();
    const list: Parameters<typeof loadPages>[0] = { all: [], loaded: false, error: null };
    await loadPages(list);
    if (list.all.length !== STREAMS) throw new Error(`the list held ${list.all.length} streams`);
    let started = performance.now();
    await deletePages(list, list.all.map((b) => b.id));
    pageTimes.push(performance.now() - started);
    if (list.all.length > 0) throw new Error("the page left streams behind");

    // curl: the same DELETEs, four at a time, in one process.
    const ids = await makeStreams();
    const config = join(folder, "urls.txt");
    writeFileSync(config, ids.map((id) => `url = "${cloud.origin}/v1/broadcasts/${id}/page"\noutput = "/dev/null"\n`).join(""));
    started = performance.now();
    const run = spawnSync("curl", ["-s", "-f", "-Z", "--parallel-max", "4", "-X", "DELETE", "-H", `Authorization: Bearer ${token}`, "-H", "X-Velmora-Version: 0.1.16", "-K", config]);
    curlTimes.push(performance.now() - started);
    if (run.status !== 0) throw new Error(`curl exited ${run.status}: ${run.stderr}`);
  }
  const p = median(pageTimes);
  const c = median(curlTimes);
  console.log(`${STREAMS} past streams deleted four at a time, median of ${ROUNDS}:`);
  console.log(`page clean-up ${p.toFixed(1)} ms, curl ${c.toFixed(1)} ms`);
  console.log(`ratio ${(p / c).toFixed(2)}× (goal ≤ 1.2×), load average ${loadavg()[0]!.toFixed(1)}`);
} finally {
  await cloud.stop();
  rmSync(folder, { recursive: true, force: true });
}
