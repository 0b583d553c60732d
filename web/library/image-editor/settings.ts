// The drawing tools' settings, kept in web storage under "draw-settings": each stored
// key replaces its default, objects field by field, so settings added later get defaults.
import type { BrushSettings } from "./dabs";

export interface RetouchSettings {
  size: number;
  hardness: number;
  strength: number;
  pressure: boolean;
}

export interface DrawSettings {
  brush: BrushSettings;
  eraser: BrushSettings;
  smudge: RetouchSettings;
  blur: RetouchSettings;
  dodge: RetouchSettings;
  burn: RetouchSettings;
  fill: { tolerance: number; opacity: number; allLayers: boolean };
  color: string;
  recent: string[];
}

export const SETTINGS_KEY = "draw-settings";
const RECENT_KEPT = 12;

export function defaultSettings(): DrawSettings {
  return {
    brush: { size: 12, hardness: 0.9, opacity: 1, angle: 0, roundness: 1, follow: "fixed", pressure: "size" },
    eraser: { size: 40, hardness: 0.8, opacity: 1, angle: 0, roundness: 1, follow: "fixed", pressure: "size" },
    smudge: { size: 60, hardness: 0.2, strength: 0.6, pressure: true },
    blur: { size: 60, hardness: 0.2, strength: 0.5, pressure: true },
    dodge: { size: 60, hardness: 0.2, strength: 0.35, pressure: true },
    burn: { size: 60, hardness: 0.2, strength: 0.35, pressure: true },
    fill: { tolerance: 12, opacity: 1, allLayers: false },
    color: "#e5484d",
    recent: ["#000000", "#ffffff", "#e5484d", "#f5d90a", "#30a46c", "#0090ff", "#8e4ec6"],
  };
}

const isPlainObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** The stored settings over the defaults; unreadable storage gives the defaults. */
export function loadSettings(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): DrawSettings {
  const settings = defaultSettings() as unknown as Record<string, unknown>;
  try {
    const stored = JSON.parse(storage?.getItem(SETTINGS_KEY) ?? "null") as unknown;
    if (!isPlainObject(stored)) return settings as unknown as DrawSettings;
    for (const [key, value] of Object.entries(stored)) {
      if (!(key in settings)) continue;
      const base = settings[key];
      settings[key] = isPlainObject(base) && isPlainObject(value) ? { ...base, ...value } : value;
    }
  } catch {
    return defaultSettings();
  }
  return settings as unknown as DrawSettings;
}

export function saveSettings(settings: DrawSettings, storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Storage full or off: the settings last for this page.
  }
}

/** The recent colours with `color` at the front, at most twelve. */
export const withRecent = (recent: readonly string[], color: string) => [color, ...recent.filter((c) => c.toLowerCase() !== color.toLowerCase())].slice(0, RECENT_KEPT);
