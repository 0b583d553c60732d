// Recorders of a stream into a library file: `StreamRecorder` for video (or any
// stream) and `AudioRecorder` for the microphone alone. Each chunk the media
// recorder hands over goes straight to the file, so a recording never lives in
// memory.
import { t } from "../../i18n/index";
import { baseName, joinPath, pathInSection, sectionFolders } from "../paths";
import { message } from "../../base/errors";
import { extensionForType, pickMimeType, soundTypes, videoTypes } from "./mime-types";
import { recorderKit, type RecorderKit } from "./media-recorder";
import type { MediaRecorderLike } from "./web-recorder";
import { RecordingFile, type RecordingFileDeps } from "./recording-file";

export interface RecordingResult {
  mimeType: string;
  fileName: string;
  sizeBytes: number;
  durationMs: number;
  filePath: string;
}

export interface StreamRecorderOptions {
  stream: MediaStream;
  mimeType?: string;
  /** Milliseconds of recording per chunk; 1000 by default. */
  timeslice?: number;
  bitsPerSecond?: number;
  fileName?: string;
  baseName?: string;
  /** Below the video section (or the audio section for sound). */
  folder?: string;
  onProblem?: (text: string) => void;
  onChunk?: (chunk: Blob) => void;
  /** The recorder to use; this page's by default. */
  kit?: RecorderKit | null;
  /** For tests: the file's collaborators. */
  fileDeps?: Partial<RecordingFileDeps>;
}

export interface AudioRecorderOptions extends Omit<StreamRecorderOptions, "bitsPerSecond" | "onChunk"> {
  audioBitsPerSecond?: number;
}

/** "2025-03-03T14-05-09-000Z": an ISO time usable in a file name. */
export const fileTime = (date = new Date()) => date.toISOString().replace(/[:.]/g, "-");

function fileNameFor(options: { fileName?: string; baseName?: string }, fallback: string, type: string): string {
  return `${options.fileName || options.baseName || `${fallback}${fileTime()}`}.${extensionForType(type)}`;
}

/** The folder under the section: a folder of another section moves across, any other folder goes below it. */
export function folderInSection(section: "video" | "audio", folder = ""): string {
  return joinPath(sectionFolders[section], pathInSection(folder) ?? folder);
}

type State = "idle" | "recording" | "stopping";

/**
 * A recording that failed with no more than this written holds a container header at most and
 * nothing to play (a WebM header alone is a few hundred bytes; one second of sound is kilobytes).
 */
const HEADER_ONLY_BYTES = 1024;

/** The media recorder's own error, or the fallback text. */
function recorderError(event: Event, fallback: string): Error {
  const error = (event as Event & { error?: unknown }).error;
  return error instanceof Error ? error : new Error(error ? message(error) : fallback);
}

abstract class FileRecorder {
  protected state_: State = "idle";
  protected file: RecordingFile | undefined;
  protected startedAt = 0;
  protected readonly recorder: MediaRecorderLike;
  protected readonly type: string;
  #error: Error | undefined;
  /** Whether the media recorder has started: errors before that fail the start instead. */
  #running = false;

  protected constructor(
    recorder: MediaRecorderLike,
    type: string,
    protected readonly folder: string,
    protected readonly fileName: string,
    protected readonly timeslice: number,
    protected readonly options: StreamRecorderOptions,
  ) {
    this.recorder = recorder;
    this.type = type;
    recorder.addEventListener("dataavailable", (event) => {
      const data = (event as Event & { data?: Blob }).data;
      if (!data || data.size === 0) return;
      this.file?.push(data);
      options.onChunk?.(data);
    });
    // An error while recording is kept for the stop; the recorder stops by itself.
    recorder.addEventListener("error", (event) => {
      this.#error ??= recorderError(event, "MediaRecorder error");
      if (this.state_ === "recording" && this.#running) options.onProblem?.(t("Couldn't save the recording: {message(err)}", [this.#error.message]));
    });
  }

  /** Opens the file, then starts the media recorder: a file that can't open fails the start. */
  protected async begin(): Promise<void> {
    this.state_ = "recording";
    this.#running = false;
    this.#error = undefined;
    const file = new RecordingFile(this.folder, this.fileName, this.options.onProblem, this.options.fileDeps);
    this.file = file;
    if ((await file.path()) === undefined) {
      this.state_ = "idle";
      this.file = undefined;
      await file.finish();
    }
    const started = this.#started();
    // The file's clock starts here, with the media recorder's; its media may begin a little later.
    this.startedAt = Date.now();
    this.recorder.start(this.timeslice);
    try {
      await started;
    } catch (error) {
      // Nothing but a header was written: the file goes, and the start fails with why.
      const failed = this.file;
      this.file = undefined;
      this.state_ = "idle";
      await failed?.discard().catch(() => undefined);
      throw error;
    }
    this.#running = true;
  }

  /** Settles when the media recorder has started (its "start"), or fails with its error. */
  #started(): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const done = () => {
        this.recorder.removeEventListener("start", ok);
        this.recorder.removeEventListener("error", failed);
        this.recorder.removeEventListener("stop", ended);
      };
      const ok = () => {
        done();
        resolve();
      };
      const failed = (event: Event) => {
        done();
        reject(new Error(t("Couldn't start the recording: {message(err)}", [recorderError(event, "MediaRecorder error").message])));
      };
      const ended = () => {
        done();
        reject(new Error(t("Couldn't start the recording: {message(err)}", [t("Nothing was recorded.")])));
      };
      this.recorder.addEventListener("start", ok);
      this.recorder.addEventListener("error", failed);
      this.recorder.addEventListener("stop", ended);
    });
  }

  /** A recording that failed before it held anything: its file goes, and the stop fails with why. */
  async #dropFile(file: RecordingFile, error: Error): Promise<never> {
    try {
      await file.discard();
    } finally {
      this.state_ = "idle";
    }
    throw new Error(t("Couldn't save the recording: {message(err)}", [error.message]));
  }

  protected end(errorText: string): Promise<RecordingResult> {
    this.state_ = "stopping";
    return new Promise<RecordingResult>((resolve, reject) => {
      const file = this.file!;
      const finish = () => {
        this.recorder.removeEventListener("stop", finish);
        this.recorder.removeEventListener("error", failed);
        const durationMs = Math.max(0, Date.now() - this.startedAt);
        if (this.#error && file.sizeBytes < HEADER_ONLY_BYTES) {
          this.#dropFile(file, this.#error).catch(reject);
          return;
        }
        file.finish().then(
          (path) => {
            this.state_ = "idle";
            resolve({ mimeType: this.type, fileName: baseName(path), sizeBytes: file.sizeBytes, durationMs, filePath: path });
          },
          (error: unknown) => {
            this.state_ = "idle";
            reject(error instanceof Error ? error : new Error(message(error)));
          },
        );
      };
      const failed = (event: Event) => {
        this.recorder.removeEventListener("stop", finish);
        this.recorder.removeEventListener("error", failed);
        const error = recorderError(event, errorText);
        if (file.sizeBytes < HEADER_ONLY_BYTES) {
          void this.#dropFile(file, error).catch(reject);
          return;
        }
        this.state_ = "idle";
        // What was written is still closed and finished; the stop fails with the error.
        void file.finish().catch(() => undefined);
        reject(error);
      };
      if (this.recorder.state === "inactive") {
        finish();
        return;
      }
      this.recorder.addEventListener("stop", finish);
      this.recorder.addEventListener("error", failed);
      this.recorder.stop();
    });
  }
}

export class StreamRecorder extends FileRecorder {
  /** Picks the type from the video list and makes the media recorder. */
  static async create(options: StreamRecorderOptions): Promise<StreamRecorder> {
    const kit = options.kit !== undefined ? options.kit : await recorderKit();
    const type = pickMimeType(options.mimeType, videoTypes(), kit);
    const recorder = kit!.create(options.stream, { mimeType: type, videoBitsPerSecond: options.bitsPerSecond });
    return new StreamRecorder(recorder, type, options);
  }

  private constructor(recorder: MediaRecorderLike, type: string, options: StreamRecorderOptions) {
    super(recorder, type, folderInSection("video", options.folder), fileNameFor(options, "recording-", type), options.timeslice ?? 1000, options);
  }

  get state(): State {
    return this.state_;
  }

  get mimeType(): string {
    return this.type;
  }

  /** The media recorder, for callers that read its counters. */
  get mediaRecorder(): MediaRecorderLike {
    return this.recorder;
  }

  start(): Promise<void> {
    if (this.state_ !== "idle") return Promise.resolve();
    return this.begin();
  }

  stop(): Promise<RecordingResult> {
    if (this.state_ !== "recording") return Promise.reject(new Error(t("Recorder is not recording.")));
    return this.end("MediaRecorder error");
  }
}

export class AudioRecorder extends FileRecorder {
  static async create(options: AudioRecorderOptions): Promise<AudioRecorder> {
    const kit = options.kit !== undefined ? options.kit : await recorderKit();
    const type = pickMimeType(options.mimeType, soundTypes, kit);
    const recorder = kit!.create(options.stream, { mimeType: type, audioBitsPerSecond: options.audioBitsPerSecond });
    return new AudioRecorder(recorder, type, options);
  }

  private constructor(recorder: MediaRecorderLike, type: string, options: AudioRecorderOptions) {
    super(recorder, type, folderInSection("audio", options.folder), fileNameFor(options, "audio-", type), options.timeslice ?? 1000, options);
  }

  get isRecording(): boolean {
    return this.state_ === "recording";
  }

  get mimeType(): string {
    return this.type;
  }

  start(): Promise<void> {
    if (this.state_ !== "idle") return Promise.resolve();
    return this.begin();
  }

  stop(): Promise<RecordingResult> {
    if (this.state_ !== "recording") return Promise.reject(new Error(t("AudioRecorder is not running.")));
    return this.end(t("Audio recording failed."));
  }
}

