// Which video files carry no sound. Asking the sidecar costs a process start per file, and a
// publish or export asks again for every scene, so an answer is kept for as long as the file's
// path, size and modification time stay the same.
import { invoke } from "../../../framework/page/index";
import { runFfmpegSidecar } from "../../base/ffmpeg/ffmpeg-sidecar";
import type { Asset } from "../project/model";

export interface FileStatus {
  size: number;
  mtime: number | null;
}

const KEPT = 500;
/** Answers by "path|size|mtime": true when the file has a sound stream. */
const heard = new Map<string, boolean>();

async function fileKey(path: string, known?: FileStatus): Promise<string | null> {
  try {
    const status = known ?? (await invoke<FileStatus>("plugin:fs|stat", { path }));
    // Without a time a replaced file of the same size would look unchanged.
    return status.mtime === null ? null : `${path}|${status.size}|${status.mtime}`;
  } catch {
    return null;
  }
}

async function hasSoundStream(path: string, signal?: AbortSignal, known?: FileStatus): Promise<boolean> {
  const key = await fileKey(path, known);
  const answer = key === null ? undefined : heard.get(key);
  if (answer !== undefined) return answer;
  const run = await runFfmpegSidecar(["-hide_banner", "-i", path], { signal });
  const sound = run.stderr.split("\n").some((line) => /Stream #/.test(line) && /: Audio:/.test(line));
  // A stopped probe says nothing about the file.
  if (key !== null && !signal?.aborted) {
    if (heard.size >= KEPT) heard.delete(heard.keys().next().value!);
    heard.set(key, sound);
  }
  return sound;
}

/** The video assets whose files carry no sound; `statuses` may hold what the caller read already, by path. */
export async function silentVideos(
  assets: readonly Asset[],
  media: ReadonlyMap<string, string>,
  signal?: AbortSignal,
  statuses?: ReadonlyMap<string, FileStatus>,
): Promise<Set<string>> {
  const silent = new Set<string>();
  for (const asset of assets) {
    if (asset.kind !== "video") continue;
    const path = media.get(asset.id)!;
    if (!(await hasSoundStream(path, signal, statuses?.get(path)))) silent.add(asset.id);
  }
  return silent;
}
