import { invoke } from "../../framework/page/index";
import { defaultPaceOptions } from "./pace-defaults";
import { currentWindowLabel } from "./bridge";
import { isDesktopApp } from "./platform";
import { effect, reactive } from "./reactive";

// The page's application-wide preferences, kept whole under "app.settings" and
// repaired key by key on every load and every write.

const storageKey = "app.settings";

export const countdownChoices = [0, 3, 5, 10] as const;
export const recordSources = ["camera", "screen", "both", "audio"] as const;
export const recordLayouts = ["side", "above"] as const;
export const cameraResolutions = ["480p", "720p", "1080p", "source"] as const;
export const videoMbpsChoices = [2.5, 5, 8, 12, 20] as const;
export const audioKbpsChoices = [64, 96, 128, 192] as const;
export const trashDaysChoices = [7, 30, 90] as const;
export const cameraCorners = ["top-left", "top-right", "bottom-left", "bottom-right"] as const;
export const takeKeeps = ["combined", "separate"] as const;
export const takeLayouts = [
  "corner-br",
  "corner-bl",
  "corner-tr",
  "corner-tl",
  "beside-br",
  "beside-bl",
  "side-right",
  "side-left",
  "stack-above",
  "stack-below",
] as const;
export const takeCameraSizes = ["small", "medium", "large"] as const;
export const followLeadChoices = [0, 1, 2, 3] as const;
export const followHeadStartChoices = [0, 200, 350, 500, 700, 900, 1200, 1500] as const;
export const followCoastChoices = [500, 1000, 1500, 2000] as const;
export const followSettleChoices = [2000, 3000, 5000, 10000, 0] as const;
export const followNextLineChoices = [1, 0.9, 0.75, 0.5] as const;
export const crashReportChoices = ["ask", "always", "never"] as const;
export const cutCaptionChoices = ["shift", "delete"] as const;
export const textSizes = [1, 1.15, 1.3, 1.5, 1.75, 2] as const;

export type RecordSource = (typeof recordSources)[number];

/** How each record source is named to the user (English; pass through `t`). */
export const recordSourceLabels: Record<RecordSource, string> = {
  camera: "Camera",
  screen: "Screen",
  both: "Camera + screen",
  audio: "Microphone only",
};

/** The voice-follow keys at their defaults; the first four are the reading pace's own. */
export const followDefaults = Object.freeze({
  followLead: defaultPaceOptions.lead as (typeof followLeadChoices)[number],
  followHeadStartMs: defaultPaceOptions.headStartMs as (typeof followHeadStartChoices)[number],
  followCoastMs: defaultPaceOptions.coastMs as (typeof followCoastChoices)[number],
  followSettleMs: defaultPaceOptions.settleMs as (typeof followSettleChoices)[number],
  followNextLineAt: 0.75 as (typeof followNextLineChoices)[number],
});

export interface AppSettings {
  prompterWindow: boolean;
  prompterOnTop: boolean;
  prompterDisplay: string;
  prompterHidden: boolean;
  countdownSeconds: (typeof countdownChoices)[number];
  speechEngine: string | null;
  cameraDevice: string;
  microphoneDevice: string;
  recordSource: RecordSource;
  recordWithScript: boolean;
  recordLayout: (typeof recordLayouts)[number];
  cameraResolution: (typeof cameraResolutions)[number];
  cameraFps: number;
  videoMbps: (typeof videoMbpsChoices)[number];
  audioKbps: (typeof audioKbpsChoices)[number];
  voiceoverSound: boolean;
  trashDays: (typeof trashDaysChoices)[number];
  showCamera: boolean;
  cameraBubble: boolean;
  cameraCorner: (typeof cameraCorners)[number];
  takeKeep: (typeof takeKeeps)[number];
  takeLayout: (typeof takeLayouts)[number];
  takeCameraSize: (typeof takeCameraSizes)[number];
  syncNew: boolean;
  deviceName: string;
  followLead: (typeof followLeadChoices)[number];
  followHeadStartMs: (typeof followHeadStartChoices)[number];
  followCoastMs: (typeof followCoastChoices)[number];
  followSettleMs: (typeof followSettleChoices)[number];
  followNextLineAt: (typeof followNextLineChoices)[number];
  crashReports: (typeof crashReportChoices)[number];
  cutCaptions: (typeof cutCaptionChoices)[number];
  textSize: (typeof textSizes)[number];
  language: string;
}

export const defaultSettings: Readonly<AppSettings> = Object.freeze({
  prompterWindow: false,
  prompterOnTop: true,
  prompterDisplay: "",
  prompterHidden: true,
  countdownSeconds: 5,
  speechEngine: null,
  cameraDevice: "",
  microphoneDevice: "",
  recordSource: "camera",
  recordWithScript: false,
  recordLayout: "side",
  cameraResolution: "1080p",
  cameraFps: 30,
  videoMbps: 8,
  audioKbps: 128,
  voiceoverSound: false,
  trashDays: 30,
  showCamera: false,
  cameraBubble: false,
  cameraCorner: "bottom-right",
  takeKeep: "combined",
  takeLayout: "corner-br",
  takeCameraSize: "medium",
  syncNew: true,
  deviceName: "",
  ...followDefaults,
  crashReports: "ask",
  cutCaptions: "shift",
  textSize: 1,
  language: "auto",
});

type Rule = (value: unknown, fallback: any) => unknown;

const boolean: Rule = (value, fallback) => (typeof value === "boolean" ? value : fallback);
const oneOf =
  (allowed: readonly unknown[]): Rule =>
  (value, fallback) =>
    allowed.includes(value) ? value : fallback;
const anyString: Rule = (value) => (typeof value === "string" ? value : "");
const nonEmptyOr =
  (empty: unknown): Rule =>
  (value) =>
    typeof value === "string" && value !== "" ? value : empty;

// In the order of the keys in a validated record.
const rules: { [K in keyof AppSettings]: Rule } = {
  prompterWindow: boolean,
  prompterOnTop: boolean,
  prompterDisplay: anyString,
  prompterHidden: boolean,
  countdownSeconds: oneOf(countdownChoices),
  speechEngine: nonEmptyOr(null),
  cameraDevice: anyString,
  microphoneDevice: anyString,
  recordSource: oneOf(recordSources),
  recordWithScript: boolean,
  recordLayout: oneOf(recordLayouts),
  cameraResolution: oneOf(cameraResolutions),
  cameraFps: (value, fallback) => (typeof value === "number" && value >= 1 && value <= 60 ? Math.round(value) : fallback),
  videoMbps: oneOf(videoMbpsChoices),
  audioKbps: oneOf(audioKbpsChoices),
  voiceoverSound: boolean,
  trashDays: oneOf(trashDaysChoices),
  showCamera: boolean,
  cameraBubble: boolean,
  cameraCorner: oneOf(cameraCorners),
  takeKeep: oneOf(takeKeeps),
  takeLayout: oneOf(takeLayouts),
  takeCameraSize: oneOf(takeCameraSizes),
  syncNew: boolean,
  deviceName: (value) => (typeof value === "string" ? value.trim().slice(0, 40) : ""),
  followLead: oneOf(followLeadChoices),
  followHeadStartMs: oneOf(followHeadStartChoices),
  followCoastMs: oneOf(followCoastChoices),
  followSettleMs: oneOf(followSettleChoices),
  followNextLineAt: oneOf(followNextLineChoices),
  crashReports: oneOf(crashReportChoices),
  cutCaptions: oneOf(cutCaptionChoices),
  textSize: oneOf(textSizes),
  language: nonEmptyOr("auto"),
};

/** A complete record from anything: each key its value when allowed, else its default. */
export function validateSettings(value: unknown): AppSettings {
  const source = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(rules) as (keyof AppSettings)[]) {
    out[key] = rules[key](source[key], defaultSettings[key]);
  }
  return out as unknown as AppSettings;
}

/** The stored record, repaired; the defaults when there is none or it can't be read. Never writes. */
export function loadSettings(): AppSettings {
  try {
    const stored = localStorage.getItem(storageKey);
    return stored === null ? { ...defaultSettings } : validateSettings(JSON.parse(stored));
  } catch {
    return { ...defaultSettings };
  }
}

/** The page's settings: read it anywhere, change it only through `updateSettings`. */
export const appSettings: Readonly<AppSettings> = reactive(loadSettings());

function assign(record: AppSettings): void {
  Object.assign(appSettings as AppSettings, record);
}

/** Merges `patch` into the settings, repairs the result, and stores it whole. */
export function updateSettings(patch: Partial<AppSettings>): void {
  assign(validateSettings({ ...appSettings, ...patch }));
  try {
    localStorage.setItem(storageKey, JSON.stringify({ ...appSettings }));
  } catch {
    // Storage blocked or full: the page keeps the new values.
  }
}

// Another window wrote the record: take its values. (A language change also
// reloads the page; the translations watch for that.)
if (typeof window !== "undefined") {
  window.addEventListener("storage", (event) => {
    if (event.key === storageKey) assign(loadSettings());
  });
}

/** How much standard-size widths grow on this page: the zoom does it in the desktop app. */
export function layoutTextSize(): number {
  return isDesktopApp() ? 1 : appSettings.textSize;
}

/** Whether a width (in pixels on this page) is below a breakpoint given at standard text size. */
export function narrowerThan(width: number, breakpoint: number): boolean {
  return width / layoutTextSize() < breakpoint;
}

/** Keeps the page's zoom (desktop app) or root font size (elsewhere) equal to the text size. */
export function applyTextSize(): () => void {
  return effect(() => {
    const size = appSettings.textSize;
    if (isDesktopApp()) {
      invoke("plugin:webview|set_webview_zoom", { label: currentWindowLabel(), value: size }).catch((error: unknown) =>
        console.warn("Text size: no zoom", error),
      );
    } else if (size === 1) {
      document.documentElement.style.removeProperty("font-size");
    } else {
      document.documentElement.style.fontSize = `${size * 100}%`;
    }
  });
}
