// The library file a recorder writes as it goes: chunks land on disk in the
// order they came, the free space is watched while it grows, and closing it
// finishes it in place. While it is open its path is listed as pending, so a
// crash leaves a note for the next start to repair it.
import { isDesktopApp } from "../../base/platform";
import { t } from "../../i18n/index";
import type { LibraryWriter } from "../backend";
import { finalizeRecording } from "../finalize";
import { library } from "../library";
import { libraryStore } from "../library-store";
import { markRecordingPending, unmarkRecordingPending } from "../pending-work";
import { message } from "../../base/errors";
import { formatBytes, MIN_FREE_WHILE_RECORDING, SPACE_CHECK_EVERY_MS } from "../free-space";

export interface RecordingFileDeps {
  openWriter: (folder: string, name: string) => Promise<{ path: string; writer: LibraryWriter }>;
  freeSpace: () => Promise<number | undefined | null>;
  finalize: (path: string) => Promise<void>;
  /** Removes a file that holds nothing worth keeping, and tells the library. */
  remove: (path: string) => Promise<void>;
  /** Whether this page lists its recordings for repair at the next start. */
  keepsPending: boolean;
  now: () => number;
}

const defaultDeps = (): RecordingFileDeps => ({
  openWriter: (folder, name) => libraryStore.openWriter(folder, name),
  freeSpace: () => libraryStore.freeSpace(),
  finalize: (path) => finalizeRecording(path),
  remove: async (path) => {
    await library().remove(path);
    await libraryStore.changed();
  },
  keepsPending: isDesktopApp(),
  now: () => Date.now(),
});

export class RecordingFile {
  #bytes = 0;
  #error: unknown = undefined;
  #failed = false;
  #reported = false;
  #lastCheck: number;
  #writes: Promise<void>;
  #opened: Promise<{ path: string; writer: LibraryWriter } | undefined>;
  readonly #onProblem: (text: string) => void;
  readonly #deps: RecordingFileDeps;

  constructor(folder: string, fileName: string, onProblem: (text: string) => void = () => undefined, deps: Partial<RecordingFileDeps> = {}) {
    this.#deps = { ...defaultDeps(), ...deps };
    this.#onProblem = onProblem;
    this.#lastCheck = this.#deps.now();
    this.#opened = this.#deps.openWriter(folder, fileName).then(
      (opened) => {
        if (this.#deps.keepsPending) markRecordingPending(opened.path);
        return opened;
      },
      (error: unknown) => {
        this.#writeFailed(error);
        return undefined;
      },
    );
    this.#writes = this.#opened.then(() => undefined);
  }

  get sizeBytes(): number {
    return this.#bytes;
  }

  /** The library path once the writer has opened, or undefined when it couldn't. */
  path(): Promise<string | undefined> {
    return this.#opened.then((opened) => opened?.path);
  }

  #report(text: string): void {
    if (this.#reported) return;
    this.#reported = true;
    this.#onProblem(text);
  }

  #writeFailed(error: unknown): void {
    if (this.#failed) return;
    this.#failed = true;
    this.#error = error;
    this.#report(t("Couldn't save the recording: {message(err)}", [message(error)]));
  }

  push(chunk: Blob): void {
    if (this.#failed) return;
    this.#bytes += chunk.size;
    this.#writes = this.#writes.then(async () => {
      const opened = await this.#opened;
      if (!opened || this.#failed) return;
      try {
        await opened.writer.write(chunk);
      } catch (error) {
        this.#writeFailed(error);
      }
    });
    const now = this.#deps.now();
    if (now - this.#lastCheck > SPACE_CHECK_EVERY_MS) {
      this.#lastCheck = now;
      void this.#checkSpace();
    }
  }

  async #checkSpace(): Promise<void> {
    let free: number | undefined | null;
    try {
      free = await this.#deps.freeSpace();
    } catch {
      return;
    }
    if (typeof free === "number" && free < MIN_FREE_WHILE_RECORDING) {
      this.#report(t("Recording stopped and saved because only {formatBytes(free)} of disk space is left.", [formatBytes(free)]));
    }
  }

  /**
   * Waits for the writes, closes the file and removes it: for a recording that failed before it
   * held anything to play, so no broken file is left in the library.
   */
  async discard(): Promise<void> {
    // Chunks still arriving from the stopped recorder are not written.
    this.#failed = true;
    await this.#writes;
    const opened = await this.#opened;
    if (!opened) return;
    await opened.writer.close().catch(() => undefined);
    try {
      await this.#deps.remove(opened.path);
    } finally {
      if (this.#deps.keepsPending) unmarkRecordingPending(opened.path);
    }
  }

  /** Waits for the writes, closes and finishes the file; answers its library path. */
  async finish(): Promise<string> {
    await this.#writes;
    const opened = await this.#opened;
    // The writer never opened: there is no file to name.
    if (!opened) throw new Error(t("Couldn't save the recording: {message(err)}", [message(this.#error)]));
    try {
      await opened.writer.close();
    } catch (error) {
      this.#writeFailed(error);
    }
    await this.#deps.finalize(opened.path);
    if (this.#deps.keepsPending) unmarkRecordingPending(opened.path);
    if (this.#failed) {
      throw new Error(
        t("Recording stopped early ({message(this.#error)}). What was recorded is saved in {path}.", [message(this.#error), opened.path]),
      );
    }
    return opened.path;
  }
}
