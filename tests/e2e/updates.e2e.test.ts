// Updates in the real program, from velmora-cloud on loopback: a signed 0.2.0 downloads with
// progress and is offered; Restart installs it into the program's folder (a copy of the program in
// a temporary folder) and starts the program again; a forged archive fails the check; a folder
// the program may not write keeps the program as it was and says the update didn't install.
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { App, root, until, visibleWindows, deepFindScript } from "./driver";
import { archiveOf, makeSigner, UpdateServer } from "./support/updates";

const signer = makeSigner();
let server: UpdateServer;
let app: App | undefined;
let install = "";

beforeAll(async () => {
  server = await UpdateServer.start();
});
afterAll(() => server?.stop());

// Every copy of the program started from `install`, the relaunched one included.
function copiesOf(folder: string): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").startsWith(join(folder, "velmora"))) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

afterEach(async () => {
  await app?.stop();
  app = undefined;
  for (const pid of copiesOf(install)) process.kill(pid, "SIGKILL");
});

// Tests run as root, whom a folder's permissions don't stop. A root process that has given up the
// capabilities to override them (from its bounding set, so the program can't take them back) meets
// a read-only folder as any user would. Answers why that can't be had here, or null.
const withoutOverride = ["setpriv", "--bounding-set=-dac_override,-fowner", "--"];
function readOnlyUnavailable(): string | null {
  const folder = mkdtempSync(join(tmpdir(), "velmora-readonly-"));
  chmodSync(folder, 0o555);
  const probe = spawnSync(withoutOverride[0]!, [...withoutOverride.slice(1), "sh", "-c", 'touch "$1/probe" 2>/dev/null && echo wrote || echo refused', "sh", folder], { encoding: "utf8" });
  if (probe.error || probe.status !== 0) return `setpriv can't drop capabilities here (${probe.error?.message ?? probe.stderr.trim()})`;
  if (probe.stdout.trim() !== "refused") return "a read-only folder is still writable without the override capabilities";
  return null;
}
const readOnlyReason = readOnlyUnavailable();

async function startCopy(readOnly = false): Promise<App> {
  install = mkdtempSync(join(tmpdir(), "velmora-install-"));
  for (const name of ["velmora", "velmora-ffmpeg"]) {
    if (!existsSync(join(root, "build/bin", name))) continue;
    copyFileSync(join(root, "build/bin", name), join(install, name));
    chmodSync(join(install, name), 0o755);
  }
  let bin = join(install, "velmora");
  if (readOnly) {
    chmodSync(install, 0o555);
    const launcher = join(mkdtempSync(join(tmpdir(), "velmora-launcher-")), "velmora");
    writeFileSync(launcher, `#!/bin/sh\nexec ${withoutOverride.join(" ")} "${bin}" "$@"\n`, { mode: 0o755 });
    bin = launcher;
  }
  app = await App.start({
    env: { VELMORA_BIN: bin, VELMORA_UPDATE_ENDPOINT: server.endpoint, VELMORA_UPDATE_PUBKEY: signer.pubkey },
  });
  const a = app;
  await until("main", () => a.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
  await a.useWindow("main");
  return a;
}

const find = deepFindScript;

const status = (a: App) =>
  a.exec<string | null>(`${find} const s = deepFind("velmora-update-section"); const t = s && s.shadowRoot.querySelector(".status"); return t ? t.textContent.trim() : null;`);

describe("updates", () => {
  it("downloads a signed update with progress, then installs it and starts again", async () => {
    const archive = archiveOf({ "update-marker.txt": "0.2.0\n", "padding.bin": randomBytes(48 << 20) });
    server.offer("0.2.0", archive, signer.signature(archive));
    const a = await startCopy();
    await until("the Settings dialog", () => a.exec<boolean>(`${find} return !!customElements.get("velmora-settings-dialog") && !!deepFind("velmora-settings-dialog");`), 30000);
    await a.exec(`${find} deepFind("velmora-settings-dialog").show("general"); return 1;`);
    // The notice checks 5 seconds after the start; every status the Version section shows is noted.
    const seen = new Set<string>();
    await until(
      "the update to be ready",
      async () => {
        const text = await status(a);
        if (text) seen.add(text);
        return text === "Velmora 0.2 is ready.";
      },
      120000,
      20,
    );
    expect([...seen].some((text) => /^Downloading Velmora 0\.2(: \d+%|…)$/.test(text))).toBe(true);
    expect(existsSync(join(install, "update-marker.txt"))).toBe(false);

    await a.exec(`${find} deepFind("velmora-update-section").shadowRoot.querySelector(".restart").click(); return 1;`).catch(() => undefined);
    await until("the update on disk", async () => existsSync(join(install, "update-marker.txt")), 60000);
    expect(readFileSync(join(install, "update-marker.txt"), "utf8")).toBe("0.2.0\n");
    // The same program starts again from its folder and shows its main window.
    await until("the main window again", async () => (await visibleWindows("Create · Velmora")).length === 1 && copiesOf(install).length > 0, 60000);
  });

  it("refuses an archive that isn't the one signed", async () => {
    const signed = archiveOf({ "update-marker.txt": "0.2.0\n" });
    const forged = archiveOf({ "update-marker.txt": "forged\n" });
    server.offer("0.2.0", forged, signer.signature(signed));
    const a = await startCopy();
    await until("the Settings dialog", () => a.exec<boolean>(`${find} return !!customElements.get("velmora-settings-dialog") && !!deepFind("velmora-settings-dialog");`), 30000);
    await a.exec(`${find} deepFind("velmora-settings-dialog").show("general"); return 1;`);
    await until("the check to fail", async () => (await status(a)) === "Couldn't check for updates. Velmora will try again later.", 60000);
    expect(existsSync(join(install, "update-marker.txt"))).toBe(false);
  });

  it.skipIf(readOnlyReason !== null)(
    `says the update didn't install when the program's folder is read-only, and leaves the folder as it was${readOnlyReason ? ` (skipped: ${readOnlyReason})` : ""}`,
    async () => {
      const archive = archiveOf({ "update-marker.txt": "0.2.0\n" });
      server.offer("0.2.0", archive, signer.signature(archive));
      const a = await startCopy(true);
      const before = readdirSync(install).sort();
      await until("the Settings dialog", () => a.exec<boolean>(`${find} return !!customElements.get("velmora-settings-dialog") && !!deepFind("velmora-settings-dialog");`), 30000);
      await a.exec(`${find} deepFind("velmora-settings-dialog").show("general"); return 1;`);
      await until("the update to be ready", async () => (await status(a)) === "Velmora 0.2 is ready.", 120000);

      await a.exec(`${find} deepFind("velmora-update-section").shadowRoot.querySelector(".restart").click(); return 1;`);
      await until("the failure", async () => (await status(a)) === "The update didn't install. Velmora will try again later.", 60000);
      const notice = await until("the notice", () =>
        a.exec<string | null>(`${find} const n = deepFind("sl-alert.update-notice"); return n && n.open ? n.textContent.replace(/\\s+/g, " ").trim() : null;`),
      );
      expect(notice).toBe("The update didn't install. Velmora will try again later.");
      // Nothing half-written, and the same program still running.
      expect(readdirSync(install).sort()).toEqual(before);
      expect(copiesOf(install).length).toBeGreaterThan(0);
    },
  );
});
