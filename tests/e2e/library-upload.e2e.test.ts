// A library file sent in parts by the real program (each part from the disk by the native side)
// to the real service, behind a proxy that spoils what the service never spoils on purpose: a
// part answered without its ETag is retried on fresh addresses and the upload fails and goes; a
// cancel during a part stops the program's send and deletes the upload.
import { randomFillSync } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { StorageProxy } from "../servers/storage-proxy";
import { App, until } from "./driver";
import { pageBundle } from "./page-bundle";

const mib = 1 << 20;
let cloud: CloudService;
let app: App;
let token: string;

const partsOnDisk = () => {
  const folder = join(cloud.dataDir, "objects", "uploads");
  return existsSync(folder) ? readdirSync(folder, { recursive: true }).filter((name) => /\d+\./.test(String(name))) : [];
};

/** Uploads the library file through `origin` in 1 MiB parts; a cancellable one stops on `uploadStop()`. */
async function uploadThrough(origin: string, cancellable = false): Promise<{ code?: string; message?: string }> {
  const script = await pageBundle("library-upload-entry.ts", "libraryUpload", { VITE_VELMORA_CLOUD: origin });
  await app.run(`${script}\nwindow.libraryUpload.setImpersonationToken(args[0]);`, token);
  await app.exec(
    `window.uploadRun = undefined;
     const b = window.libraryUpload;
     const controller = new AbortController();
     window.uploadStop = () => controller.abort();
     (async () => {
       const reader = await new b.DiskLibrary().openReader("upload.bin");
       try {
         return await b.uploadFile({ name: "upload.bin", contentType: "application/octet-stream", partSize: ${mib},
           source: b.readerSource(reader), ...(arguments[0] ? { signal: controller.signal } : {}) });
       } finally {
         await reader.close();
       }
     })().then(() => (window.uploadRun = {}), (e) => (window.uploadRun = { code: e.code, message: e.message }));
     return 1;`,
    cancellable,
  );
  return until("the upload to end", () => app.exec<{ code?: string } | null>("return window.uploadRun || null;").then((r) => r ?? undefined), 120_000, 100);
}

beforeAll(async () => {
  cloud = await CloudService.start({ mail: false });
  const signUp = await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
    body: JSON.stringify({ name: "Up", email: "up@example.com", password: "correct horse" }),
  });
  token = signUp.headers.get("set-auth-token")!;
  await fetch(`${cloud.origin}/v1/me/policy`, { method: "POST", headers: { Authorization: `Bearer ${token}` } });
  app = await App.start();
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  const library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(library, { recursive: true });
  writeFileSync(join(library, "upload.bin"), randomFillSync(Buffer.alloc(3 * mib)));
}, 180_000);

afterAll(async () => {
  await app?.stop();
  await cloud?.stop();
});

describe("a library file sent by the program", () => {
  it("retries a part answered without an ETag on fresh addresses, then fails and leaves nothing", async () => {
    const proxy = await StorageProxy.start(cloud.origin, { stripEtag: true });
    try {
      const outcome = await uploadThrough(proxy.origin);
      expect(outcome).toEqual({ code: "upload_failed", message: "The upload didn't finish. Check your connection and try again." });
      const tries = [1, 2, 3].map((n) => proxy.puts.filter((p) => p.part === n));
      expect(Math.max(...tries.map((t) => t.length))).toBe(3);
      // Every try after a part's first went to an address asked for afresh.
      const asked = proxy.requests.filter((r) => /^POST \/v1\/uploads\/[0-9a-f]+\/parts$/.test(r)).length;
      expect(asked).toBeGreaterThanOrEqual(tries.reduce((n, t) => n + Math.max(0, t.length - 1), 0));
      expect(proxy.requests.at(-1)).toMatch(/^DELETE \/v1\/uploads\/[0-9a-f]+$/);
      await until("the parts to go", async () => partsOnDisk().length === 0, 30_000);
    } finally {
      await proxy.close();
    }
  });

  it("cancelled while the program sends a part, stops and deletes the upload", async () => {
    let release = () => {};
    const proxy = await StorageProxy.start(cloud.origin, {
      onPut: async (part) => {
        if (part !== 2) return;
        await app.exec("window.uploadStop(); return 1;");
        return new Promise<void>((done) => (release = done));
      },
    });
    try {
      const outcome = await uploadThrough(proxy.origin, true);
      expect(outcome).toEqual({ code: "cancelled", message: "The upload was cancelled." });
      expect(proxy.requests.at(-1)).toMatch(/^DELETE \/v1\/uploads\/[0-9a-f]+$/);
      release();
      await until("the parts to go", async () => partsOnDisk().length === 0, 30_000);
    } finally {
      release();
      await proxy.close();
    }
  });
});
