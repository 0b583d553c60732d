// Runs the bundled FFmpeg as a child process of the shell, with an argument list the
// caller builds, and hands back its exit code and output. Nothing is ever written to
// its standard input.
import { Channel, invoke } from "../../../framework/page/index";
import { inApp, isDesktopApp } from "../platform";
import { t } from "../../i18n/index";
import { progressReader, type ProgressCallback } from "./progress";

export { keepWorking } from "./keep-working";
export { parseFfmpegTime } from "./progress";

export interface SidecarOptions {
  /** Cancels the run: the call fails at once and the process is killed. */
  signal?: AbortSignal;
  /** Called for every status line; undefined when the fraction can't be told. */
  onProgress?: ProgressCallback;
  /** The output's length in seconds when the caller knows it; "Duration:" lines are then ignored. */
  durationSecs?: number;
  /** Working folder of the process. */
  cwd?: string;
  /** Phone targets only: don't ask to keep working in the background. */
  foreground?: boolean;
}

export interface SidecarResult {
  /** The exit code, or null when a signal ended the process. */
  code: number | null;
  /** Every line of standard output, each followed by a line feed. */
  stdout: string;
  /** Every line of standard error, each followed by a line feed. */
  stderr: string;
}

/** One run: its outcome, and the moment its process has ended and been reaped. */
export interface SidecarRun {
  result: Promise<SidecarResult>;
  /** Settles once no process of this run is left, also after a cancel. */
  ended: Promise<void>;
}

type ShellEvent =
  | { event: "Stdout" | "Stderr"; payload: string }
  | { event: "Terminated"; payload: { code: number | null; signal: number | null } }
  | { event: "Error"; payload: string };

const program = "bin/velmora-ffmpeg";

export function runFfmpegSidecar(args: readonly string[], options: SidecarOptions = {}): Promise<SidecarResult> {
  return startFfmpegSidecar(args, options).result;
}

/**
 * Like `runFfmpegSidecar`, but a failure (a cancel included) is reported only
 * once the process has ended, so callers may remove its files at once.
 */
export async function runFfmpegSidecarToEnd(args: readonly string[], options: SidecarOptions = {}): Promise<SidecarResult> {
  const run = startFfmpegSidecar(args, options);
  try {
    return await run.result;
  } catch (error) {
    await run.ended;
    throw error;
  }
}

export function startFfmpegSidecar(args: readonly string[], options: SidecarOptions = {}): SidecarRun {
  const { signal, onProgress, durationSecs, cwd } = options;
  // This build serves desktops only; phones run FFmpeg through an app command of their own.
  if (!inApp() || !isDesktopApp()) return notStarted(new Error(t("FFmpeg sidecar is only available in the desktop app.")));
  if (signal?.aborted) return notStarted(signal.reason);

  let endRun!: () => void;
  const ended = new Promise<void>((resolve) => (endRun = resolve));

  const result = new Promise<SidecarResult>((resolve, reject) => {
    const progress = onProgress ? progressReader(durationSecs, onProgress) : undefined;
    let stdout = "";
    let stderr = "";
    let settled = false;
    let cancelled = false;
    let pid: number | undefined;

    const kill = (id: number) => {
      // The process may have ended meanwhile; its Terminated message is on its way.
      invoke("plugin:shell|kill", { pid: id }).catch(() => undefined);
    };
    const settle = () => {
      settled = true;
      signal?.removeEventListener("abort", onAbort);
    };
    const onAbort = () => {
      if (settled) return;
      settle();
      cancelled = true;
      reject(new DOMException("Export cancelled.", "AbortError"));
      if (pid !== undefined) kill(pid);
    };

    const channel = new Channel<ShellEvent>();
    channel.onmessage = (message) => {
      switch (message.event) {
        case "Stdout":
          if (!settled) stdout += `${message.payload}\n`;
          break;
        case "Stderr":
          if (settled) break;
          stderr += `${message.payload}\n`;
          progress?.line(message.payload);
          break;
        case "Terminated": {
          endRun();
          if (settled) break;
          settle();
          const code = message.payload.code;
          if (code === 0) progress?.completed();
          resolve({ code, stdout, stderr });
          break;
        }
        case "Error":
          if (settled) break;
          settle();
          reject(new Error(message.payload));
          break;
      }
    };

    signal?.addEventListener("abort", onAbort, { once: true });
    invoke<number>("plugin:shell|spawn", {
      program,
      args: [...args],
      ...(cwd === undefined ? {} : { options: { cwd } }),
      onEvent: channel,
    }).then(
      (id) => {
        pid = id;
        if (cancelled) kill(id);
      },
      (error: unknown) => {
        endRun();
        if (settled) return;
        settle();
        reject(error);
      },
    );
  });
  return { result, ended };
}

function notStarted(error: unknown): SidecarRun {
  return { result: Promise.reject(error), ended: Promise.resolve() };
}
