import { createHmac } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { StorageProxy } from "../servers/storage-proxy";
import { installWebStorage, signUp, until } from "./support";

// Uploads in parts from the pages' client, as the desktop program runs it, to the real service;
// a proxy in front of the service spoils storage answers where a fault must be forced.

type Client = typeof import("../../web/cloud/index");

const mib = 1024 * 1024;
let cloud: CloudService;
let token = "";
let keychain: string | null = null;

/** A fresh page of the desktop program whose build points at `origin`, signed in. */
async function desktopPage(origin: string): Promise<Client> {
  vi.resetModules();
  vi.stubEnv("VITE_VELMORA_CLOUD", origin);
  keychain = `${origin} ${token}`;
  const page = globalThis as unknown as Record<string, unknown>;
  page["window"] = globalThis;
  page["__VELMORA_TARGET__"] = "linux";
  page["__VELMORA_IPC__"] = {
    invoke: async (cmd: string) => (cmd === "session_token_get" ? keychain : null),
  };
  return import("../../web/cloud/index");
}

function bytes(size: number, seed: number): Uint8Array {
  const out = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1664525 + 1013904223) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

const source = (data: Uint8Array) => ({ size: data.byteLength, read: async (start: number, end: number) => data.slice(start, end) });

/** Every part file the service still keeps for unfinished uploads. */
function partsOnDisk(): string[] {
  const folder = join(cloud.dataDir, "objects", "uploads");
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => e.name);
}

beforeAll(async () => {
  installWebStorage();
  cloud = await CloudService.start({ mail: false, config: { limits: { storageBytes: 64 * mib } } });
  token = await signUp(cloud.origin, "ann@example.com", { agree: true });
});
afterAll(async () => {
  await cloud?.stop();
  vi.unstubAllEnvs();
});

describe("uploads to the real service", () => {
  it("stores the parts as one object byte for byte and keeps no parts", async () => {
    const client = await desktopPage(cloud.origin);
    const data = bytes(3 * mib + 4321, 7);
    const progress: number[] = [];
    const object = await client.uploadFile({
      name: "shared/abc/video.mp4",
      source: source(data),
      contentType: "video/mp4",
      partSize: mib,
      onProgress: (done) => progress.push(done),
    });
    expect(object).toMatchObject({ key: "shared/abc/video.mp4", size: data.byteLength, contentType: "video/mp4" });
    const stored = readFileSync(join(cloud.dataDir, "objects", object.id.slice(0, 2), object.id));
    expect(Buffer.compare(stored, Buffer.from(data))).toBe(0);
    expect(progress.at(-1)).toBe(data.byteLength);
    expect(partsOnDisk()).toEqual([]);
  });

  it("retries a part answered without an ETag on fresh addresses, then fails and leaves nothing", async () => {
    const proxy = await StorageProxy.start(cloud.origin, { stripEtag: true });
    try {
      const client = await desktopPage(proxy.origin);
      const failure = await client
        .uploadFile({ name: "no-etag.bin", source: source(bytes(2 * mib, 1)), contentType: "application/octet-stream", partSize: mib })
        .catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(client.CloudError);
      expect(failure).toMatchObject({ status: 0, code: "upload_failed", message: "The upload didn't finish. Check your connection and try again." });
      // The part that failed first was tried three times; the other stopped with it.
      const tries = [1, 2].map((n) => proxy.puts.filter((p) => p.part === n).length);
      expect(Math.max(...tries)).toBe(3);
      // Every try after a part's first went to an address asked for afresh.
      const asked = proxy.requests.filter((r) => /^POST \/v1\/uploads\/[0-9a-f]+\/parts$/.test(r)).length;
      expect(asked).toBeGreaterThanOrEqual(tries[0]! + tries[1]! - 2);
      expect(proxy.requests.at(-1)).toMatch(/^DELETE \/v1\/uploads\/[0-9a-f]+$/);
      await until(() => partsOnDisk().length === 0, "the parts to go");
    } finally {
      await proxy.close();
    }
  });

  it("cancelled during the second part, deletes the upload", async () => {
    const controller = new AbortController();
    let release = () => {};
    const proxy = await StorageProxy.start(cloud.origin, {
      onPut: (part) => {
        if (part !== 2) return;
        controller.abort();
        return new Promise<void>((done) => (release = done));
      },
    });
    try {
      const client = await desktopPage(proxy.origin);
      const failure = await client
        .uploadFile({ name: "cancel.bin", source: source(bytes(3 * mib, 2)), contentType: "application/octet-stream", partSize: mib, signal: controller.signal })
        .catch((e: unknown) => e);
      expect(failure).toMatchObject({ status: 0, code: "cancelled", message: "The upload was cancelled." });
      release();
      await until(() => partsOnDisk().length === 0, "the parts to go");
      // The upload itself is gone, not only its parts.
      const me = await fetch(`${cloud.origin}/v1/me`, { headers: { Authorization: `Bearer ${token}` } });
      expect(((await me.json()) as { storage: { usedBytes: number } }).storage.usedBytes).toBe(3 * mib + 4321);
    } finally {
      release();
      await proxy.close();
    }
  });

  it.each([
    ["storage_full", 403, { size: 65 * mib }],
    ["bad_name", 400, { size: 1, name: "" }],
  ])("hands a refused create (%s) to the caller unchanged", async (code, status, change) => {
    const client = await desktopPage(cloud.origin);
    const read = vi.fn();
    const request = { name: "x", contentType: "video/mp4", ...change, source: { size: change.size, read } };
    const failure = (await client.uploadFile(request).catch((e: unknown) => e)) as InstanceType<Client["CloudError"]>;
    expect(failure).toBeInstanceOf(client.CloudError);
    expect([failure.status, failure.code, failure.detail["error"]]).toEqual([status, code, code]);
    expect(failure.message.length).toBeGreaterThan(0);
    expect(read).not.toHaveBeenCalled();
  });

  it("refuses part addresses that are forged or expired", async () => {
    const created = await fetch(`${cloud.origin}/v1/uploads`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ name: "signed.bin", size: 10 }),
    });
    const upload = (await created.json()) as { id: string; parts: { url: string }[] };
    const url = new URL(upload.parts[0]!.url);
    const key = Buffer.from(readFileSync(join(cloud.dataDir, "service.key"), "utf8").trim(), "hex");
    const sign = (expires: number, part = 1) =>
      `${cloud.origin}/v1/storage/uploads/${upload.id}/${part}?expires=${expires}&signature=${createHmac("sha256", key).update(`upload-part:PUT:${upload.id}:${part}:${expires}`).digest("hex")}`;
    const forged = new URL(url);
    forged.searchParams.set("signature", "0".repeat(64));
    const later = new URL(url);
    later.searchParams.set("expires", String(Number(url.searchParams.get("expires")) + 1));
    const past = Math.floor(Date.now() / 1000) - 60;
    const cases: [string, string][] = [
      [forged.href, "bad_signature"],
      [later.href, "bad_signature"],
      [url.href.replace("/1?", "/2?"), "bad_signature"],
      [sign(past), "address_expired"],
    ];
    for (const [address, code] of cases) {
      const answer = await fetch(address, { method: "PUT", body: "0123456789", headers: { Origin: "app://localhost" } });
      expect([answer.status, ((await answer.json()) as { error: string }).error, answer.headers.get("etag")]).toEqual([403, code, null]);
      expect(answer.headers.get("access-control-allow-origin")).toBe("app://localhost");
    }
    const good = await fetch(sign(past + 3600), { method: "PUT", body: "0123456789", headers: { Origin: "app://localhost" } });
    expect(good.status).toBe(200);
    expect(good.headers.get("etag")).toMatch(/^"[0-9a-f]{32}"$/);
    expect(good.headers.get("access-control-expose-headers")).toContain("ETag");
    await fetch(`${cloud.origin}/v1/uploads/${upload.id}`, { method: "DELETE", headers: { Authorization: `Bearer ${token}` } });
  });
});
