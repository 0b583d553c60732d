// Publishing a project as a link: refusals, the bake, asking the storage what it has, sending
// the rest with two workers, the manifest under a new name, and the link made or updated.
import { projectProblems } from "../../editing/project/problems";
import type { AnyStep, Asset, Project } from "../../editing/project/model";
import { t } from "../../i18n/index";
import { CloudError } from "../errors";
import { cloudRequest } from "../request";
import type { LinkRecord } from "../share/links";
import { createUpload, dropUpload, uploadFile, uploadParts, type UploadAnswer, type UploadRequest, type UploadSource } from "../upload";
import { objectNames, projectLinkFor, projectLinkId } from "./identity";

/** A baked piece: where it goes in storage and how to read it. */
export interface BakedFile {
  key: string;
  bytes: number;
  contentType: string;
  source: UploadSource;
}

export interface BakedSection {
  fingerprint: string;
  /** Microseconds. */
  duration: number;
  hasAudio: boolean;
  audible: string[];
  sizes: { width: number; height: number; file: BakedFile }[];
}

export interface BakeResult {
  sections: Record<string, BakedSection>;
  assets: Record<string, BakedFile>;
  warnings: string[];
}

export type PublishProgress =
  | { step: "baking"; stage: string; fraction: number }
  | { step: "checking" }
  | { step: "uploading"; sent: number; total: number; done: number; files: number }
  | { step: "publishing" };

export interface PublishOptions {
  orgId?: string;
  onProgress?: (p: PublishProgress) => void;
  signal?: AbortSignal;
  /** Makes the sections, pictures and sounds (through the sidecar in the program). */
  bake: (project: Project, onStage: (stage: string, fraction: number) => void, signal?: AbortSignal) => Promise<BakeResult>;
  now?: () => number;
}

export interface PublishResult {
  link: LinkRecord;
  updated: boolean;
  uploaded: { files: number; bytes: number };
  reused: { files: number; bytes: number };
  warnings: string[];
}

const LOOKUP_BATCH = 1000;
/** How long the link's answer asked before the bake still holds after it. */
const LINK_FRESH_MS = 10_000;

/** The storage folder each lookup named, by organization ("" for the user's own storage). */
const knownFolders = new Map<string, string>();

/** The manifest viewers read: the cleaned project, its sections tallest first, its pictures and sounds, under `folder`. */
function manifestBytes(project: Project, bake: BakeResult, folder: string): Uint8Array {
  const prefix = (key: string) => folder + key;
  const sections = Object.fromEntries(
    Object.entries(bake.sections).map(([id, s]) => [
      id,
      {
        fingerprint: s.fingerprint,
        duration: s.duration,
        hasAudio: s.hasAudio,
        audible: s.audible,
        sizes: [...s.sizes].sort((a, b) => b.height - a.height).map((z) => ({ width: z.width, height: z.height, key: prefix(z.file.key), bytes: z.file.bytes })),
      },
    ]),
  );
  const assets = Object.fromEntries(Object.entries(bake.assets).map(([id, f]) => [id, prefix(f.key)]));
  const manifest = {
    version: 1,
    kind: "project",
    title: project.name,
    media: [...Object.values(sections).flatMap((s) => s.sizes.map((z) => z.key)), ...Object.values(assets)],
    project: { ...cleanProject(project, usedAssets(project)), id: project.id },
    sections,
    assets,
  };
  return new TextEncoder().encode(JSON.stringify(manifest));
}

function cancelled(): Error {
  return new DOMException(t("Stopped. Nothing was published."), "AbortError");
}

/** The project as viewers get it: only what playing needs, nothing of the editor's. */
export function cleanProject(project: Project, used: ReadonlySet<string>): Project {
  const assets = project.assets
    .filter((a) => used.has(a.id))
    .map((a): Asset => ({ id: a.id, kind: a.kind, name: "", ...pick(a, ["duration", "width", "height", "hasAudio"]) }));
  const nodes = project.flow.nodes.map((node) => {
    const { ui: _ui, ...rest } = node as AnyStep & { ui?: unknown };
    if (rest.type !== "scene" || typeof rest["timeline"] !== "object" || rest["timeline"] === null) return rest;
    const timeline = rest["timeline"] as { video: { locked?: boolean; ignoreRipple?: boolean }[]; audio: { locked?: boolean; ignoreRipple?: boolean }[] };
    const tidy = <T extends { locked?: boolean; ignoreRipple?: boolean }>(tracks: T[]) => tracks.map(({ locked: _l, ignoreRipple: _i, ...track }) => track);
    return { ...rest, timeline: { video: tidy(timeline.video ?? []), audio: tidy(timeline.audio ?? []), markers: [] } };
  });
  return {
    ...project,
    assets,
    captions: project.captions.map((c) => ({ ...c, byAsset: Object.fromEntries(Object.entries(c.byAsset ?? {}).filter(([id]) => used.has(id))) })),
    flow: { ...project.flow, nodes: nodes as AnyStep[] },
    output: { mode: project.output.mode, route: {} },
    bakes: [],
  };
}

function pick<T extends object, K extends keyof T>(value: T, keys: K[]): Partial<Pick<T, K>> {
  const out: Partial<Pick<T, K>> = {};
  for (const k of keys) if (value[k] !== undefined) out[k] = value[k];
  return out;
}

/** Asset ids the shared project plays: timelines, soundtracks and question backdrops. */
export function usedAssets(project: Project): Set<string> {
  const used = new Set<string>();
  for (const node of project.flow.nodes) {
    const timeline = (node as { timeline?: { video?: { items: { asset?: string }[] }[]; audio?: { items: { asset?: string }[] }[] } }).timeline;
    for (const track of [...(timeline?.video ?? []), ...(timeline?.audio ?? [])]) for (const item of track.items ?? []) if (item.asset) used.add(item.asset);
    const backdrop = (node as { backdrop?: unknown }).backdrop;
    if (typeof backdrop === "object" && backdrop !== null && typeof (backdrop as { image?: unknown }).image === "string") used.add((backdrop as { image: string }).image);
  }
  for (const s of project.soundtracks ?? []) used.add(s.asset);
  return used;
}

export async function publishProjectLink(project: Project, options: PublishOptions): Promise<PublishResult> {
  const { onProgress, signal } = options;
  if (project.output?.mode === "render") throw new Error(t("This project only makes a video file. To share it, set Output to Interactive or Both in Project settings."));
  const errors = projectProblems(project).filter((p) => p.severity === "error");
  if (errors.length)
    throw new Error(errors.length === 1 ? t("Fix the {n} issue marked on Publish first.", [1]) : t("Fix the {n} issues marked on Publish first.", [errors.length]));
  const linkId = await projectLinkId(project.id);

  // Which link this publish updates is asked while the pieces are found or made (the first call
  // after a quiet while is the slow one); a failure is met where the answer is used.
  const askLink = () =>
    projectLinkFor(project.id).then(
      (link) => ({ link }),
      (error: unknown) => ({ error }),
    );
  let existingLink = askLink();
  const bakeStart = Date.now();
  const bake = await options.bake(project, (stage, fraction) => onProgress?.({ step: "baking", stage, fraction }), signal);
  if (signal?.aborted) throw cancelled();
  // Over a long bake the link may have been turned off, or made on another device: asked again.
  if (Date.now() - bakeStart > LINK_FRESH_MS) existingLink = askLink();

  const files = new Map<string, BakedFile>();
  for (const section of Object.values(bake.sections)) for (const size of section.sizes) files.set(size.file.key, size.file);
  for (const file of Object.values(bake.assets)) files.set(file.key, file);

  onProgress?.({ step: "checking" });
  const keys = [...files.keys()];
  // The manifest names the storage's folder, which the lookup answers. Its upload is made beside
  // the lookup, for the folder the last lookup named, and used when nothing is missing: an
  // unchanged publish then waits for one round trip less. Otherwise it is dropped.
  const orgKey = options.orgId ?? "";
  const guess = knownFolders.get(orgKey) ?? "";
  const manifestName = objectNames.manifest(linkId, (options.now ?? Date.now)());
  const manifestUpload = (bytes: Uint8Array): UploadRequest => ({
    name: manifestName,
    source: { size: bytes.byteLength, read: async (start, end) => bytes.slice(start, end) },
    contentType: "application/json",
    ...(options.orgId ? { orgId: options.orgId } : {}),
    ...(signal ? { signal } : {}),
  });
  const guessed = manifestBytes(project, bake, guess);
  let early: Promise<UploadAnswer | null> | null = createUpload(manifestUpload(guessed)).catch(() => null);
  /** Hands the early upload over to be sent, or (with `drop`) deletes it; either happens once. */
  const takeEarly = async (drop: boolean): Promise<UploadAnswer | null> => {
    const pending = early;
    early = null;
    const made = pending ? await pending : null;
    if (made && drop) await dropUpload(made);
    return drop ? null : made;
  };
  try {
    const stored = new Set<string>();
    let folder = "";
    for (let i = 0; i === 0 || i < keys.length; i += LOOKUP_BATCH) {
      const answer = await cloudRequest<{ folder?: string; stored?: string[] }>("POST", "/v1/objects/lookup", {
        names: keys.slice(i, i + LOOKUP_BATCH),
        ...(options.orgId ? { orgId: options.orgId } : {}),
      });
      folder = typeof answer?.folder === "string" ? answer.folder : "";
      for (const key of answer?.stored ?? []) stored.add(key);
      if (signal?.aborted) throw cancelled();
    }
    knownFolders.set(orgKey, folder);

    const missing = keys.filter((k) => !stored.has(k)).map((k) => files.get(k)!);
    const total = missing.reduce((s, f) => s + f.bytes, 0);
    const sent = new Map<string, number>();
    let done = 0;
    const report = () => onProgress?.({ step: "uploading", sent: [...sent.values()].reduce((a, b) => a + b, 0), total, done, files: missing.length });
    if (missing.length) report();
    // The early upload won't serve: it goes now rather than wait through the pieces' upload.
    if (missing.length || folder !== guess) void takeEarly(true);
    // Two workers share one queue; the first failure stops the other.
    const stop = new AbortController();
    const forward = () => stop.abort();
    signal?.addEventListener("abort", forward);
    let failure: unknown = null;
    let next = 0;
    const worker = async () => {
      while (next < missing.length && !stop.signal.aborted) {
        const file = missing[next++]!;
        try {
          await uploadFile({
            name: file.key,
            source: file.source,
            contentType: file.contentType,
            ...(options.orgId ? { orgId: options.orgId } : {}),
            signal: stop.signal,
            onProgress: (bytes) => {
              sent.set(file.key, bytes);
              report();
            },
          });
          sent.set(file.key, file.bytes);
          done++;
          report();
        } catch (error) {
          failure ??= error;
          stop.abort();
        }
      }
    };
    try {
      await Promise.all([worker(), worker()]);
    } finally {
      signal?.removeEventListener("abort", forward);
    }
    if (signal?.aborted) throw cancelled();
    if (failure) {
      if (failure instanceof CloudError && failure.code === "exists")
        throw new CloudError(409, "exists", t("Part of this project is still uploading from an earlier try. Try again in a few minutes."), failure.detail);
      throw failure;
    }

    const ready = missing.length === 0 && folder === guess ? await takeEarly(false) : null;
    const manifestObject = ready
      ? await uploadParts(ready, { source: manifestUpload(guessed).source, ...(signal ? { signal } : {}) })
      : await uploadFile(manifestUpload(manifestBytes(project, bake, folder)));

    onProgress?.({ step: "publishing" });
    const put = (token: string) =>
      cloudRequest<LinkRecord>("PUT", `/v1/links/${encodeURIComponent(token)}`, { manifestObjectId: manifestObject.id, title: project.name });
    const found = await existingLink;
    if ("error" in found) throw found.error;
    const existing = found.link;
    let link: LinkRecord;
    let updated = false;
    if (existing) {
      link = await put(existing.token);
      updated = true;
    } else {
      try {
        link = await cloudRequest<LinkRecord>("POST", "/v1/links", { manifestObjectId: manifestObject.id, title: project.name, projectId: linkId });
      } catch (error) {
        // Another device made the link meanwhile: this publish becomes its next version.
        const token = error instanceof CloudError && error.code === "link_exists" ? error.detail["token"] : undefined;
        if (typeof token !== "string") throw error;
        link = await put(token);
      }
    }
    const uploadedBytes = missing.reduce((s, f) => s + f.bytes, 0);
    const reusedFiles = keys.filter((k) => stored.has(k)).map((k) => files.get(k)!);
    return {
      link,
      updated,
      uploaded: { files: missing.length, bytes: uploadedBytes },
      reused: { files: reusedFiles.length, bytes: reusedFiles.reduce((s, f) => s + f.bytes, 0) },
      warnings: [...new Set(bake.warnings)],
    };
  } finally {
    // Whatever happened, an early upload not sent is deleted.
    void takeEarly(true);
  }
}
