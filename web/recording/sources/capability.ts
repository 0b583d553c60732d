// Which screen source this platform has, and what it can do.
import { invoke } from "../../../framework/page/index";
import { featureAvailable, inApp, notHereText } from "../../base/platform";
import { t } from "../../i18n/index";
import type { CaptureMode } from "./labels";

export interface ScreenCapability {
  kind: "native" | "webview" | "none";
  backend: string;
  modes: CaptureMode[];
  systemAudio: boolean;
  needsChoose: boolean;
  notes: string[];
  extension?: string;
  recordsCamera?: boolean;
  liveFeed?: boolean;
  liveFeedReason?: string;
  systemStarts?: boolean;
  cameraBeside?: boolean;
  /** The platform table, not the system, rules screen recording out. */
  platformRuled?: boolean;
}

/** The screen plugin's answer to `is_available`. */
export interface Availability {
  native: boolean;
  webview: boolean;
  backend: string;
  canPickWindow: boolean;
  canSelectRegion: boolean;
  canCaptureSystemAudio: boolean;
  recordsCamera?: boolean;
  liveFeed?: boolean;
  liveFeedReason?: string;
  systemStarts?: boolean;
  cameraBeside?: boolean;
  extension?: string;
  reason?: string;
}

export interface CapabilityEnvironment {
  featureWorks: boolean;
  platformText: string;
  inApp: boolean;
  displayCapture: boolean;
  trackProcessor: boolean;
  chromium: boolean;
  availability: () => Promise<Availability | null>;
}

const none = (note: string, platformRuled = false): ScreenCapability => ({
  kind: "none",
  backend: "none",
  modes: [],
  systemAudio: false,
  needsChoose: false,
  notes: [note],
  platformRuled,
});

function environment(): CapabilityEnvironment {
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return {
    featureWorks: featureAvailable("screen"),
    platformText: notHereText("screen"),
    inApp: inApp(),
    displayCapture: typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getDisplayMedia === "function",
    trackProcessor: typeof (globalThis as { MediaStreamTrackProcessor?: unknown }).MediaStreamTrackProcessor === "function",
    chromium: /Chrome|Chromium|Edg\//.test(agent),
    availability: () => invoke<Availability>("plugin:screen|is_available").catch(() => null),
  };
}

export async function screenCapability(env: CapabilityEnvironment = environment()): Promise<ScreenCapability> {
  if (!env.featureWorks) return none(env.platformText, true);
  if (env.inApp) {
    const answer = await env.availability();
    if (answer?.native) {
      const modes: CaptureMode[] = ["screen"];
      if (answer.canPickWindow) modes.push("window");
      if (answer.canSelectRegion) modes.push("region");
      return {
        kind: "native",
        backend: answer.backend,
        modes,
        systemAudio: answer.canCaptureSystemAudio === true,
        needsChoose: !answer.systemStarts,
        notes: answer.reason ? [answer.reason] : [],
        extension: answer.extension ?? "mp4",
        recordsCamera: answer.recordsCamera ?? false,
        liveFeed: answer.liveFeed ?? false,
        liveFeedReason: answer.liveFeedReason,
        systemStarts: answer.systemStarts ?? false,
        cameraBeside: answer.cameraBeside ?? true,
      };
    }
    if (!answer?.webview) return none(answer?.reason ?? t("Screen recording isn't supported on this system."));
    if (!env.displayCapture) return none(t("Screen recording isn't supported by this system's web view."));
  } else if (!env.displayCapture) {
    return none(t("This browser can't record the screen."));
  }
  const withTabs = !env.inApp && env.chromium;
  return {
    kind: "webview",
    backend: "getDisplayMedia",
    modes: withTabs ? ["screen", "window", "tab", "region"] : ["screen", "window", "region"],
    systemAudio: !env.inApp && env.chromium,
    needsChoose: true,
    notes: env.trackProcessor ? [] : [t("Region recording in this browser pauses if the Velmora window is minimized or hidden.")],
  };
}
