/// <reference types="node" />
// Sharing a library file with the real sidecar over real folders. The cloud is a
// small in-memory stand-in: it lets a late step fail on demand, which the real
// service can't be made to do, to show a failed share takes back its objects.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { makeClip } from "../../base/ffmpeg/testing/media";
import { installHost, type PageHost } from "../../editing/recording/testing/page-host";

type ShareModule = typeof import("./share-file") & typeof import("./link-side-file") & typeof import("../errors");

interface Stored {
  id: string;
  key: string;
  size: number;
  contentType: string;
  copyOf?: string;
  bytes: Uint8Array;
}

/** Uploads in parts, stored objects and links, as the service answers them. */
class StandInCloud {
  objects = new Map<string, Stored>();
  uploads = new Map<string, { name: string; size: number; contentType: string; copyOf?: string; orgId?: string; parts: Map<number, Uint8Array> }>();
  deleted: string[] = [];
  linkAnswer: () => Response = () => Response.json({ token: "tok123", url: "https://cloud.test/s/tok123", title: "Talk" });
  manifestCreated: string[] = [];
  #next = 1;
  readonly partSize = 1 << 20;

  async answer(url: string, init: RequestInit): Promise<Response> {
    const method = init.method ?? "GET";
    const body = typeof init.body === "string" ? (JSON.parse(init.body) as Record<string, unknown>) : {};
    let m: RegExpExecArray | null;
    if (method === "POST" && url === "/v1/uploads") {
      const id = `up${this.#next++}`;
      this.uploads.set(id, { ...(body as { name: string; size: number; contentType: string; copyOf?: string }), parts: new Map() });
      const partCount = Math.max(1, Math.ceil((body["size"] as number) / this.partSize));
      return Response.json({ id, key: `u1/${body["name"] as string}`, partCount, partSize: this.partSize, parts: [] });
    }
    if (method === "POST" && (m = /^\/v1\/uploads\/(\w+)\/parts$/.exec(url))) {
      const numbers = body["partNumbers"] as number[];
      return Response.json({ parts: numbers.map((n) => ({ partNumber: n, url: `https://storage.test/${m![1]}/${n}` })) });
    }
    if (method === "PUT" && (m = /^https:\/\/storage\.test\/(\w+)\/(\d+)$/.exec(url))) {
      // Any body a real fetch sends (bytes or a Blob), as the bytes that arrive.
      this.uploads.get(m[1]!)!.parts.set(Number(m[2]), new Uint8Array(await new Response(init.body).arrayBuffer()));
      return new Response(null, { status: 200, headers: { etag: `"e${m[2]}"` } });
    }
    if (method === "POST" && (m = /^\/v1\/uploads\/(\w+)\/complete$/.exec(url))) {
      const upload = this.uploads.get(m[1]!)!;
      this.uploads.delete(m[1]!);
      const parts = [...upload.parts.entries()].sort((a, b) => a[0] - b[0]).map((p) => p[1]);
      const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      parts.reduce((at, p) => (bytes.set(p, at), at + p.length), 0);
      const id = `obj${this.#next++}`;
      const stored: Stored = { id, key: `u1/${upload.name}`, size: bytes.length, contentType: upload.contentType, bytes, ...(upload.copyOf ? { copyOf: upload.copyOf } : {}) };
      this.objects.set(id, stored);
      return Response.json({ id, key: stored.key, size: stored.size });
    }
    if (method === "DELETE" && (m = /^\/v1\/uploads\/(\w+)$/.exec(url))) {
      this.uploads.delete(m[1]!);
      return new Response(null, { status: 204 });
    }
    if (method === "DELETE" && (m = /^\/v1\/objects\/(\w+)$/.exec(url))) {
      this.deleted.push(m[1]!);
      this.objects.delete(m[1]!);
      return new Response(null, { status: 204 });
    }
    if (method === "POST" && url === "/v1/links") {
      this.manifestCreated.push(body["manifestObjectId"] as string);
      return this.linkAnswer();
    }
    return Response.json({ error: "not_found", message: "No such call." }, { status: 404 });
  }

  byName(name: string): Stored | undefined {
    return [...this.objects.values()].find((o) => o.key.endsWith("/" + name));
  }
}

let host: PageHost;
let share: ShareModule;
let cloud: StandInCloud;
const media = "Recordings/Video/My talk!.mp4";
const abs = (path: string) => host.files.abs(path);
// The share removes its work folder when it ends, possibly between a look and the listing.
const shareWorkFiles = (): string[] | null => {
  try {
    return readdirSync(abs("Exports"));
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return null;
    throw error;
  }
};

beforeAll(async () => {
  host = installHost();
  mkdirSync(abs("Recordings/Video"), { recursive: true });
  await makeClip(abs(media), { seconds: 12, size: "1280x720", rate: 30, sound: true });
  writeFileSync(abs(media) + ".captions.vtt", "WEBVTT\n\n00:00:00.500 --> 00:00:02.000\nHello there\n");
  writeFileSync(abs(media) + ".transcript.json", JSON.stringify({ language: "de", segments: [{ start: 0.5, end: 2, text: "Hello there" }] }));
  writeFileSync(abs(media) + ".chapters.json", JSON.stringify({ title: "Talk", duration: 12e6, chapters: [{ at: 0, title: "Start" }, { at: 6_500_000, title: "Middle" }] }));
  vi.resetModules();
  const modules = await Promise.all([import("./share-file"), import("./link-side-file"), import("../errors")]);
  share = Object.assign({}, ...modules) as ShareModule;
}, 120_000);
afterAll(() => host?.uninstall());

beforeEach(() => {
  cloud = new StandInCloud();
  vi.stubGlobal("fetch", vi.fn((input: string, init: RequestInit = {}) => cloud.answer(String(input), init)));
  return () => vi.unstubAllGlobals();
});

describe("sharing a library file", () => {
  it("uploads the file, one 360p copy of a 720p video, captions, chapters and the manifest, then links it", async () => {
    const statuses: (string | null)[] = [];
    const progress: number[] = [];
    const link = await share.shareFile({ path: media, title: "Talk", orgId: null, captionsOn: false, onStatus: (s) => statuses.push(s), onProgress: (f) => progress.push(f) });
    expect(link.token).toBe("tok123");
    expect(statuses).toEqual(["Making a 360p copy for smaller screens…", null]);
    expect(progress.at(-1)).toBe(1);

    const original = cloud.byName("My_talk_.mp4")!;
    const copy = cloud.byName("360p.mp4")!;
    const captions = cloud.byName("captions.vtt")!;
    const manifestObject = cloud.byName("manifest.json")!;
    expect(cloud.objects.size).toBe(4);
    expect(original.key).toMatch(/^u1\/shared\/[0-9a-f-]{36}\/My_talk_\.mp4$/);
    expect([original.contentType, copy.contentType, captions.contentType, manifestObject.contentType]).toEqual(["video/mp4", "video/mp4", "text/vtt", "application/json"]);
    expect(copy.copyOf).toBe(original.id);
    expect(new TextDecoder().decode(captions.bytes)).toContain("Hello there");
    expect(cloud.manifestCreated).toEqual([manifestObject.id]);

    const manifest = JSON.parse(new TextDecoder().decode(manifestObject.bytes)) as Record<string, unknown>;
    expect(Object.keys(manifest)).toEqual(["version", "kind", "title", "media", "video", "renditions", "captions", "chapters"]);
    expect(manifest).toEqual({
      version: 1,
      kind: "video",
      title: "Talk",
      media: [original.key, copy.key, captions.key],
      video: { key: original.key, contentType: "video/mp4", size: original.size, width: 1280, height: 720 },
      renditions: [{ key: copy.key, contentType: "video/mp4", size: copy.size, width: 640, height: 360 }],
      captions: { key: captions.key, language: "de", startOff: true },
      chapters: [
        { at: 0, title: "Start" },
        { at: 6.5, title: "Middle" },
      ],
    });

    // The stored copy as a viewer gets it: 640 × 360 at 30 fps near 484 kb/s.
    const copyFile = join(host.files.home, "copy.mp4");
    writeFileSync(copyFile, copy.bytes);
    const probed = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,avg_frame_rate,bit_rate", "-of", "json", copyFile]).toString(),
    ) as { streams: { width: number; height: number; avg_frame_rate: string; bit_rate: string }[] };
    const stream = probed.streams[0]!;
    expect([stream.width, stream.height, stream.avg_frame_rate]).toEqual([640, 360, "30/1"]);
    expect(Number(stream.bit_rate) / 1000).toBeGreaterThan(484 * 0.75);
    expect(Number(stream.bit_rate) / 1000).toBeLessThan(484 * 1.25);

    expect(await share.linkSideFile(media)).toEqual({ url: "https://cloud.test/s/tok123", token: "tok123" });
    expect(shareWorkFiles()).toBeNull();
  });

  it("takes back everything it uploaded when the link can't be made", async () => {
    cloud.linkAnswer = () => Response.json({ error: "links_off", message: "Links are off for now." }, { status: 503 });
    const failed = await share.shareFile({ path: media, title: "Talk" }).catch((error: unknown) => error);
    expect(failed).toBeInstanceOf(share.CloudError);
    expect((failed as Error).message).toBe("Links are off for now.");
    expect(cloud.deleted).toHaveLength(4);
    expect(cloud.objects.size).toBe(0);
    expect(shareWorkFiles()).toBeNull();
  });

  it("stopped while a copy is made: the copy's work file and every uploaded object go", async () => {
    const controller = new AbortController();
    const watch = setInterval(() => {
      if (shareWorkFiles()?.some((name) => name.startsWith(".share-"))) controller.abort();
    }, 10);
    const failed = await share.shareFile({ path: media, title: "Talk", signal: controller.signal }).catch((error: unknown) => error);
    clearInterval(watch);
    expect(controller.signal.aborted).toBe(true);
    expect(failed).toMatchObject({ code: "cancelled" });
    expect(cloud.objects.size).toBe(0);
    expect(cloud.uploads.size).toBe(0);
    expect(shareWorkFiles()).toBeNull();
  });

  it("refuses files that aren't video or sound, and shares sound without copies", async () => {
    writeFileSync(abs("Recordings/Video/notes.txt"), "hi");
    await expect(share.shareFile({ path: "Recordings/Video/notes.txt", title: "x" })).rejects.toThrow("Only videos and audio can be shared.");
    expect(cloud.objects.size).toBe(0);

    const sound = "Recordings/Video/tone.m4a";
    await makeClip(abs(sound), { seconds: 1, extra: ["-c:a", "aac"] });
    const statuses: (string | null)[] = [];
    await share.shareFile({ path: sound, title: "Tone", onStatus: (s) => statuses.push(s) });
    const manifest = JSON.parse(new TextDecoder().decode(cloud.byName("manifest.json")!.bytes)) as Record<string, unknown>;
    expect(manifest["video"]).toEqual({ key: cloud.byName("tone.m4a")!.key, contentType: "audio/mp4", size: cloud.byName("tone.m4a")!.size });
    expect(Object.keys(manifest)).toEqual(["version", "kind", "title", "media", "video"]);
    expect(statuses).toEqual([]);
  });
});
