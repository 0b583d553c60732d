// What this page knows of its camera, microphone and screen: whether each is
// there, allowed and last worked. Settings, the add menu and the Create screen
// read it to say why something can't record.
import { invoke } from "../../../framework/page/index";
import { appTarget, inApp } from "../platform";
import { t } from "../../i18n/index";
import { reactive } from "../reactive";
import { deniedText, failureOf, noCaptureText, notConnectedText, type DeviceKind, type Wording } from "./device-errors";

export interface DeviceStatus {
  connected: boolean | null;
  permission: "granted" | "denied" | "prompt" | null;
  failed: "denied" | "missing" | null;
}

export interface CaptureStatus {
  issue: string | null;
  canCapture: boolean;
  camera: DeviceStatus;
  microphone: DeviceStatus;
  screen: string | null;
  screenCamera: string | null;
}

const unknownDevice = (): DeviceStatus => ({ connected: null, permission: null, failed: null });

export const captureStatus = reactive<CaptureStatus>({
  issue: null,
  canCapture: false,
  camera: unknownDevice(),
  microphone: unknownDevice(),
  screen: null,
  screenCamera: null,
});

export function wording(): Wording {
  const target = appTarget();
  return { inApp: inApp(), system: target === "macos" ? "macos" : target === "windows" ? "windows" : "other" };
}

const hasUserMedia = () => typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";

/** What the status needs of the recorder's screen capability. */
export interface ScreenCapability {
  kind: "native" | "webview" | "none";
  notes: string[];
  cameraBeside?: boolean;
  platformRuled?: boolean;
}

let capability: ScreenCapability | null = null;
let refreshedOnce = false;
const watchedQueries = new Set<DeviceKind>();

/** The screen capability, for the screen's part of the status. */
export function noteCapability(found: ScreenCapability): void {
  capability = found;
  captureStatus.screen = found.kind === "none" ? (found.notes[0] ?? null) : null;
  captureStatus.screenCamera = found.kind === "native" && found.cameraBeside === false ? (found.notes[0] ?? null) : null;
}

async function permissionOf(device: DeviceKind): Promise<DeviceStatus["permission"]> {
  try {
    const status = await navigator.permissions.query({ name: device as PermissionName });
    if (!watchedQueries.has(device)) {
      watchedQueries.add(device);
      status.addEventListener("change", () => void refreshCaptureStatus());
    }
    return status.state === "granted" || status.state === "denied" || status.state === "prompt" ? status.state : null;
  } catch {
    return null;
  }
}

export async function refreshCaptureStatus(): Promise<void> {
  // The Linux media-support check belongs to another platform's program; its failure means no issue.
  captureStatus.issue = await invoke<{ missing?: string[]; text?: string }>("media_support").then(
    (answer) => (answer && Array.isArray(answer.missing) && answer.missing.length > 0 ? (answer.text ?? null) : null),
    () => null,
  );
  captureStatus.canCapture = hasUserMedia();
  let devices: MediaDeviceInfo[] = [];
  try {
    devices = (await navigator.mediaDevices?.enumerateDevices()) ?? [];
  } catch {
    devices = [];
  }
  for (const [device, kind] of [["camera", "videoinput"], ["microphone", "audioinput"]] as const) {
    const permission = captureStatus.canCapture ? await permissionOf(device) : null;
    const listed = devices.some((entry) => entry.kind === kind);
    const connected = devices.length > 0 || permission === "granted" ? listed : null;
    const before = captureStatus[device];
    captureStatus[device] = { connected, permission, failed: connected && before.failed === "missing" ? null : before.failed };
  }
  if (capability) noteCapability(capability);
  if (!refreshedOnce && typeof window !== "undefined") {
    refreshedOnce = true;
    navigator.mediaDevices?.addEventListener?.("devicechange", () => {
      for (const device of ["camera", "microphone"] as const)
        if (captureStatus[device].failed === "missing") captureStatus[device] = { ...captureStatus[device], failed: null };
      void refreshCaptureStatus();
    });
    window.addEventListener("focus", () => void refreshCaptureStatus());
  }
}

/** Notes how opening a device went: refused, missing, or fine (null). */
export function markDevice(device: DeviceKind, error: unknown): void {
  captureStatus[device] = { ...captureStatus[device], failed: error ? failureOf(error) : null };
}

export interface SourceProblem {
  reason: string;
  permission?: DeviceKind;
  feature?: "screen" | "screenCamera";
}

function deviceProblem(device: DeviceKind, status: CaptureStatus, words: Wording): SourceProblem | null {
  if (status.issue) return { reason: status.issue };
  if (!status.canCapture) return { reason: noCaptureText(device, words) };
  const state = status[device];
  if (state.connected === false || state.failed === "missing") return { reason: notConnectedText(device) };
  if (state.permission === "denied" || state.failed === "denied") return { reason: deniedText(device, words), permission: device };
  return null;
}

/** Why a kind of recording can't be made here, or null. */
export function sourceProblem(
  source: "camera" | "audio" | "screen" | "both",
  status: CaptureStatus = captureStatus,
  words: Wording = wording(),
  screenRuledOutByPlatform = capability?.platformRuled === true,
): SourceProblem | null {
  if (source === "camera") return deviceProblem("camera", status, words);
  if (source === "audio") return deviceProblem("microphone", status, words);
  const screen = (): SourceProblem | null => {
    if (status.issue) return { reason: status.issue };
    if (status.screen) return screenRuledOutByPlatform ? { reason: status.screen, feature: "screen" } : { reason: status.screen };
    return null;
  };
  if (source === "screen") return screen();
  return screen() ?? (status.screenCamera ? { reason: status.screenCamera, feature: "screenCamera" } : null) ?? deviceProblem("camera", status, words);
}

/** Opens the device once to ask for it, notes the outcome; answers whether nothing stands in the way now. */
export async function askForDevice(device: DeviceKind): Promise<boolean> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(device === "camera" ? { video: true } : { audio: true });
    for (const track of stream.getTracks()) track.stop();
    markDevice(device, null);
  } catch (error) {
    markDevice(device, error);
  }
  await refreshCaptureStatus();
  return deviceProblem(device, captureStatus, wording()) === null;
}

/** Where the user can allow a refused device: the system's privacy settings, or the browser's help. Null where there is none. */
export function privacySettingsLink(device: DeviceKind): { label: string; address: string } | null {
  const target = appTarget();
  if (target === "macos")
    return {
      label: t("Open Privacy & Security settings"),
      address: `x-apple.systempreferences:com.apple.preference.security?${device === "camera" ? "Privacy_Camera" : "Privacy_Microphone"}`,
    };
  if (target === "windows") return { label: t("Open privacy settings"), address: device === "camera" ? "ms-settings:privacy-webcam" : "ms-settings:privacy-microphone" };
  if (target !== null) return null;
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  if (/Firefox\//.test(agent)) return { label: t("How to allow it"), address: "https://support.mozilla.org/kb/how-manage-your-camera-and-microphone-permissions" };
  if (/Edg\//.test(agent)) return { label: t("How to allow it"), address: "https://support.microsoft.com/microsoft-edge/windows-camera-and-microphone-access-in-microsoft-edge" };
  if (/Chrome\//.test(agent)) return { label: t("How to allow it"), address: "https://support.google.com/chrome/answer/2693767" };
  return null;
}
