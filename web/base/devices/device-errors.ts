// The sentences for a camera or microphone that can't be used.
import { t } from "../../i18n/index";
import { message } from "../errors";

export type DeviceKind = "camera" | "microphone";
export type Wording = { inApp: boolean; system: "macos" | "windows" | "other" };

const deviceWord = (device: DeviceKind) => (device === "camera" ? t("camera") : t("microphone"));
const settingWord = (device: DeviceKind) => (device === "camera" ? t("Camera") : t("Microphone"));
const errorName = (error: unknown) => (typeof error === "object" && error !== null && "name" in error ? String((error as { name: unknown }).name) : "");

/** What went wrong opening a device, for the user. */
export function deviceErrorText(error: unknown, device: DeviceKind, wording: Wording): string {
  const name = errorName(error);
  const d = deviceWord(device);
  if (name === "NotAllowedError" || name === "SecurityError") {
    if (wording.inApp && wording.system === "macos")
      return t("macOS isn't letting the app use the {device}. Turn it on in System Settings › Privacy & Security › {setting}, then restart the app.", [
        d,
        settingWord(device),
      ]);
    if (wording.inApp) return t("The {device} isn't allowed. Turn it on in your system's privacy settings ({setting}), then restart the app.", [d, settingWord(device)]);
    return t("The {device} isn't allowed. Allow it for this site (in the address bar), then try again.", [d]);
  }
  if (name === "NotFoundError" || name === "OverconstrainedError") return t("No {device} was found.", [d]);
  if (name === "NotReadableError") return t("The {device} is in use by another app, or isn't working.", [d]);
  return message(error);
}

/** How opening a device failed, as the device status keeps it. */
export function failureOf(error: unknown): "denied" | "missing" | null {
  const name = errorName(error);
  if (name === "NotAllowedError" || name === "SecurityError") return "denied";
  if (name === "NotFoundError") return "missing";
  return null;
}

/** The permission sentence for a denied device. */
export function deniedText(device: DeviceKind, wording: Wording): string {
  const d = deviceWord(device);
  if (!wording.inApp) return t("{Device} access is blocked for this site. Allow it from the address bar.", [settingWord(device)]);
  if (wording.system === "macos") return t("macOS isn't letting the app use the {device}. Turn it on in Privacy & Security, then restart the app.", [d]);
  if (wording.system === "windows") return t("Windows isn't letting apps use the {device}. Turn it on in Privacy settings.", [d]);
  return t("The {device} isn't allowed. Turn it on in your system's privacy settings.", [d]);
}

export function noCaptureText(device: DeviceKind, wording: Wording): string {
  return wording.inApp ? t("This system's web view can't use a {device}.", [deviceWord(device)]) : t("This browser can't use a {device} (or not on this page's address).", [deviceWord(device)]);
}

export function notConnectedText(device: DeviceKind): string {
  return t("No {device} is connected.", [deviceWord(device)]);
}
