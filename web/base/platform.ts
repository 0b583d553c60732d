import { isInApp } from "../../framework/page/index";
import { t } from "../i18n/index";
import { websiteOrigin } from "./site";

// Where this page runs, and which features each platform offers.

export const appTargets = ["windows", "macos", "linux", "android", "ios"] as const;
export type AppTarget = (typeof appTargets)[number];
export type PlatformKey = AppTarget | "web" | "phoneWeb";
export const browserKeys = ["web", "phoneWeb"] as const;
const desktopTargets: readonly PlatformKey[] = ["windows", "macos", "linux"];
const phoneTargets: readonly PlatformKey[] = ["android", "ios"];

declare global {
  interface Window {
    __VELMORA_TARGET__?: unknown;
  }
}

const hasWindow = () => typeof window !== "undefined";
const userAgent = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);
const touchPoints = () => (typeof navigator === "undefined" ? 0 : navigator.maxTouchPoints || 0);

export function inApp(): boolean {
  return isInApp();
}

/** The build target of the app this page runs in, or null outside the app. */
export function appTarget(): AppTarget | null {
  if (!inApp()) return null;
  const named = window.__VELMORA_TARGET__;
  if (typeof named === "string" && (appTargets as readonly string[]).includes(named)) return named as AppTarget;
  const agent = userAgent();
  if (/iPhone|iPad|iPod/.test(agent)) return "ios";
  if (agent.includes("Android")) return "android";
  if (agent.includes("Mac")) return touchPoints() > 1 ? "ios" : "macos";
  if (agent.includes("Windows")) return "windows";
  return "linux";
}

export const isAppTarget = () => appTarget() !== null;
export const isPhoneApp = () => appTarget() === "ios" || appTarget() === "android";
export const isDesktopApp = () => inApp() && !isPhoneApp();
export const isLinuxApp = () => appTarget() === "linux";

export function isPhoneBrowser(): boolean {
  if (inApp()) return false;
  const agent = userAgent();
  return /android|iphone|ipad|ipod/i.test(agent) || (agent.includes("Macintosh") && touchPoints() > 1);
}

export const isDesktopBrowser = () => !inApp() && hasWindow() && !isPhoneBrowser();
export const canRecordInBrowser = () => !isAppTarget() && typeof MediaRecorder !== "undefined";
export const hasWebCodecs = () =>
  typeof VideoEncoder !== "undefined" &&
  typeof VideoDecoder !== "undefined" &&
  typeof AudioEncoder !== "undefined" &&
  typeof AudioDecoder !== "undefined";
export const canRenderHere = () => isAppTarget() || hasWebCodecs();
export const canTranscribeHere = () =>
  isAppTarget() ||
  (!isPhoneBrowser() && typeof WebAssembly !== "undefined" && typeof Worker !== "undefined" && typeof AudioDecoder !== "undefined");
export const canRecordScreenHere = () => inApp() || !isPhoneBrowser();
export const canPostHere = () => (inApp() ? isDesktopApp() : hasWindow() && !isPhoneBrowser());
export const canOpenPrompterWindow = () => isDesktopApp() || isDesktopBrowser();
export const canHideWindows = () => appTarget() === "windows" || appTarget() === "macos";

export function canShareFiles(): boolean {
  const target = appTarget();
  if (target !== null) return target !== "linux";
  try {
    if (typeof navigator === "undefined" || typeof navigator.canShare !== "function") return false;
    return navigator.canShare({ files: [new File([], "video.mp4", { type: "video/mp4" })] });
  } catch {
    return false;
  }
}

export const sendsRawBytes = () => {
  const target = appTarget();
  return target !== null && target !== "android";
};

export function platformKey(): PlatformKey {
  return appTarget() ?? (isPhoneBrowser() ? "phoneWeb" : "web");
}

export const isBrowserKey = (key: PlatformKey) => key === "web" || key === "phoneWeb";

// The features table.

export interface Feature {
  what: string;
  works: readonly PlatformKey[];
  why?: Partial<Record<PlatformKey, string>>;
  instead?: Partial<Record<PlatformKey, string>>;
  needs?: Partial<Record<PlatformKey, string>>;
  browsers?: string;
  adds?: string;
  check?: () => boolean;
}

const everywhere: readonly PlatformKey[] = [...appTargets, ...browserKeys];
const apps: readonly PlatformKey[] = appTargets;
const ffmpeg = "it needs FFmpeg, which comes with the app";
const phoneBrowserNoScreen = "a phone's browser can't record the screen";

export const features = {
  live: {
    what: "Going live",
    works: everywhere,
    browsers: "a recent Chrome, Edge, Firefox or Safari",
    check: () => isAppTarget() || canRecordInBrowser(),
  },
  liveDirect: {
    what: "Streaming straight to YouTube",
    works: apps,
    why: { web: "a browser can't send a stream straight to a platform", phoneWeb: "a browser can't send a stream straight to a platform" },
    instead: {
      web: "From a browser, your stream goes through Velmora first. The app sends it straight to the platform, for free.",
      phoneWeb: "From a browser, your stream goes through Velmora first. The app sends it straight to the platform, for free.",
    },
    adds: "Going live straight from your computer, for free",
    check: isAppTarget,
  },
  liveVideo: {
    what: "Going live with a finished video",
    works: apps,
    why: { web: ffmpeg, phoneWeb: ffmpeg },
    check: isAppTarget,
  },
  screenLive: {
    what: "Going live with the screen",
    works: ["windows", "macos", "linux", "android", "web"],
    why: { phoneWeb: phoneBrowserNoScreen },
    instead: { ios: "You can still go live with the camera.", phoneWeb: "You can still go live with the camera." },
  },
  screen: {
    what: "Screen recording",
    works: [...apps, "web"],
    needs: { macos: "macOS 15 or later" },
    check: canRecordScreenHere,
  },
  screenCamera: {
    what: "Recording the screen and camera together",
    works: ["windows", "macos", "linux", "android", "web"],
    why: { ios: "the camera stops while you show another app", phoneWeb: phoneBrowserNoScreen },
    instead: { ios: "You can still record the screen on its own." },
  },
  transcribe: {
    what: "Transcribing",
    works: [...apps, "web"],
    why: { phoneWeb: "it needs more memory than a phone's browser allows" },
    browsers: "a recent browser",
    check: canTranscribeHere,
  },
  sound: {
    what: "Changing the sound",
    works: apps,
    why: { web: ffmpeg, phoneWeb: ffmpeg },
    adds: "Changing a recording's loudness, noise, voice, speed and pitch",
    check: isAppTarget,
  },
  picture: {
    what: "Cropping and turning a video",
    works: apps,
    why: { web: ffmpeg, phoneWeb: ffmpeg },
    adds: "Cropping and turning a video, and adjusting its colors",
    check: isAppTarget,
  },
  quality: {
    what: "Lowering a video's quality",
    works: apps,
    why: { web: ffmpeg, phoneWeb: ffmpeg },
    adds: "Lowering a video's quality to make the file smaller",
    check: isAppTarget,
  },
  fillers: {
    what: "Listening for filler words",
    works: apps,
    why: { web: "Whisper here leaves them out", phoneWeb: "Whisper here leaves them out" },
    adds: "Finding the filler words a transcript leaves out",
    check: isAppTarget,
  },
  combine: {
    what: "Making one video of the screen and camera",
    works: everywhere,
    browsers: "a recent Chrome or Edge",
  },
  render: {
    what: "Exporting a video",
    works: everywhere,
    browsers: "a recent Chrome or Edge",
    adds: "Exporting your projects as videos",
    check: canRenderHere,
  },
  shareProject: {
    what: "Sharing a project by link",
    works: everywhere,
    browsers: "a recent Chrome or Edge",
    check: canRenderHere,
  },
  post: {
    what: "Posting to a site",
    works: ["windows", "macos", "linux", "web"],
    why: {
      android: "a phone can't drag a file into a site's upload page",
      ios: "a phone can't drag a file into a site's upload page",
      phoneWeb: "a phone can't drag a file into a site's upload page",
    },
    instead: {
      android: "Use Share… to send the video to the site's app.",
      ios: "Use Share… to send the video to the site's app.",
      phoneWeb: "Use Share… to send the video to the site's app.",
    },
    browsers: "a recent Chrome or Edge",
    check: canPostHere,
  },
  prompterWindow: {
    what: "The prompter in its own window",
    works: ["windows", "macos", "linux", "web"],
    why: { phoneWeb: "a phone's browser opens another tab, not a window" },
    instead: {
      phoneWeb: "Use the fullscreen button to fill the screen with the prompter.",
      android: "The prompter fills the screen.",
      ios: "The prompter fills the screen.",
    },
    adds: "The prompter in a window of its own, for a second screen",
    check: canOpenPrompterWindow,
  },
  hidePrompter: {
    what: "Hiding the prompter from screen sharing",
    works: ["windows", "macos"],
    why: { linux: "Linux has no way to hide a window from screen sharing" },
    check: canHideWindows,
  },
  shareMenu: {
    what: "The share menu",
    works: ["windows", "macos", "android", "ios", "web", "phoneWeb"],
    instead: {
      linux: "Use Show in folder… to find the file and send it from there.",
      web: "Use Download to save the file and send it from there.",
      phoneWeb: "Use Download to save the file and send it from there.",
    },
    browsers: "Chrome or Edge on Windows, Safari, or a phone's browser",
    check: canShareFiles,
  },
} satisfies Record<string, Feature>;

export type FeatureName = keyof typeof features;
export const featureNames = Object.keys(features) as FeatureName[];

export function featureInfo(name: FeatureName): Feature {
  return features[name];
}

export function worksOn(name: FeatureName, key: PlatformKey = platformKey()): boolean {
  return featureInfo(name).works.includes(key);
}

export function featureAvailable(name: FeatureName): boolean {
  const check = featureInfo(name).check;
  return check ? check() : worksOn(name);
}

// Words used in the sentences.

const systemNames: Record<AppTarget, string> = {
  windows: "Windows",
  macos: "Mac",
  linux: "Linux",
  android: "Android",
  ios: "iPhone and iPad",
};
const requirementPhrases: Record<AppTarget, string> = {
  windows: "a Windows computer",
  macos: "a Mac",
  linux: "a Linux computer",
  android: "Android",
  ios: "an iPhone or iPad",
};
const deviceNouns: Record<AppTarget, string> = {
  windows: "computer",
  macos: "Mac",
  linux: "computer",
  android: "phone",
  ios: "iPhone or iPad",
};

const deviceNoun = (key: PlatformKey) => (isBrowserKey(key) ? t("browser") : t(deviceNouns[key as AppTarget]));

/** "a", "a and b", "a, b and c". */
function joinList(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? "";
  return t("{head} and {last}", [items.slice(0, -1).join(", "), items[items.length - 1]]);
}

/** Where a feature works, as a phrase to follow "It works": may be empty. */
export function whereItWorks(name: FeatureName, key: PlatformKey = platformKey()): string {
  const feature = featureInfo(name);
  const inApps = appTargets.filter((target) => feature.works.includes(target));
  const inBrowsers = browserKeys.filter((browser) => feature.works.includes(browser));
  const browserSeen = isBrowserKey(key);
  const parts: string[] = [];

  let first = "";
  if (inApps.length === appTargets.length) {
    first = t("in the Velmora app for computers and phones");
  } else if (inApps.length === desktopTargets.length && inApps.every((target) => desktopTargets.includes(target))) {
    first = browserSeen ? t("in the Velmora app for Windows, Mac and Linux") : t("on Windows, Mac and Linux");
  } else if (inApps.length > 0) {
    const names = inApps.flatMap((target) => (target === "ios" ? [t("iPhone"), t("iPad")] : [t(systemNames[target])]));
    const systems = joinList(names);
    first = browserSeen ? t("in the Velmora app on {systems}", [systems]) : t("on {systems}", [systems]);
  }
  if (first) {
    const needed = inApps.flatMap((target) => {
      const need = feature.needs?.[target];
      return need ? [t("{v} on {device}", [t(need), t(requirementPhrases[target])])] : [];
    });
    if (needed.length > 0) first = t("{first} ({needed})", [first, joinList(needed)]);
    parts.push(first);
  }

  if (inBrowsers.length === browserKeys.length) {
    parts.push(t("in {browser}", [feature.browsers ? t(feature.browsers) : t("a browser")]));
  } else if (inBrowsers.length === 1) {
    parts.push(feature.browsers ? t("in {r.browsers} on a computer", [t(feature.browsers)]) : t("in a computer's browser"));
  }
  return parts.join(t(", and "));
}

function placeOf(name: FeatureName, key: PlatformKey): string {
  if (isBrowserKey(key)) {
    if (worksOn(name, key)) return t("in this browser");
    return key === "phoneWeb" ? t("in a phone's browser") : t("in a browser");
  }
  return t("on {system}", [t(systemNames[key as AppTarget])]);
}

export function notAvailableTitle(name: FeatureName, key: PlatformKey = platformKey()): string {
  return t("{what} isn't available {where}", [t(featureInfo(name).what), placeOf(name, key)]);
}

/** Why a feature is missing here, where it works, and what to do instead. `reason` is already translated. */
export function notHereText(name: FeatureName, key: PlatformKey = platformKey(), reason?: string): string {
  const feature = featureInfo(name);
  const title = notAvailableTitle(name, key);
  const tableReason = feature.why?.[key];
  const why = reason ?? (tableReason ? t(tableReason) : undefined);
  const parts = [why ? t("{title}: {why}.", [title, why]) : t("{title}.", [title])];
  const where = whereItWorks(name, key);
  if (where) parts.push(t("It works {where}.", [where]));
  const instead = feature.instead?.[key];
  if (instead) parts.push(t(instead));
  return parts.join(" ");
}

/** The note for a feature that works here only with a requirement, or null. */
export function needsNote(name: FeatureName, key: PlatformKey = platformKey()): string | null {
  const feature = featureInfo(name);
  const need = feature.needs?.[key];
  if (!need || !worksOn(name, key)) return null;
  return t("{what} isn't available on this {device}: it needs {needs}.", [t(feature.what), deviceNoun(key), t(need)]);
}

/** `reason` is already translated. */
export function screenLiveProblem(reason?: string, key: PlatformKey = platformKey()): string {
  return t("Going live with the screen can't start on this {device}: {why}.", [
    deviceNoun(key),
    reason ?? t("it can't stream the screen recording"),
  ]);
}

export function worksElsewhere(name: FeatureName, key: PlatformKey = platformKey()): string {
  const where = whereItWorks(name, key);
  return where ? t("{what} works {where}.", [t(featureInfo(name).what), where]) : "";
}

export type AppKind = "app" | "desktop";

/** Which app to offer in a browser for a feature: one for phones too, the desktop one, or none. */
export function getAppKind(name: FeatureName, key: PlatformKey = platformKey()): AppKind | null {
  if (!isBrowserKey(key)) return null;
  const works = featureInfo(name).works;
  if (phoneTargets.some((target) => works.includes(target))) return "app";
  if (desktopTargets.some((target) => works.includes(target))) return "desktop";
  return null;
}

export const appKindLabel = (kind: AppKind) => (kind === "desktop" ? t("Get the desktop app") : t("Get the app"));

export function notHereShort(name: FeatureName, key: PlatformKey = platformKey()): string {
  const kind = getAppKind(name, key);
  if (kind && !worksOn(name, key)) return kind === "desktop" ? t("In the desktop app") : t("In the app");
  return t("Not {where}", [placeOf(name, key)]);
}

/** What the desktop app adds to this page, for the features missing here. */
export function appAdds(): string[] {
  return featureNames.flatMap((name) => {
    const adds = featureInfo(name).adds;
    return adds && !featureAvailable(name) && worksOn(name, "windows") ? [t(adds)] : [];
  });
}

/** The notes the cut editor shows once per browser. */
export function browserCutNotes(): { title: string; intro: string; notes: string[]; missing: string[] } {
  return {
    title: t("Cutting in a browser"),
    intro: t("Your browser makes the cut file itself. A few things to know:"),
    notes: [
      t("Each save loses a little quality, so save once you're done, not after every cut."),
      t(
        "You can cut only files this browser can play. Some won't play, such as HEVC (H.265) video in Firefox or Chrome on Linux, or Dolby Digital (AC-3) audio.",
      ),
      t("Some audio files, such as MP3 (and AAC in some browsers), can't be saved over. Save as… makes a new .m4a file instead."),
    ],
    missing: (["sound", "picture", "quality", "fillers"] as const).flatMap((name) => {
      const adds = featureInfo(name).adds;
      return adds && !featureAvailable(name) ? [t(adds)] : [];
    }),
  };
}

// Download addresses.

export type UserPlatform = "ios" | "android" | "macos" | "windows" | "linux";

/** The system of the device this page runs on, for download links. */
export function userPlatform(): UserPlatform | null {
  const agent = userAgent();
  if (/iPhone|iPad|iPod/.test(agent)) return "ios";
  if (agent.includes("Android")) return "android";
  if (agent.includes("CrOS")) return null;
  if (agent.includes("Mac")) return touchPoints() > 1 ? "ios" : "macos";
  if (agent.includes("Win")) return "windows";
  if (agent.includes("Linux") || agent.includes("X11")) return "linux";
  return null;
}

/**
 * The download address for `platform`, looked up in the website's list with a
 * time limit; the website's download page when that gives nothing usable.
 */
export async function downloadUrl(
  platform: UserPlatform | null = userPlatform(),
  fetcher: typeof fetch = fetch,
  timeoutMs = 3000,
): Promise<string> {
  const website = websiteOrigin;
  const fallback = new URL("/download", website).href;
  if (platform === null) return fallback;
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, fail) => {
    timer = setTimeout(() => {
      abort.abort();
      fail(new Error("timed out"));
    }, timeoutMs);
  });
  try {
    const lookup = (async () => {
      const answer = await fetcher(new URL("/downloads.json", website).href, { signal: abort.signal });
      if (!answer.ok) return fallback;
      const list: unknown = await answer.json();
      if (!list || typeof list !== "object" || Array.isArray(list)) return fallback;
      const entry = (list as Record<string, unknown>)[platform];
      if (typeof entry !== "string" || entry === "") return fallback;
      const address = new URL(entry, website);
      return address.protocol === "https:" || address.protocol === "http:" ? address.href : fallback;
    })();
    return await Promise.race([lookup, timeout]);
  } catch {
    return fallback;
  } finally {
    clearTimeout(timer);
  }
}
