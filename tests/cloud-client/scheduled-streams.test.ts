import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { installWebStorage, signUp, until } from "./support";

// The Publish screen's streams against the real service: a scheduled video made, uploaded,
// changed and cancelled through the pages' calls; past streams with their replay sizes, and a
// clean-up where another window deleted one first.

let cloud: CloudService;
let token = "";

async function page() {
  vi.resetModules();
  vi.stubEnv("VITE_VELMORA_CLOUD", cloud.origin);
  const g = globalThis as unknown as Record<string, unknown>;
  g["window"] = globalThis;
  g["__VELMORA_TARGET__"] = "linux";
  g["__VELMORA_IPC__"] = { invoke: async (cmd: string) => (cmd === "session_token_get" ? `${cloud.origin} ${token}` : null) };
  return {
    api: await import("../../web/live/broadcast-api"),
    live: await import("../../web/live/relayed-broadcast"),
    uploads: await import("../../web/live/piece-uploader"),
    pages: await import("../../web/live/broadcast-pages"),
  };
}

const call = (method: string, path: string, body?: unknown) =>
  fetch(`${cloud.origin}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

beforeAll(async () => {
  installWebStorage();
  cloud = await CloudService.start({ config: { broadcasts: { privateRelayHosts: true } } });
  token = await signUp(cloud.origin, "ann@example.com");
});
afterAll(async () => {
  await cloud?.stop();
  vi.unstubAllEnvs();
});

describe("streams on the Publish screen", () => {
  it("a scheduled video: uploading, uploaded and waiting, changed, refused too soon, mails off, cancelled", async () => {
    const { api, live, uploads } = await page();
    const startAt = Date.now() + 3 * 3_600_000;
    const record = await live.RelayedBroadcast.make([], { delayMinutes: 0, startAt, title: "Sermon", durationSeconds: 3.2, watch: { chatMode: "anyone", access: "anyone" } });
    const store = new uploads.MemoryPieceStore();
    const b = live.RelayedBroadcast.from(record, [], store);

    let listed = (await api.broadcastApi.scheduled()).broadcasts.find((x) => x.id === b.id)!;
    expect(listed).toMatchObject({ state: "waiting", uploaded: false, lastSeq: null });
    for (const seq of [0, 1]) {
      store.add(seq, new Uint8Array(1000).fill(seq));
      b.piece(seq, 1000);
    }
    b.finish(1);
    await until(() => b.upload.state === "done", "the upload to finish");
    listed = (await api.broadcastApi.scheduled()).broadcasts.find((x) => x.id === b.id)!;
    expect(listed).toMatchObject({ state: "waiting", uploaded: true, title: "Sermon", durationSeconds: 4 });

    // Edit: the name and time, and the page's chat settings with slow mode.
    await api.broadcastApi.change(b.id, { title: "Easter", startAt: startAt + 3_600_000 });
    await api.broadcastApi.watch(b.id, { watchOn: true, chatMode: "signed-in", slow: 30, rewind: true, access: "anyone" });
    listed = (await api.broadcastApi.scheduled()).broadcasts.find((x) => x.id === b.id)!;
    expect(listed).toMatchObject({ title: "Easter", startAt: startAt + 3_600_000, watch: { chatMode: "signed-in", slow: 30, rewind: true } });
    await expect(api.broadcastApi.change(b.id, { startAt: Date.now() + 60_000 })).rejects.toThrow("Choose a time at least 5 minutes from now.");

    const { emails } = await api.broadcastApi.scheduled();
    expect(emails).toBe(true);
    await api.broadcastApi.emails(false);
    expect((await api.broadcastApi.scheduled()).emails).toBe(false);

    await b.stop();
    listed = (await api.broadcastApi.scheduled()).broadcasts.find((x) => x.id === b.id)!;
    expect(listed.state).toBe("cancelled");
    await expect(api.broadcastApi.change(b.id, { title: "Too late" })).rejects.toThrow("Only a scheduled video that hasn't started can change.");
  });

  it("twelve past streams with replay sizes; a clean-up reports the one another window deleted after the others", async () => {
    const { pages } = await page();
    const ids: string[] = [];
    for (let i = 0; i < 12; i++) {
      const made = await (await call("POST", "/v1/broadcasts", { kind: "live", watch: { chatMode: "anyone", access: "anyone" } })).json();
      const id = made.broadcast.id as string;
      const size = 100 * (i + 1);
      const address = await (await call("POST", `/v1/broadcasts/${id}/pieces`, { seq: 0, bytes: size })).json();
      expect((await fetch(address.url, { method: "PUT", body: new Uint8Array(size) })).status).toBe(200);
      expect((await call("POST", `/v1/broadcasts/${id}/end`, { lastSeq: 0 })).status).toBe(200);
      ids.push(id);
    }
    const list: Parameters<typeof pages.loadPages>[0] = { all: [], loaded: false, error: null };
    await pages.loadPages(list);
    expect(list.all.map((b) => b.id).sort()).toEqual([...ids].sort());
    const sizes = (list.all as Array<{ id: string; replayBytes?: number }>).map((b) => b.replayBytes ?? 0);
    expect(sizes.reduce((a, b) => a + b, 0)).toBe(100 * (12 * 13) / 2);

    // Another window deletes the third one first; this clean-up deletes five.
    const picks = ids.slice(0, 5);
    expect((await call("DELETE", `/v1/broadcasts/${picks[2]}/page`)).status).toBe(204);
    const counts: number[] = [];
    await expect(pages.deletePages(list, picks, (n) => counts.push(n))).rejects.toThrow("That stream's page was already deleted.");
    expect(counts).toEqual([1, 2, 3, 4]);
    await pages.loadPages(list);
    expect(list.all).toHaveLength(7);
  });
});
