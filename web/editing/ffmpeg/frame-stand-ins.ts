// Stand-ins for the page frame's platform checks and translation function, which are
// still being written. Each keeps the frame's name and rule so callers switch by import.
import { isInApp } from "../../../framework/page/index";

export type AppTarget = "windows" | "macos" | "linux" | "android" | "ios";
const targets: readonly string[] = ["windows", "macos", "linux", "android", "ios"];

export const inApp = (): boolean => isInApp();

/** The build target of the app this page runs in, or null outside the app. */
export function appTarget(): AppTarget | null {
  if (!inApp()) return null;
  const named = (window as { __VELMORA_TARGET__?: unknown }).__VELMORA_TARGET__;
  if (typeof named === "string" && targets.includes(named)) return named as AppTarget;
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  const touches = typeof navigator === "undefined" ? 0 : navigator.maxTouchPoints || 0;
  if (/iPhone|iPad|iPod/.test(agent)) return "ios";
  if (agent.includes("Android")) return "android";
  if (agent.includes("Mac")) return touches > 1 ? "ios" : "macos";
  if (agent.includes("Windows")) return "windows";
  return "linux";
}

export const isPhoneApp = (): boolean => appTarget() === "ios" || appTarget() === "android";
export const isDesktopApp = (): boolean => inApp() && !isPhoneApp();

/** The text in the page's language; English until the dictionaries are loaded. */
export const t = (text: string): string => text;
