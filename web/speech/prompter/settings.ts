import { reactive } from "../../base/reactive";

// The prompter's own settings, kept whole under "prompter.settings" and shared
// by every window: each page loads them once and follows the other windows'
// writes through the storage event.

const storageKey = "prompter.settings";

export const prompterFonts = ["standard", "opendyslexic", "lexend"] as const;
export type PrompterFont = (typeof prompterFonts)[number];
export const fontLabels: Record<PrompterFont, string> = { standard: "Standard", opendyslexic: "OpenDyslexic", lexend: "Lexend" };
/** The font family of each choice; "standard" keeps the page's own. */
export const fontFamilies: Record<PrompterFont, string | null> = {
  standard: null,
  opendyslexic: `"OpenDyslexic", var(--sl-font-sans)`,
  lexend: `"Lexend", var(--sl-font-sans)`,
};

export const readingStrips = ["off", "after", "others", "line"] as const;
export type ReadingStrip = (typeof readingStrips)[number];
export const stripLabels: Record<ReadingStrip, string> = {
  off: "Off",
  after: "Shade after the current line",
  others: "Shade the other lines",
  line: "Shade behind the current line",
};

export type PrompterMode = "voice" | "timed";

export interface PrompterSettings {
  scriptPath: string | null;
  textScale: number;
  font: PrompterFont;
  mirror: boolean;
  followRecording: boolean;
  mode: PrompterMode;
  wpm: number;
  readingStrip: ReadingStrip;
  stripDim: number;
  stripShade: number;
  linesAbove: number;
  lineLength: number | null;
  besideShare: number;
  clickerKeys: boolean;
  fullscreenCamera: boolean;
}

export const defaultPrompterSettings: Readonly<PrompterSettings> = Object.freeze({
  scriptPath: null,
  textScale: 1,
  font: "standard",
  mirror: false,
  followRecording: true,
  mode: "voice",
  wpm: 140,
  readingStrip: "off",
  stripDim: 0.5,
  stripShade: 0.16,
  linesAbove: 1,
  lineLength: 60,
  besideShare: 0.55,
  clickerKeys: true,
  fullscreenCamera: true,
});

export const TEXT_SCALE = { min: 0.5, max: 2.75 } as const;
export const WPM = { min: 60, max: 260 } as const;

export const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const ranged = (value: unknown, fallback: number, min: number, max: number) => (finite(value) ? clamp(value, min, max) : fallback);
const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);

/** A complete record from anything stored: each field its value when usable, clamped into range, else its default. */
export function validatePrompterSettings(value: unknown): PrompterSettings {
  const d = defaultPrompterSettings;
  const s = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  // Older records kept the size in pixels.
  const scale = s.textScale === undefined && finite(s.fontSize) ? s.fontSize / 44 : s.textScale;
  const strip = s.readingStrip === true ? "after" : s.readingStrip;
  return {
    scriptPath: typeof s.scriptPath === "string" ? s.scriptPath : null,
    textScale: ranged(scale, d.textScale, TEXT_SCALE.min, TEXT_SCALE.max),
    font: (prompterFonts as readonly unknown[]).includes(s.font) ? (s.font as PrompterFont) : d.font,
    mirror: bool(s.mirror, d.mirror),
    followRecording: bool(s.followRecording, d.followRecording),
    mode: s.mode === "timed" ? "timed" : "voice",
    wpm: ranged(s.wpm, d.wpm, WPM.min, WPM.max),
    readingStrip: (readingStrips as readonly unknown[]).includes(strip) ? (strip as ReadingStrip) : "off",
    stripDim: ranged(s.stripDim, d.stripDim, 0.1, 1),
    stripShade: ranged(s.stripShade, d.stripShade, 0.06, 0.3),
    linesAbove: Math.round(ranged(s.linesAbove, d.linesAbove, 0, 5)),
    lineLength: s.lineLength === null ? null : Math.round(ranged(s.lineLength, d.lineLength!, 45, 75)),
    besideShare: ranged(s.besideShare, d.besideShare, 0.25, 0.8),
    clickerKeys: bool(s.clickerKeys, d.clickerKeys),
    fullscreenCamera: bool(s.fullscreenCamera, d.fullscreenCamera),
  };
}

/** The stored record, repaired; a copy of the defaults when there is none or it can't be read. */
export function loadPrompterSettings(): PrompterSettings {
  try {
    const stored = localStorage.getItem(storageKey);
    return stored === null ? { ...defaultPrompterSettings } : validatePrompterSettings(JSON.parse(stored));
  } catch {
    return { ...defaultPrompterSettings };
  }
}

/** The page's prompter settings; fields may be assigned directly, `savePrompterSettings` stores them. */
export const prompterSettings: PrompterSettings = reactive(loadPrompterSettings());

/** Writes the whole record; failures (storage blocked or full) are ignored. */
export function savePrompterSettings(): void {
  try {
    localStorage.setItem(storageKey, JSON.stringify({ ...prompterSettings }));
  } catch {
    // The page keeps its values.
  }
}

/** Merges `patch` into the record and stores it whole. */
export function updatePrompterSettings(patch: Partial<PrompterSettings>): void {
  Object.assign(prompterSettings, patch);
  savePrompterSettings();
}

if (typeof window !== "undefined") {
  window.addEventListener("storage", (event) => {
    if (event.key === storageKey) Object.assign(prompterSettings, loadPrompterSettings());
  });
}

/** The view's spoken label, which names the keys of the current mode. */
export function scriptViewLabel(timed: boolean): string {
  return (
    "Script. Space starts or stops, left and right arrows move the highlight, " +
    (timed ? "up and down arrows change the speed, Page Up and Page Down move a line" : "up and down arrows or Page Up and Page Down move a line") +
    ", Home restarts."
  );
}

/** Paragraphs of a plain text: split at blank lines, trimmed, empty ones dropped. */
export function splitParagraphs(text: string): string[] {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n\s*\n/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}
