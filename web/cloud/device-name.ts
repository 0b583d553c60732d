import { t } from "../i18n/index";
import { appTarget } from "../app/platform";

// The name sync gives this device when the user has given it none.

function browserName(agent: string): string {
  if (/Edg\//.test(agent)) return "Edge";
  if (/Firefox\//.test(agent)) return "Firefox";
  if (/Chrome\//.test(agent)) return "Chrome";
  if (/Safari\//.test(agent)) return "Safari";
  return t("Browser");
}

function systemName(agent: string): string {
  if (/Android/.test(agent)) return "Android";
  if (/iPhone|iPad|iPod/.test(agent)) return "iOS";
  if (/Mac/.test(agent)) return "macOS";
  if (/Windows/.test(agent)) return "Windows";
  if (/Linux|X11/.test(agent)) return "Linux";
  return t("this system");
}

export function defaultDeviceName(): string {
  switch (appTarget()) {
    case "linux":
      return t("Linux computer");
    case "macos":
      return "Mac";
    case "windows":
      return t("Windows computer");
    case "android":
      return t("Android phone");
    case "ios":
      return "iPhone";
    default: {
      const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
      return t("{browser} on {system}", [browserName(agent), systemName(agent)]);
    }
  }
}
