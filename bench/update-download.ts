// Downloading a signed update: a 200 MiB archive from velmora-cloud on loopback through the
// program's updater (progress messages to the page, the signature checked), against curl fetching
// the same file from the same service in the same run. Goal: the updater at ≥ 0.7× curl's rate.
// Run under a display: npx tsx bench/update-download.ts (--quick for 8 MiB and one round).
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, copyFileSync, mkdtempSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { App, root, until } from "../tests/e2e/driver";
import { archiveOf, makeSigner, UpdateServer } from "../tests/e2e/support/updates";

const quick = process.argv.includes("--quick");
const mib = quick ? 8 : 200;
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);

const signer = makeSigner();
const server = await UpdateServer.start();
const archive = archiveOf({ "payload.bin": randomBytes(mib << 20) });
server.offer("9.0.0", archive, signer.signature(archive));
const url = `${server.origin}/updates/velmora-9.0.0.tar.gz`;

const install = mkdtempSync(join(tmpdir(), "velmora-bench-install-"));
copyFileSync(join(root, "build/bin/velmora"), join(install, "velmora"));
chmodSync(join(install, "velmora"), 0o755);
const app = await App.start({ env: { VELMORA_BIN: join(install, "velmora"), VELMORA_UPDATE_ENDPOINT: server.endpoint, VELMORA_UPDATE_PUBKEY: signer.pubkey } });

try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
  await app.useWindow("main");
  // The page's own timed check would download at the same time: take its notice away.
  await app.exec(`const root = document.querySelector("velmora-main-root"); const n = root && root.shadowRoot.querySelector("velmora-update-notice"); if (n) n.remove(); return 1;`);

  const curlMs: number[] = [];
  const updaterMs: number[] = [];
  let messages = 0;
  for (let round = 0; round < rounds; round++) {
    const t0 = performance.now();
    const got = spawnSync("curl", ["-sf", "-o", "/dev/null", url]);
    if (got.status !== 0) throw new Error("curl failed");
    curlMs.push(performance.now() - t0);
    const result = await app.run<{ ms: number; messages: number }>(`
      const offered = await ipc.invoke("plugin:updater|check");
      let messages = 0;
      const channel = ipc.transformCallback(() => messages++);
      const t0 = performance.now();
      await ipc.invoke("plugin:updater|download", { rid: offered.rid, onEvent: { $channel: channel } });
      const ms = performance.now() - t0;
      await ipc.invoke("plugin:resources|close", { rid: offered.rid });
      return { ms, messages };`);
    updaterMs.push(result.ms);
    messages = result.messages;
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
  const rate = (ms: number) => (archive.length / (1 << 20) / (ms / 1000)).toFixed(0);
  console.log(`update download, ${(archive.length / (1 << 20)).toFixed(0)} MiB signed archive, ${rounds} rounds; ${cpus().length} processors, load ${loadavg()[0]!.toFixed(1)}`);
  console.log(`curl:    median ${median(curlMs).toFixed(0)} ms (${rate(median(curlMs))} MiB/s)`);
  console.log(`updater: median ${median(updaterMs).toFixed(0)} ms (${rate(median(updaterMs))} MiB/s), ${messages} progress messages, signature checked`);
  console.log(`updater/curl throughput: ${(median(curlMs) / median(updaterMs)).toFixed(2)} (goal ≥ 0.7)`);
} finally {
  await app.stop();
  server.stop();
}
