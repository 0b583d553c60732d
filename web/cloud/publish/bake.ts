// The pieces a published project plays from: every scene a viewer can reach rendered alone at
// the share sizes, and the background sounds and question pictures copied small. Pieces are
// named by a fingerprint of what went into them and kept in the bake store, so a scene that
// didn't change is neither made nor sent again. Work files end in ".part" until whole.
import { invoke } from "../../../framework/page/index";
import { runFfmpegSidecarToEnd } from "../../base/ffmpeg/ffmpeg-sidecar";
import { isDesktopApp, notHereText } from "../../base/platform";
import { canonicalJson, sectionFingerprint, shareSizes } from "../../editing/export/share";
import { sceneAlonePictures } from "../../editing/export/background";
import { ExportError, locateMedia, renderSceneSection, silentVideos } from "../../editing/export/export-project";
import type { FileStatus } from "../../editing/export/silent-videos";
import { reachableSteps } from "../../editing/project/flow/walks";
import { assetById, hasSound, isScene, sceneLength, stepById } from "../../editing/project/items";
import type { Asset, Project, QuestionStep, SceneStep } from "../../editing/project/model";
import { t } from "../../i18n/index";
import { diskPath } from "../../library/library";
import { isLibraryPath } from "../../library/library-paths";
import { sendRange } from "../../library/range-sender";
import type { UploadSource } from "../upload";
import { objectNames } from "./identity";
import type { BakedFile, BakeResult } from "./publish-link";

const SOUND_KBPS = 128;

/** The bake store: the app cache's "shared" folder, reached through the program's file calls. */
export interface BakeStore {
  folder: string;
  remove(name: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  list(): Promise<string[]>;
  source(name: string): Promise<UploadSource>;
}

let storeFolder: Promise<string> | undefined;
/**
 * Sizes of finished pieces by path. A piece is written once, under the fingerprint of what went
 * into it, so its size holds while the listing still shows it: an unchanged publish reads one
 * listing instead of asking for every piece.
 */
const pieceSizes = new Map<string, number>();

/** The program's bake store; its folder is made by the first listing that finds none. */
export async function desktopBakeStore(): Promise<BakeStore> {
  storeFolder ??= invoke<string>("plugin:path|resolve_directory", { directory: "AppCache", path: "shared" }).then((p) => p.replace(/\/+$/, ""));
  storeFolder.catch(() => (storeFolder = undefined));
  const folder = await storeFolder;
  const at = (name: string) => `${folder}/${name}`;
  return {
    folder,
    remove: async (name) => {
      pieceSizes.delete(at(name));
      await invoke("plugin:fs|remove", { path: at(name) }).catch(() => undefined);
    },
    rename: async (from, to) => {
      pieceSizes.delete(at(from));
      pieceSizes.delete(at(to));
      await invoke("plugin:fs|rename", { oldPath: at(from), newPath: at(to) });
    },
    list: async () => {
      let entries: { name: string }[];
      try {
        entries = await invoke<{ name: string }[]>("plugin:fs|read_dir", { path: folder });
      } catch {
        // Not made yet, or the cache was cleared: an empty store.
        await invoke("plugin:fs|mkdir", { path: folder, options: { recursive: true } });
        entries = [];
      }
      const names = entries.map((e) => e.name);
      const present = new Set(names.map(at));
      for (const path of pieceSizes.keys()) if (!present.has(path)) pieceSizes.delete(path);
      return names;
    },
    source: async (name) => {
      const path = at(name);
      let size = pieceSizes.get(path);
      if (size === undefined) {
        size = (await invoke<FileStatus>("plugin:fs|stat", { path })).size;
        pieceSizes.set(path, size);
      }
      return {
        size,
        read: async (start, end) => new Uint8Array(await invoke<ArrayBuffer>("plugin:fs|read_file", { path })).slice(start, end),
        send: (start, end, url, signal) => sendRange(invoke, path, start, end, url, signal),
      };
    },
  };
}

export interface BakeWork {
  scenes: SceneStep[];
  /** Soundtrack asset ids whose own sound plays. */
  sounds: string[];
  /** Question backdrop picture asset ids. */
  pictures: string[];
}

/** What has to be made: reachable scenes with a length, sounding background tracks, backdrop pictures. */
export function bakeWork(project: Project): BakeWork {
  const reached = stepById(project, project.flow.start) ? reachableSteps(project, project.flow.start) : [];
  const steps = reached.map((id) => stepById(project, id)!);
  const scenes = steps.filter(isScene).filter((s) => sceneLength(s) > 0);
  const sounds = project.soundtracks
    .filter((s) => reached.includes(s.startWith) && (s.volume ?? 1) !== 0 && hasSound(assetById(project, s.asset)))
    .map((s) => s.asset);
  const pictures = steps
    .filter((s): s is QuestionStep => s.type === "interaction")
    .map((q) => q.backdrop)
    .flatMap((b) => (typeof b === "object" && b !== null && "image" in b && typeof b.image === "string" ? [b.image] : []));
  return { scenes, sounds: [...new Set(sounds)], pictures: [...new Set(pictures)] };
}

const hex16 = async (text: string) =>
  [...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text))).slice(0, 16)].map((b) => b.toString(16).padStart(2, "0")).join("");

const lastTwoLines = (text: string) =>
  text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean)
    .slice(-2)
    .join("\n");

const checkAbort = (signal?: AbortSignal) => {
  if (signal?.aborted) throw signal.reason ?? new DOMException("Cancelled.", "AbortError");
};

export interface BakeOptions {
  store?: BakeStore;
  /** Hears each section render's FFmpeg arguments before it runs (benchmarks replay them). */
  record?: (args: string[]) => void;
}

/** Makes (or finds) every piece of the project in the bake store. */
export async function bakeProject(project: Project, onStage: (stage: string, fraction: number) => void, signal?: AbortSignal, options: BakeOptions = {}): Promise<BakeResult> {
  // Rendering a scene needs the program's FFmpeg; the browser's own render isn't wired to sharing yet.
  if (!isDesktopApp()) throw new Error(notHereText("shareProject"));
  onStage(t("Getting ready"), 0);
  const store = options.store ?? (await desktopBakeStore());
  // One listing answers which pieces are made already; what this bake makes is added to it. It is
  // read while the media are found: an unchanged publish is mostly these round trips.
  const listing = store.list();
  listing.catch(() => undefined);
  const finish = async (part: string, name: string) => {
    await store.rename(part, name);
    present.add(name);
  };

  const work = bakeWork(project);
  const underOf = new Map(work.scenes.map((s) => [s.id, sceneAlonePictures(project, s.id)]));
  const used = new Set<string>([...work.sounds, ...work.pictures]);
  for (const scene of work.scenes) {
    for (const track of [...scene.timeline.video, ...scene.timeline.audio]) for (const item of track.items) if (item.asset) used.add(item.asset);
    for (const pic of underOf.get(scene.id) ?? []) used.add(pic.asset);
  }
  const assets = [...used].map((id) => assetById(project, id) ?? ({ id, kind: "video", name: "" } as Asset));
  // Each file is found and read for its size and time at once; a file that isn't there is
  // reported by name by the finding, whatever the reading said.
  const statusOf = async (asset: Asset): Promise<FileStatus | null> => {
    const path = asset.local?.path;
    if (!isLibraryPath(path)) return null;
    return invoke<FileStatus>("plugin:fs|stat", { path: await diskPath(path) }).catch(() => null);
  };
  const [media, read] = await Promise.all([locateMedia(assets), Promise.all(assets.map(statusOf))]);
  const stamps = new Map<string, string>();
  const statuses = new Map<string, FileStatus>();
  for (const [i, asset] of assets.entries()) {
    const path = media.get(asset.id)!;
    const status = read[i] ?? (await invoke<FileStatus>("plugin:fs|stat", { path }));
    statuses.set(path, status);
    stamps.set(asset.id, canonicalJson({ size: status.size, time: status.mtime, path }));
  }
  const present = new Set<string>();
  for (const name of await listing) {
    if (name.endsWith(".part")) await store.remove(name);
    else present.add(name);
  }
  checkAbort(signal);

  const { width, height, fps } = project.settings;
  const sizes = shareSizes({ width, height });
  const warnings: string[] = [];
  const sections: BakeResult["sections"] = {};
  const total = work.scenes.length * sizes.length;
  const file = async (name: string, key: string, contentType: string): Promise<BakedFile> => {
    const source = await store.source(name);
    return { key, bytes: source.size, contentType, source };
  };
  let n = 0;
  // Each piece's size is asked for as soon as it is known to be made, all at once: after the
  // program starts, an unchanged publish would otherwise wait for every answer in turn.
  const sized: Promise<void>[] = [];
  const silent = await silentVideos(assets, media, signal, statuses);
  // Every section's fingerprint at once, before anything is made.
  const keys = await Promise.all(
    work.scenes.map((scene) => Promise.all(sizes.map(async (size) => (await sectionFingerprint(project, scene, { ...size, fps }, underOf.get(scene.id) ?? [], (id) => stamps.get(id))).key))),
  );
  for (const [sceneAt, scene] of work.scenes.entries()) {
    const under = underOf.get(scene.id) ?? [];
    const audible = [...new Set(scene.timeline.video.concat(scene.timeline.audio).flatMap((track) => track.items.map((i) => i.asset).filter((a): a is string => !!a && !silent.has(a) && hasSound(assetById(project, a)))))];
    const made: Promise<BakeResult["sections"][string]["sizes"][number]>[] = [];
    let fingerprint = "";
    for (const [sizeAt, size] of sizes.entries()) {
      n++;
      const key = keys[sceneAt]![sizeAt]!;
      fingerprint ||= key;
      const name = `${key}-${size.height}.mp4`;
      if (!present.has(name)) {
        const label = t('Baking "{scene}" at {size}p ({n} of {count})', [scene.name || t("a scene"), Math.min(size.width, size.height), n, total]);
        onStage(label, (n - 1) / total);
        const part = `${name}.part`;
        try {
          warnings.push(
            ...(await renderSceneSection(project, scene, { ...size, fps }, under, {
              output: `${store.folder}/${part}`,
              quality: "standard",
              audioKbps: SOUND_KBPS,
              fragmented: true,
              media,
              signal,
              onProgress: (f) => onStage(label, (n - 1 + f) / total),
              ...(options.record ? { record: options.record } : {}),
            })),
          );
          await finish(part, name);
        } catch (error) {
          await store.remove(part);
          throw error;
        }
      }
      const piece = file(name, objectNames.section(project.id, key, size.height), "video/mp4").then((f) => ({ width: size.width, height: size.height, file: f }));
      piece.catch(() => undefined);
      made.push(piece);
    }
    const section: BakeResult["sections"][string] = { fingerprint, duration: sceneLength(scene), hasAudio: audible.length > 0, audible, sizes: [] };
    sections[scene.id] = section;
    const filled = Promise.all(made).then((sizesMade) => void (section.sizes = sizesMade));
    // Met by the wait below; a render failing first ends the bake with its own error.
    filled.catch(() => undefined);
    sized.push(filled);
  }
  await Promise.all(sized);

  const assetsOut: BakeResult["assets"] = {};
  const sounds = work.sounds.filter((id) => !silent.has(id));
  if (sounds.length) onStage(t("Copying sound"), 1);
  for (const id of sounds) {
    const asset = assetById(project, id)!;
    const key = await hex16(canonicalJson({ version: 2, kind: asset.kind, stamp: stamps.get(id) }));
    const name = `${key}.m4a`;
    if (!present.has(name)) {
      const part = `${name}.part`;
      const run = await runFfmpegSidecarToEnd(["-hide_banner", "-y", "-i", media.get(id)!, "-vn", "-c:a", "aac", "-b:a", `${SOUND_KBPS}k`, "-movflags", "+faststart", "-f", "mp4", `${store.folder}/${part}`], { signal });
      if (run.code !== 0) {
        await store.remove(part);
        checkAbort(signal);
        throw new ExportError(t("A background track couldn't be copied: {said}", [lastTwoLines(run.stderr)]));
      }
      await finish(part, name);
    }
    assetsOut[id] = await file(name, objectNames.asset(project.id, key, "m4a"), "audio/mp4");
  }

  const box = sizes[0]!;
  if (work.pictures.length) onStage(t("Copying images"), 1);
  for (const id of work.pictures) {
    const asset = assetById(project, id)!;
    const key = await hex16(canonicalJson({ version: 2, kind: asset.kind, stamp: stamps.get(id), box: { width: box.width, height: box.height } }));
    let done = "";
    for (const ext of ["webp", "jpg"]) if (!done && present.has(`${key}.${ext}`)) done = ext;
    for (const ext of done ? [] : ["webp", "jpg"]) {
      const part = `${key}.${ext}.part`;
      const fit = `scale=${box.width}:${box.height}:force_original_aspect_ratio=decrease,pad=${box.width}:${box.height}:(ow-iw)/2:(oh-ih)/2:color=${project.settings.background || "#000000"}`;
      const run = await runFfmpegSidecarToEnd(["-hide_banner", "-y", "-i", media.get(id)!, "-vf", fit, "-frames:v", "1", "-f", ext === "webp" ? "webp" : "mjpeg", `${store.folder}/${part}`], { signal });
      checkAbort(signal);
      if (run.code === 0) {
        await finish(part, `${key}.${ext}`);
        done = ext;
        break;
      }
      await store.remove(part);
      if (ext === "jpg") throw new ExportError(lastTwoLines(run.stderr) || t("Couldn't make the video."));
    }
    assetsOut[id] = await file(`${key}.${done}`, objectNames.asset(project.id, key, done), done === "webp" ? "image/webp" : "image/jpeg");
  }
  onStage(t("Done"), 1);
  return { sections, assets: assetsOut, warnings: [...new Set(warnings)] };
}
