// The places a user streams to: the presets of the services we know, the destination record the
// user sets up from one, and the checks a destination must pass before a stream goes there.
import { appTarget, inApp } from "../base/platform";
import { t } from "../i18n/index";
import { streamUrl } from "./stream-args";

export type PresetId = "youtube" | "facebook" | "twitch" | "instagram" | "tiktok" | "vimeo" | "boxcast" | "custom";

export interface StreamPreset {
  id: PresetId;
  name: string;
  icon: string;
  /** The service's own ingest URL, prefilled; none when the user pastes it. */
  server: string | null;
  /** The service shows captions that ride in the stream. */
  liveCaptions: boolean;
  /** Whether a captions file can be added to the replay afterwards. */
  replayCaptions: "steps" | "no" | "unknown";
  /** Why a scheduled video can't go there (English wording), or null when it can. */
  notSchedulable: string | null;
}

const keyChanges = "The stream key is new each time you go live, so a scheduled video can't go there.";

/** The presets in the order they are offered. */
export const streamPresets: readonly StreamPreset[] = [
  { id: "youtube", name: "YouTube", icon: "youtube", server: "rtmps://a.rtmps.youtube.com/live2", liveCaptions: true, replayCaptions: "steps", notSchedulable: null },
  { id: "facebook", name: "Facebook", icon: "facebook", server: "rtmps://live-api-s.facebook.com:443/rtmp/", liveCaptions: true, replayCaptions: "steps", notSchedulable: null },
  { id: "twitch", name: "Twitch", icon: "twitch", server: "rtmps://live.twitch.tv/app", liveCaptions: false, replayCaptions: "no", notSchedulable: null },
  { id: "instagram", name: "Instagram", icon: "instagram", server: null, liveCaptions: false, replayCaptions: "no", notSchedulable: keyChanges },
  { id: "tiktok", name: "TikTok", icon: "tiktok", server: null, liveCaptions: false, replayCaptions: "no", notSchedulable: keyChanges },
  {
    id: "vimeo",
    name: "Vimeo",
    icon: "vimeo",
    server: null,
    liveCaptions: false,
    replayCaptions: "steps",
    notSchedulable: "Vimeo waits for someone to press Go live on the event's page, so a scheduled video can't go there.",
  },
  { id: "boxcast", name: "BoxCast", icon: "broadcast", server: "rtmp://rtmp.boxcast.com/live", liveCaptions: false, replayCaptions: "steps", notSchedulable: null },
  { id: "custom", name: "Another service", icon: "hdd-network", server: null, liveCaptions: false, replayCaptions: "unknown", notSchedulable: null },
];

export function presetOf(id: string): StreamPreset | undefined {
  return streamPresets.find((p) => p.id === id);
}

export interface StreamDestination {
  id: string;
  preset: PresetId;
  name: string;
  server: string;
  /** Empty in web storage while the keychain holds it. */
  key: string;
  checked: string[];
}

/** The service's own entry: streaming through the cloud; never relayed, never stored with a key. */
export const serviceDestination: Readonly<StreamDestination> = { id: "velmora", preset: "custom", name: "Velmora", server: "", key: "", checked: [] };

const base36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** A fresh destination of a preset: its own id, the preset's server when it has one. */
export function newDestination(preset: PresetId): StreamDestination {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => base36[b % 36]).join("");
  return { id: `${preset}-${Date.now().toString(36)}${random}`, preset, name: "", server: presetOf(preset)?.server ?? "", key: "", checked: [] };
}

/** The first thing the user must fix before streaming there, or null. */
export function checkDestination(d: Pick<StreamDestination, "preset" | "server" | "key">): string | null {
  const server = d.server.trim();
  if (server === "") return t("Paste the server URL.");
  if (!/^rtmps?:\/\/[^/\s]/i.test(server)) return t("The server URL should start with rtmp:// or rtmps://.");
  if (/\s/.test(server)) return t("The server URL has a space in it.");
  const key = d.key.trim();
  if (key === "" && d.preset !== "custom") return t("Paste the stream key.");
  if (/\s/.test(key)) return t("The stream key has a space in it.");
  return null;
}

export function isEncrypted(server: string): boolean {
  return /^rtmps:/i.test(server.trim());
}

export { streamUrl };

/** E-mail addresses from free text: lower-cased, each once, in the order first written. */
export function parseGuestAddresses(text: string): string[] {
  const out: string[] = [];
  for (const part of text.split(/[\s,;]+/)) {
    const address = part.trim().toLowerCase();
    if (address !== "" && !out.includes(address)) out.push(address);
  }
  return out;
}

/** Whether this platform can stream at all: the app, or a browser that can record. */
export function canStreamHere(): boolean {
  return inApp() || typeof MediaRecorder !== "undefined";
}

/** Whether it can stream the screen: the desktop apps and Android, or a browser that records and captures the screen. */
export function canStreamScreenHere(): boolean {
  if (inApp()) return ["macos", "windows", "linux", "android"].includes(appTarget() ?? "");
  return typeof MediaRecorder !== "undefined" && typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getDisplayMedia === "function";
}
