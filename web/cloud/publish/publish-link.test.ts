import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../../editing/project/model";
import { project as fixture, S, scene, track, videoAsset } from "../../editing/project/testing/fixtures";
import { cleanProject, publishProjectLink, type BakeResult, type BakedFile } from "./publish-link";

// The service as publishing meets it, in memory: stored keys, uploads, links by project. A
// stand-in only so races (another device's link, an upload still running) can be forced.
let stored: Set<string>;
let links: Map<string, { token: string; revision: number; projectId: string; revokedAt: null }>;
let calls: string[];
let refuseUpload: string | null;
let raceLink: boolean;
let folder: string;
/** What each storage address was sent, by object name. */
let sentBodies: Map<string, unknown>;

function service(url: string, init: RequestInit = {}) {
  const method = init.method ?? "GET";
  const path = new URL(url, "https://cloud.test").pathname + new URL(url, "https://cloud.test").search;
  const body = init.body && typeof init.body === "string" ? JSON.parse(init.body) : undefined;
  if (url.startsWith("https://store.test/")) {
    sentBodies.set(url.slice("https://store.test/".length), init.body);
    return new Response(null, { status: 200, headers: { ETag: '"e"' } });
  }
  calls.push(`${method} ${path.split("?")[0]}`);
  if (path === "/v1/objects/lookup") return Response.json({ folder, stored: body.names.filter((n: string) => stored.has(folder + n)) });
  if (path === "/v1/uploads") {
    if (body.name === refuseUpload) return Response.json({ error: "exists", message: "An upload holds that name." }, { status: 409 });
    return Response.json({ id: "u-" + body.name, key: body.name, partCount: 1, partSize: body.size || 1, parts: [{ partNumber: 1, url: "https://store.test/" + body.name }] });
  }
  if (method === "DELETE" && path.startsWith("/v1/uploads/")) return new Response(null, { status: 204 });
  const done = path.match(/^\/v1\/uploads\/(.+)\/complete$/);
  if (done) {
    const key = decodeURIComponent(done[1]!).slice(2);
    stored.add(folder + key);
    return Response.json({ id: "obj-" + key, key, size: 1 });
  }
  if (path.startsWith("/v1/links?projectId=")) return Response.json({ links: [...links.values()].filter((l) => path.endsWith(l.projectId)) });
  if (method === "POST" && path === "/v1/links") {
    if (raceLink) {
      links.set("other", { token: "other", revision: 1, projectId: body.projectId, revokedAt: null });
      return Response.json({ error: "link_exists", message: "This project already has a link.", token: "other" }, { status: 409 });
    }
    const link = { token: "new", revision: 1, projectId: body.projectId, revokedAt: null };
    links.set("new", link);
    return Response.json(link);
  }
  const put = path.match(/^\/v1\/links\/([^/]+)$/);
  if (method === "PUT" && put) {
    const link = links.get(put[1]!)!;
    link.revision++;
    return Response.json(link);
  }
  return Response.json({ message: "unexpected " + path }, { status: 500 });
}

beforeEach(() => {
  stored = new Set();
  links = new Map();
  calls = [];
  refuseUpload = null;
  raceLink = false;
  folder = "";
  sentBodies = new Map();
  vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => service(String(url), init)));
});
afterEach(() => vi.unstubAllGlobals());

const file = (key: string, bytes = 10): BakedFile => ({ key, bytes, contentType: "video/mp4", source: { size: bytes, read: async () => new Uint8Array(bytes) } });
const baked = (): BakeResult => ({
  sections: {
    s1: { fingerprint: "f1", duration: 2_000_000, hasAudio: true, audible: ["a1"], sizes: [{ width: 640, height: 360, file: file("p/my_proj/f1-360.mp4") }, { width: 1280, height: 720, file: file("p/my_proj/f1-720.mp4", 40) }] },
  },
  assets: { img: file("p/my_proj/g1.webp", 5) },
  warnings: ["w", "w"],
});

const project: Project = (() => {
  const s1 = scene("s1", [track("V", [{ asset: "v1", duration: 2 * S }], { locked: true })], [], { ui: { x: 1 } } as never);
  s1.timeline.markers = [{ id: "m", at: 0, name: "M" }];
  return fixture([s1], {
    id: "my proj",
    name: "Quiz",
    settings: { width: 1280, height: 720, fps: 30, background: "#000000" },
    assets: [videoAsset("v1", 2, { name: "secret name.mp4", local: { path: "/home/me/secret name.mp4" } }), { id: "unused", kind: "image", name: "x" }],
    captions: [{ id: "c", language: "en", label: "English", byAsset: { v1: [], unused: [] }, byScene: {} }],
    output: { mode: "dynamic", route: { s1: "x" } },
  });
})();

describe("publishing a project link", () => {
  it("uploads what storage lacks, writes the manifest tallest first, makes the link; a second time reuses all", async () => {
    const steps: string[] = [];
    const bake = vi.fn(async () => baked());
    const first = await publishProjectLink(project, { bake, now: () => 1000, onProgress: (p) => steps.push(p.step) });
    expect([first.updated, first.uploaded, first.reused, first.warnings]).toEqual([false, { files: 3, bytes: 55 }, { files: 0, bytes: 0 }, ["w"]]);
    expect(first.link.token).toBe("new");
    expect(steps.filter((s, i) => s !== steps[i - 1])).toEqual(["checking", "uploading", "publishing"]);
    expect(stored.has("p/h" + (await digest("my proj")) + "/manifest-1000.json")).toBe(true);

    // The manifest's upload made beside the lookup wasn't used, as pieces were missing: it was deleted.
    const early = "DELETE /v1/uploads/u-p%2Fh" + (await digest("my proj")) + "%2Fmanifest-1000.json";
    await vi.waitFor(() => expect(calls).toContain(early));

    calls = [];
    const second = await publishProjectLink(project, { bake, now: () => 2000 });
    expect([second.updated, second.uploaded, second.reused, second.link.revision]).toEqual([true, { files: 0, bytes: 0 }, { files: 3, bytes: 55 }, 2]);
    // The link, the lookup and the manifest's upload are asked at once, so their order varies;
    // nothing is made twice or dropped.
    const manifest = "POST /v1/uploads/u-p%2Fh" + (await digest("my proj")) + "%2Fmanifest-2000.json/complete";
    await new Promise((settled) => setTimeout(settled, 10));
    const others = calls.filter((c) => c !== "GET /v1/links");
    expect([others.slice(0, 2).sort(), others.slice(2)]).toEqual([["POST /v1/objects/lookup", "POST /v1/uploads"], [manifest, "PUT /v1/links/new"]]);
    expect(calls.filter((c) => c === "GET /v1/links")).toHaveLength(1);
  });

  it("writes the manifest for the folder the lookup names, when it isn't the one guessed", async () => {
    folder = "acme/";
    const result = await publishProjectLink(project, { bake: async () => baked(), now: () => 3000 });
    expect(result.uploaded.files).toBe(3);
    const name = "p/h" + (await digest("my proj")) + "/manifest-3000.json";
    await vi.waitFor(() => expect(calls.filter((c) => c.startsWith("DELETE"))).toEqual(["DELETE /v1/uploads/u-" + encodeURIComponent(name)]));
    const manifest = JSON.parse(new TextDecoder().decode(sentBodies.get(name) as Uint8Array)) as { media: string[] };
    expect(manifest.media).toEqual(["acme/p/my_proj/f1-720.mp4", "acme/p/my_proj/f1-360.mp4", "acme/p/my_proj/g1.webp"]);
    // The next publish guesses that folder: its early upload is the one sent.
    calls = [];
    await publishProjectLink(project, { bake: async () => baked(), now: () => 4000 });
    await new Promise((settled) => setTimeout(settled, 10));
    expect(calls.filter((c) => c.startsWith("DELETE"))).toEqual([]);
    expect(JSON.parse(new TextDecoder().decode(sentBodies.get("p/h" + (await digest("my proj")) + "/manifest-4000.json") as Uint8Array)).media[0]).toBe("acme/p/my_proj/f1-720.mp4");
  });

  it("updates the link another device made meanwhile, reporting it as new", async () => {
    raceLink = true;
    const result = await publishProjectLink(project, { bake: async () => baked() });
    expect([result.link.token, result.link.revision, result.updated]).toEqual(["other", 2, false]);
  });

  it.each([
    [{ ...project, output: { mode: "render", route: {} } }, "This project only makes a video file. To share it, set Output to Interactive or Both in Project settings."],
    [{ ...project, flow: { ...project.flow, start: "missing" } }, /^Fix the \d+ issues? marked on Publish first\.$/],
  ])("refuses before baking: %#", async (p, message) => {
    const bake = vi.fn(async () => baked());
    await expect(publishProjectLink(p as Project, { bake })).rejects.toThrow(message);
    expect(bake).not.toHaveBeenCalled();
  });

  it("says an earlier try is still uploading, and publishes nothing", async () => {
    refuseUpload = "p/my_proj/f1-720.mp4";
    await expect(publishProjectLink(project, { bake: async () => baked() })).rejects.toMatchObject({
      status: 409, code: "exists", message: "Part of this project is still uploading from an earlier try. Try again in a few minutes.",
    });
    expect(links.size).toBe(0);
    // Nothing unfinished is left behind: the manifest's early upload was deleted.
    await vi.waitFor(() => expect(calls.filter((c) => c.startsWith("DELETE /v1/uploads/u-p%2Fh"))).toHaveLength(1));
  });

  it("cleans the project: used assets reduced, no editor fields, markers, route or bakes", () => {
    const clean = cleanProject(project, new Set(["v1"]));
    expect(clean.assets).toEqual([{ id: "v1", kind: "video", name: "", duration: 2 * S, width: 1920, height: 1080, hasAudio: true }]);
    expect(Object.keys(clean.captions[0]!.byAsset)).toEqual(["v1"]);
    const scene = clean.flow.nodes[0] as unknown as Record<string, unknown> & { timeline: { video: Record<string, unknown>[]; markers: unknown[] } };
    expect(["ui" in scene, "locked" in scene.timeline.video[0]!, scene.timeline.markers, clean.output, clean.bakes]).toEqual([false, false, [], { mode: "dynamic", route: {} }, []]);
  });
});

async function digest(text: string) {
  const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return [...bytes.slice(0, 20)].map((b) => b.toString(16).padStart(2, "0")).join("");
}
