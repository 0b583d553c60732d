// What the bundled FFmpeg can do: its encoders and filters, and an H.264 encoder that
// really works on this machine. Each is learnt once per page and kept in memory only.
import { appTarget } from "../platform";
import { runFfmpegSidecar } from "./ffmpeg-sidecar";
import { encoderInitArgs, encoderUploadSuffix, h264Candidates, videoEncodeArgs, type H264Candidate } from "./player";

const encoderLine = /^\s*[VAS][.A-Z]{5}\s+(\S+)/;
const filterLine = /^\s*[.A-Z]{2,3}\s+(\w+)\s+\S*->\S*\s/;

/** Encoder names in the output of "-encoders"; the legend lines are left out. */
export function parseEncoderNames(text: string): Set<string> {
  const names = new Set<string>();
  for (const line of text.split("\n")) {
    const name = encoderLine.exec(line)?.[1];
    if (name !== undefined && name !== "=") names.add(name);
  }
  return names;
}

/** Filter names in the output of "-filters". */
export function parseFilterNames(text: string): Set<string> {
  const names = new Set<string>();
  for (const line of text.split("\n")) {
    const name = filterLine.exec(line)?.[1];
    if (name !== undefined) names.add(name);
  }
  return names;
}

// Callers asking at the same time share one run; a failed run is forgotten, so the
// next caller tries again.
function listedOnce(args: string[], parse: (text: string) => Set<string>): () => Promise<Set<string>> {
  let pending: Promise<Set<string>> | undefined;
  return () => {
    pending ??= runFfmpegSidecar(args).then(
      (run) => parse(run.stdout),
      (error: unknown) => {
        pending = undefined;
        throw error;
      },
    );
    return pending;
  };
}

export const availableEncoders = listedOnce(["-hide_banner", "-encoders"], parseEncoderNames);
export const availableFilters = listedOnce(["-hide_banner", "-filters"], parseFilterNames);

let lastWorkedId: string | undefined;

export function encoderWorked(candidate: H264Candidate): void {
  lastWorkedId = candidate.id;
}

export function encoderHasWorked(candidate: H264Candidate): boolean {
  return candidate.id === lastWorkedId;
}

/** The candidates this FFmpeg has and this target may use, in table order, the one that last worked first. */
export async function h264Encoders(): Promise<H264Candidate[]> {
  const names = await availableEncoders();
  const target = appTarget();
  const usable = h264Candidates.filter(
    (candidate) => names.has(candidate.name) && (!candidate.on || (target !== null && candidate.on.includes(target))),
  );
  const worked = usable.findIndex(encoderHasWorked);
  if (worked > 0) usable.unshift(...usable.splice(worked, 1));
  return usable;
}

let working: Promise<H264Candidate | undefined> | undefined;

/** The first candidate that encodes a short black clip, or undefined; tested once per page. */
export function workingH264Encoder(): Promise<H264Candidate | undefined> {
  working ??= findWorkingEncoder();
  return working;
}

async function findWorkingEncoder(): Promise<H264Candidate | undefined> {
  let candidates: H264Candidate[];
  try {
    candidates = await h264Encoders();
  } catch {
    working = undefined;
    return undefined;
  }
  for (const candidate of candidates) {
    const graph = `color=c=black:s=320x240:r=30:d=0.1,format=yuv420p${encoderUploadSuffix(candidate)}[v]`;
    const args = [
      "-hide_banner",
      ...encoderInitArgs(candidate),
      "-filter_complex",
      graph,
      "-map",
      "[v]",
      ...videoEncodeArgs(candidate),
      "-f",
      "null",
      "-",
    ];
    const code = await runFfmpegSidecar(args).then(
      (run) => run.code,
      () => null,
    );
    if (code === 0) {
      encoderWorked(candidate);
      return candidate;
    }
  }
  return undefined;
}
