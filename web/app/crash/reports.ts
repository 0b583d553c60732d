import { scrubMessage } from "./scrub";

// The shape of a crash report, and how one is made from a page's failure or
// from a native report file.

export interface CrashFrame {
  fn: string;
  file: string;
  line: number | null;
  col: number | null;
}

export interface CrashReport {
  kind: "error" | "panic" | "webkit";
  type: string;
  message: string;
  frames: CrashFrame[];
  version: string;
  platform: string;
  at: number;
  count: number;
}

export const mostFrames = 30;
export const longestName = 100;

const ignoredMessages = ["Failed to fetch", "Load failed", "NetworkError when attempting to fetch resource.", "The network connection was lost.", "ResizeObserver loop"];

const chromeLine = /^\s*at (?:(.+?) \()?(?:async )?(.+?):(\d+):(\d+)\)?$/;
const otherLine = /^\s*(?:(.*?)@)?(.+?):(\d+):(\d+)$/;

export interface PageWhere {
  origin: string;
}

/** The script a stack frame ran in: its path on the program's own pages, else "<other>". */
export function frameFile(address: string, page: PageWhere): string {
  try {
    const url = new URL(address);
    if (url.origin === page.origin || url.protocol === "app:" || url.hostname === "localhost") return url.pathname;
  } catch {
    // not an address
  }
  return "<other>";
}

/** The frames of a stack text, at most 30. */
export function parseFrames(stack: string, page: PageWhere): CrashFrame[] {
  const frames: CrashFrame[] = [];
  for (const line of stack.split("\n")) {
    if (frames.length >= mostFrames) break;
    // A frame's line is short; a long line is the message itself (the first
    // line of some stacks), which the patterns would take long to reject.
    if (line.length > 2000) continue;
    const match = (/^\s*at /.test(line) ? chromeLine : otherLine).exec(line);
    if (!match) continue;
    frames.push({ fn: (match[1] ?? "").slice(0, longestName), file: frameFile(match[2]!, page), line: Number(match[3]), col: Number(match[4]) });
  }
  return frames;
}

/** A report for a page's failure, or null when the failure is not the program's. */
export function pageReport(value: unknown, context: { version: string; platform: string; at: number; page: PageWhere }): CrashReport | null {
  if (!(value instanceof Error)) return null;
  const name = typeof value.name === "string" ? value.name : "";
  if (name === "AbortError" || name === "CloudError") return null;
  const message = typeof value.message === "string" ? value.message : String(value.message);
  if (ignoredMessages.some((start) => message.startsWith(start))) return null;
  const frames = parseFrames(typeof value.stack === "string" ? value.stack : "", context.page);
  if (frames.length > 0 && frames.every((frame) => frame.file === "<other>")) return null;
  return {
    kind: "error",
    type: (name || "Error").slice(0, longestName),
    message: scrubMessage(message),
    frames,
    version: context.version,
    platform: context.platform,
    at: context.at,
    count: 1,
  };
}

/** A native frame's file as a report may carry it: a path relative to the sources (the build records them so), else "<other>". */
export function nativeFile(path: unknown): string {
  if (typeof path !== "string") return "<other>";
  return /^[A-Za-z0-9_./-]+$/.test(path) && !path.startsWith("/") ? path : "<other>";
}

/** A report from a native report file's text, or null when it isn't one. */
export function nativeReport(text: string, platform: string): CrashReport | null {
  let file: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    file = parsed as Record<string, unknown>;
  } catch {
    return null;
  }
  const kind = file["kind"];
  if ((kind !== "panic" && kind !== "webkit") || typeof file["version"] !== "string" || typeof file["at"] !== "number") return null;
  const number = (value: unknown) => (typeof value === "number" ? value : null);
  const frames = Array.isArray(file["frames"]) ? (file["frames"] as unknown[]).slice(0, mostFrames) : [];
  return {
    kind,
    type: (file["type"] === undefined || file["type"] === null ? kind : String(file["type"])).slice(0, longestName),
    message: scrubMessage(file["message"] === undefined || file["message"] === null ? "" : String(file["message"])),
    frames: frames.map((frame) => {
      const f = (frame ?? {}) as Record<string, unknown>;
      return { file: nativeFile(f["file"]), fn: "", line: number(f["line"]), col: number(f["col"]) };
    }),
    version: file["version"],
    platform,
    at: file["at"],
    count: 1,
  };
}

const firstFrame = (report: CrashReport) => {
  const frame = report.frames[0];
  return frame ? `${frame.file}:${frame.line}:${frame.col}` : null;
};

/** Whether two reports tell of the same failure. */
export function sameFailure(a: CrashReport, b: CrashReport): boolean {
  return a.kind === b.kind && a.type === b.type && a.message === b.message && firstFrame(a) === firstFrame(b);
}
