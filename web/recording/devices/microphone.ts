// Opening the microphone of the settings, with the clean-up the voice needs.
import { appSettings } from "../../app/settings";
import { deviceErrorText } from "./device-errors";
import { markDevice, wording } from "./capture-status";

type GetUserMedia = (constraints: MediaStreamConstraints) => Promise<MediaStream>;

const gum: GetUserMedia = (constraints) => navigator.mediaDevices.getUserMedia(constraints);

/** Opens `microphoneDevice` (or the default) with echo cancellation, noise suppression and automatic gain; failures become the device text. */
export async function openMicrophone(deviceId: string = appSettings.microphoneDevice, getUserMedia: GetUserMedia = gum): Promise<MediaStream> {
  const clean = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
  try {
    let stream: MediaStream;
    try {
      stream = await getUserMedia({ audio: deviceId ? { ...clean, deviceId: { exact: deviceId } } : clean, video: false });
    } catch (error) {
      if (!deviceId) throw error;
      stream = await getUserMedia({ audio: clean, video: false });
    }
    markDevice("microphone", null);
    return stream;
  } catch (error) {
    markDevice("microphone", error);
    throw new Error(deviceErrorText(error, "microphone", wording()));
  }
}

/** The screen recorder's microphone track: echo cancellation and noise suppression only, the device exactly, falling back on no device. */
export async function openScreenMicrophone(deviceId: string = appSettings.microphoneDevice, getUserMedia: GetUserMedia = gum): Promise<MediaStream> {
  const clean = { echoCancellation: true, noiseSuppression: true };
  try {
    let stream: MediaStream;
    try {
      stream = await getUserMedia({ audio: deviceId ? { ...clean, deviceId: { exact: deviceId } } : clean, video: false });
    } catch (error) {
      const name = (error as { name?: string })?.name;
      if (!deviceId || (name !== "OverconstrainedError" && name !== "NotFoundError")) throw error;
      stream = await getUserMedia({ audio: clean, video: false });
    }
    markDevice("microphone", null);
    return stream;
  } catch (error) {
    markDevice("microphone", error);
    throw new Error(deviceErrorText(error, "microphone", wording()));
  }
}

export function stopStream(stream: MediaStream | null | undefined): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}
