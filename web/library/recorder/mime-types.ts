// Which container a recording is written in, and the file extension that goes with it.
import { t } from "../../i18n/index";
import { isLinuxWebKit, type RecorderKit } from "./media-recorder";

const linuxWebKitVideo = ["video/webm;codecs=vp8,opus", "video/webm;codecs=vp8"];
const otherVideo = ["video/mp4", "video/webm;codecs=vp8,opus", "video/webm;codecs=vp9,opus", "video/webm"];
export const soundTypes = ["audio/webm;codecs=opus", "audio/webm", "audio/mp4"];

/** The types to try for video on this webview, best first. */
export function videoTypes(userAgent?: string): string[] {
  return isLinuxWebKit(userAgent) ? [...linuxWebKitVideo] : [...otherVideo];
}

/** The first type the recorder supports: the preferred one when given, then the list's. */
export function pickMimeType(preferred: string | undefined, list: readonly string[], kit: RecorderKit | null): string {
  if (!kit) throw new Error(t("MediaRecorder is not available in this environment."));
  for (const type of preferred ? [preferred, ...list] : list) if (kit.isTypeSupported(type)) return type;
  throw new Error(t("No supported MediaRecorder mimeType found on this device."));
}

/** "mp4", "ogg", "wav", else "webm". */
export function extensionForType(type: string): string {
  const lower = type.toLowerCase();
  if (lower.includes("mp4")) return "mp4";
  if (lower.includes("ogg")) return "ogg";
  if (lower.includes("wav")) return "wav";
  return "webm";
}
