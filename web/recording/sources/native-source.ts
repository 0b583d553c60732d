// The native screen source: the screen plugin picks, shows a still and writes
// the MP4 straight into the library.
import { invoke, listen, type UnlistenFn } from "../../../framework/page/index";
import { t } from "../../i18n/index";
import { library, uniquePath } from "../../library/library";
import { joinPath } from "../../library/paths";
import { message } from "../../base/errors";
import { pickLabel, type CaptureMode } from "./labels";
import { effectiveRegion } from "./region";
import type { ScreenSource, Selection, StartArgs, StopResult } from "./screen-source";

interface PickAnswer {
  kind: string;
  name: string;
  width: number;
  height: number;
}

export interface NativeDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  listen: (event: string, handler: () => void) => Promise<UnlistenFn>;
  uniquePath: (path: string) => Promise<string>;
  exists: (path: string) => Promise<boolean>;
}

const defaultDeps = (): NativeDeps => ({
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  uniquePath: (path) => uniquePath(path),
  exists: (path) => library().exists(path),
});

export class NativeScreenSource implements ScreenSource {
  readonly kind = "native" as const;
  onEnded: (() => void) | null = null;
  #paths: { path: string; cameraPath?: string } | null = null;
  #unlisten: UnlistenFn | null = null;
  readonly #extension: string;
  readonly #deps: NativeDeps;

  constructor(extension = "mp4", deps: Partial<NativeDeps> = {}) {
    this.#extension = extension;
    this.#deps = { ...defaultDeps(), ...deps };
  }

  async choose(mode: CaptureMode): Promise<Selection | null> {
    const pickMode = mode === "window" ? "window" : mode === "screen" || mode === "region" ? "display" : "any";
    const picked = await this.#deps.invoke<PickAnswer | null>("plugin:screen|pick", { mode: pickMode });
    if (!picked) return null;
    const snapshotUrl = await this.snapshot();
    return { preview: null, snapshotUrl, label: pickLabel(mode, picked.name), width: picked.width, height: picked.height };
  }

  async snapshot(): Promise<string | null> {
    return this.#deps.invoke<{ dataUrl: string }>("plugin:screen|snapshot").then(
      (answer) => answer?.dataUrl ?? null,
      () => null,
    );
  }

  async start(args: StartArgs): Promise<void> {
    const path = await this.#deps.uniquePath(joinPath(args.dir, `${args.baseName}.${this.#extension}`));
    const cameraPath = args.camera ? await this.#deps.uniquePath(joinPath(args.dir, `${args.camera.baseName}.${this.#extension}`)) : undefined;
    this.#stopListening();
    this.#unlisten = await this.#deps.listen("screen-ended", () => this.onEnded?.());
    const start: Record<string, unknown> = {
      outputPath: `library/${path}`,
      region: effectiveRegion(args.region) ?? null,
      microphone: args.microphone === true,
      systemAudio: args.systemAudio === true,
    };
    if (args.microphoneDevice) start["microphoneDevice"] = args.microphoneDevice;
    if (args.live) start["live"] = true;
    if (args.camera && cameraPath) start["camera"] = { outputPath: `library/${cameraPath}`, facing: args.camera.facing, bubble: args.camera.bubble };
    try {
      await this.#deps.invoke("plugin:screen|start", { args: start });
    } catch (error) {
      this.#stopListening();
      throw new Error(message(error));
    }
    this.#paths = { path, cameraPath };
  }

  async stop(): Promise<StopResult> {
    const paths = this.#paths;
    if (!paths) throw new Error(t("Not recording."));
    this.#paths = null;
    this.#stopListening();
    try {
      const answer = await this.#deps.invoke<{ durationMs: number }>("plugin:screen|stop");
      return { path: paths.path, durationMs: answer?.durationMs ?? 0, ...(paths.cameraPath ? { cameraPath: paths.cameraPath } : {}) };
    } catch (error) {
      // The system may fail to say how long it recorded after the file was written: the file counts.
      if (await this.#deps.exists(paths.path)) {
        const camera = paths.cameraPath && (await this.#deps.exists(paths.cameraPath)) ? { cameraPath: paths.cameraPath } : {};
        return { path: paths.path, durationMs: 0, ...camera };
      }
      throw new Error(message(error));
    }
  }

  async release(): Promise<void> {
    this.#stopListening();
    await this.#deps.invoke("plugin:screen|release").catch(() => undefined);
  }

  #stopListening(): void {
    this.#unlisten?.();
    this.#unlisten = null;
  }
}
