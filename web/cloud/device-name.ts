import { t } from "../i18n/index";
import { appTarget } from "../base/platform";

// The name sync gives this device when the user has given it none.

function browserName(agent: string): string {
  if (/Edg\//.test(agent)) return "Edge";
  if (/Firefox\//.test(agent)) return "Firefox";
  if (/Chrome\//.test(agent)) return "Chrome";
  if (/Safari\//.test(agent)) return "Safari";
  return t("A browser");
}

/** The system, or null when none is recognised (the name is then the browser's alone). */
function systemName(agent: string): string | null {
  if (/Android/.test(agent)) return "Android";
  if (/iPhone|iPad|iPod/.test(agent)) return "iOS";
  if (/Mac/.test(agent)) return "Mac";
  if (/Windows/.test(agent)) return "Windows";
  if (/Linux|X11/.test(agent)) return "Linux";
  return null;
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
      const system = systemName(agent);
      return system === null ? browserName(agent) : t("{browser} on {system}", [browserName(agent), system]);
    }
  }
}
