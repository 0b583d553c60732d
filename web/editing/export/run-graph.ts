// Running one graph through the FFmpeg sidecar, its filter passed in a file.
import { t } from "../../i18n/index";
import { runFfmpegSidecarToEnd } from "../../base/ffmpeg/ffmpeg-sidecar";
import { library } from "../../library/library";
import { joinPath } from "../../library/paths";
import type { Graph } from "./filter-graph";

/** A failure of an export, told in one sentence. */
export class ExportError extends Error {
  override name = "ExportError";
}

/** A place to write a run's files: the work folder in the library and on disk. */
export interface WorkFolder {
  path: string;
  disk: string;
}

const progressLine = /^(frame=|size=|Stream mapping| {2}Stream #)/;

/** The sentence of a failed run: the last four lines FFmpeg said that aren't progress. */
export function failureText(stderr: string): string {
  const lines = stderr
    .split(/\r\n|\r|\n/)
    .filter((line) => line.trim() !== "" && !progressLine.test(line))
    .slice(-4);
  return t("Couldn't make the video: {said}", [lines.length ? lines.map((l) => l.trim()).join(" ") : t("ffmpeg stopped.")]);
}

/** The full argument list of a run; the filter is in `filterFile`. */
export function graphArgs(graph: Graph, filterFile: string | undefined, output: string): string[] {
  return [
    "-hide_banner",
    "-y",
    ...graph.global,
    ...graph.inputs.flat(),
    ...(filterFile !== undefined ? ["-filter_complex_script", filterFile] : []),
    ...graph.output,
    output,
  ];
}

export interface RunOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  /** The output's length in microseconds. */
  duration: number;
  /** Every argument list run, for benchmarks that replay them. */
  record?: (args: string[]) => void;
}

/** Writes the graph's files into the work folder and runs it into `output`; fails with the failure text. */
export async function runGraph(graph: Graph, run: string, work: WorkFolder, output: string, options: RunOptions): Promise<void> {
  const lib = library();
  for (const file of graph.files) await lib.writeText(joinPath(work.path, file.name), file.text);
  let filterFile: string | undefined;
  if (graph.filter) {
    await lib.writeText(joinPath(work.path, `${run}.filter.txt`), graph.filter);
    filterFile = `${work.disk}/${run}.filter.txt`;
  }
  const args = graphArgs(graph, filterFile, output);
  options.record?.(args);
  const result = await runFfmpegSidecarToEnd(args, {
    signal: options.signal,
    durationSecs: options.duration / 1_000_000,
    onProgress: (fraction) => {
      if (fraction !== undefined) options.onProgress?.(fraction);
    },
  });
  if (result.code !== 0) throw new ExportError(failureText(result.stderr));
}
