// Opening the microphone of the settings, with the clean-up the voice needs,
// and the microphones the settings can choose from.
import { invoke } from "../../../framework/page/index";
import { appTarget, inApp } from "../platform";
import { appSettings } from "../settings";
import { t } from "../../i18n/index";
import { deviceErrorText } from "./device-errors";
import { recordDeviceProfile } from "./device-profiles";
import { markDevice, wording } from "./capture-status";

export interface MicrophoneChoice {
  id: string;
  name: string;
  kind?: string;
  note?: string;
}

/** The microphones to choose from: in the app the speech plugin's inputs, elsewhere the browser's. Never fails in the app. */
export async function listMicrophones(): Promise<MicrophoneChoice[]> {
  if (inApp()) {
    try {
      const devices = await invoke<MicrophoneChoice[]>("plugin:speech|input_devices", { engine: null });
      return Array.isArray(devices) ? devices : [];
    } catch {
      return [];
    }
  }
  const devices = await navigator.mediaDevices.enumerateDevices();
  return devices
    .filter((device) => device.kind === "audioinput")
    .map((device, i) => ({ id: device.deviceId, name: device.label || t("Microphone {i + 1}", [i + 1]) }));
}

const androidKindNames: Record<string, string> = {
  builtin: "Speakerphone",
  wired: "Wired headset",
  usb: "USB audio",
  bluetooth: "Bluetooth headset",
};

/**
 * The webview device id for the chosen microphone. In the app the stored id is
 * the native device's, which the webview doesn't know: the webview input whose
 * label is that device's name stands for it, else the default (""). In a
 * browser the stored id is the webview's own.
 */
export async function resolveMicrophoneId(chosen: string = appSettings.microphoneDevice): Promise<string> {
  if (!chosen || !inApp()) return chosen;
  try {
    const [native, webview] = await Promise.all([listMicrophones(), navigator.mediaDevices.enumerateDevices()]);
    const device = native.find((entry) => entry.id === chosen);
    if (!device) return "";
    const name = appTarget() === "android" ? (androidKindNames[device.kind ?? ""] ?? "") : device.name;
    if (!name) return "";
    return webview.find((entry) => entry.kind === "audioinput" && entry.label === name)?.deviceId ?? "";
  } catch {
    return "";
  }
}

/** Stops every track of `stream`, if there is one. */
export function stopTracks(stream: MediaStream | null | undefined): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

/** The user's sentence for a microphone that wouldn't open. */
export function microphoneErrorText(error: unknown): string {
  return deviceErrorText(error, "microphone", wording());
}

function recordProfile(stream: MediaStream): void {
  try {
    const track = stream.getAudioTracks()[0];
    if (track) recordDeviceProfile("microphone", track, `audioBitsPerSecond=${appSettings.audioKbps * 1000}`);
  } catch {
    // The profile is only a record.
  }
}

type GetUserMedia = (constraints: MediaStreamConstraints) => Promise<MediaStream>;

const gum: GetUserMedia = (constraints) => navigator.mediaDevices.getUserMedia(constraints);

type Open = (deviceId: string) => Promise<MediaStream>;

/**
 * Opens the chosen microphone through `open`. In the app the choice is found
 * by the device's name, which the webview tells only once a microphone has
 * been open in the page: when the name wasn't known yet and the device opened
 * turns out to be another, it is closed and the chosen one opened instead.
 */
async function openChosen(open: Open, chosen: string | undefined): Promise<MediaStream> {
  const deviceId = chosen ?? (await resolveMicrophoneId());
  const stream = await open(deviceId);
  if (chosen !== undefined || deviceId !== "" || appSettings.microphoneDevice === "" || !inApp()) return stream;
  const resolved = await resolveMicrophoneId();
  if (!resolved || stream.getAudioTracks()[0]?.getSettings().deviceId === resolved) return stream;
  stopTracks(stream);
  return open(resolved);
}

/** Opens the chosen microphone, noting on the device list whether it worked; failures become the device text. */
async function openAndMark(open: Open, chosen: string | undefined): Promise<MediaStream> {
  try {
    const stream = await openChosen(open, chosen);
    markDevice("microphone", null);
    recordProfile(stream);
    return stream;
  } catch (error) {
    markDevice("microphone", error);
    throw new Error(microphoneErrorText(error));
  }
}

/** Opens `microphoneDevice` (or the default) with echo cancellation, noise suppression and automatic gain; failures become the device text. */
export async function openMicrophone(chosen?: string, getUserMedia: GetUserMedia = gum): Promise<MediaStream> {
  const clean = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
  const open: Open = async (deviceId) => {
    try {
      return await getUserMedia({ audio: deviceId ? { ...clean, deviceId: { exact: deviceId } } : clean, video: false });
    } catch (error) {
      if (!deviceId) throw error;
      return getUserMedia({ audio: clean, video: false });
    }
  };
  return openAndMark(open, chosen);
}

/** The screen recorder's microphone track: echo cancellation and noise suppression only, the device exactly, falling back on no device. */
export async function openScreenMicrophone(chosen?: string, getUserMedia: GetUserMedia = gum): Promise<MediaStream> {
  const clean = { echoCancellation: true, noiseSuppression: true };
  const open: Open = async (deviceId) => {
    try {
      return await getUserMedia({ audio: deviceId ? { ...clean, deviceId: { exact: deviceId } } : clean, video: false });
    } catch (error) {
      const name = (error as { name?: string })?.name;
      if (!deviceId || (name !== "OverconstrainedError" && name !== "NotFoundError")) throw error;
      return getUserMedia({ audio: clean, video: false });
    }
  };
  return openAndMark(open, chosen);
}

export function stopStream(stream: MediaStream | null | undefined): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}
