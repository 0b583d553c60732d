// Which recorder the pages use. The webview's own everywhere it works; ours on
// the Linux WebKit webview, whose recorder writes empty files, and wherever
// there is none but WebCodecs are there.
import type { MediaRecorderLike, RecorderOptions } from "./web-recorder";

import { isLinuxWebKit } from "./linux-webkit";

export { isLinuxWebKit };

export interface RecorderKit {
  /** "webview" for the webview's own recorder, "ours" for ours. */
  readonly kind: "webview" | "ours";
  isTypeSupported(type: string): boolean;
  create(stream: MediaStream, options: RecorderOptions): MediaRecorderLike;
}

const hasWebCodecs = () => typeof VideoEncoder !== "undefined" && typeof AudioEncoder !== "undefined";

/** Types whose support ours is asked about; the answers come from the encoders, once per page. */
const probedTypes = [
  "video/webm;codecs=vp8,opus",
  "video/webm;codecs=vp8",
  "video/webm;codecs=vp9,opus",
  "video/webm",
  "video/mp4",
  "audio/webm;codecs=opus",
  "audio/webm",
  "audio/mp4",
];

let ours: Promise<RecorderKit> | undefined;

async function ourKit(): Promise<RecorderKit> {
  // Mediabunny and the encoders load with the first recording, not with the page.
  const { WebRecorder } = await import("./web-recorder");
  const supported = new Set<string>();
  for (const type of probedTypes) if (await WebRecorder.isTypeSupported(type)) supported.add(type);
  return {
    kind: "ours",
    isTypeSupported: (type) => supported.has(type),
    create: (stream, options) => new WebRecorder(stream, options),
  };
}

/** The recorder this page records with, or null when it has none at all. */
export async function recorderKit(options: { forceOurs?: boolean } = {}): Promise<RecorderKit | null> {
  const native = typeof MediaRecorder !== "undefined";
  if (options.forceOurs || isLinuxWebKit() || !native) {
    if (!hasWebCodecs()) return null;
    ours ??= ourKit();
    return ours;
  }
  return {
    kind: "webview",
    isTypeSupported: (type) => MediaRecorder.isTypeSupported(type),
    create: (stream, options) => new MediaRecorder(stream, options) as unknown as MediaRecorderLike,
  };
}
