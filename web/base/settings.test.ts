// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { effect } from "./reactive";
import { appSettings, applyTextSize, defaultSettings, loadSettings, narrowerThan, updateSettings, validateSettings } from "./settings";

beforeEach(() => {
  localStorage.clear();
  updateSettings({ ...defaultSettings });
  localStorage.clear();
});

afterEach(() => document.documentElement.style.removeProperty("font-size"));

const stored = () => JSON.parse(localStorage.getItem("app.settings")!) as Record<string, unknown>;

describe("validateSettings", () => {
  it.each([
    ["a stored string where a number belongs", { trashDays: "7" }, { trashDays: 30 }],
    ["a number outside its list", { countdownSeconds: 4 }, { countdownSeconds: 5 }],
    ["a listed number", { countdownSeconds: 0, textSize: 1.15 }, { countdownSeconds: 0, textSize: 1.15 }],
    ["fps rounded up", { cameraFps: 29.6 }, { cameraFps: 30 }],
    ["fps rounded down", { cameraFps: 24.4 }, { cameraFps: 24 }],
    ["fps too low", { cameraFps: 0 }, { cameraFps: 30 }],
    ["fps too high", { cameraFps: 61 }, { cameraFps: 30 }],
    ["fps not a number", { cameraFps: Number.NaN }, { cameraFps: 30 }],
    ["a device name with spaces around it", { deviceName: "  Studio Mac  " }, { deviceName: "Studio Mac" }],
    ["a long device name", { deviceName: "x".repeat(50) }, { deviceName: "x".repeat(40) }],
    ["an empty engine", { speechEngine: "" }, { speechEngine: null }],
    ["an empty language", { language: "" }, { language: "auto" }],
    ["an unknown language kept as it is", { language: "xx" }, { language: "xx" }],
    ["a boolean as a string", { prompterOnTop: "false" }, { prompterOnTop: true }],
    ["a device id that is not text", { cameraDevice: 3 }, { cameraDevice: "" }],
    ["a listed text", { recordSource: "both", takeLayout: "stack-below" }, { recordSource: "both", takeLayout: "stack-below" }],
  ])("repairs %s", (_case, input, expected) => {
    expect(validateSettings(input)).toEqual({ ...defaultSettings, ...expected });
  });

  it("drops keys it doesn't know and keeps the table's order", () => {
    const record = validateSettings({ extra: 1, language: "de" });
    expect("extra" in record).toBe(false);
    expect(Object.keys(record)).toEqual(Object.keys(defaultSettings));
    expect(Object.keys(record)).toHaveLength(34);
  });
});

describe("loadSettings", () => {
  it.each([
    ["no entry", null],
    ["JSON null", "null"],
    ["an empty array", "[]"],
    ["text that is not JSON", "{oops"],
  ])("gives the defaults for %s", (_case, entry) => {
    if (entry !== null) localStorage.setItem("app.settings", entry);
    expect(loadSettings()).toEqual(defaultSettings);
  });

  it("repairs a stored record without writing it back", () => {
    localStorage.setItem("app.settings", JSON.stringify({ trashDays: 7, countdownSeconds: 4, extra: true }));
    expect(loadSettings()).toMatchObject({ trashDays: 7, countdownSeconds: 5 });
    expect(stored()).toEqual({ trashDays: 7, countdownSeconds: 4, extra: true });
  });
});

describe("updateSettings", () => {
  it("merges, turns a disallowed value into the default, and stores the whole record", () => {
    updateSettings({ trashDays: 90 });
    updateSettings({ trashDays: 14 as never, recordSource: "screen" });
    expect(appSettings.trashDays).toBe(30);
    expect(appSettings.recordSource).toBe("screen");
    expect(stored()).toEqual({ ...defaultSettings, recordSource: "screen" });
  });

  it("drops a stored extra key at the next update", () => {
    localStorage.setItem("app.settings", JSON.stringify({ extra: 1, syncNew: false }));
    window.dispatchEvent(new StorageEvent("storage", { key: "app.settings" }));
    updateSettings({ voiceoverSound: true });
    expect(stored()).toEqual({ ...defaultSettings, syncNew: false, voiceoverSound: true });
  });
});

describe("following other windows", () => {
  it("takes another window's record and re-runs what read the changed key", () => {
    const seen: number[] = [];
    const stop = effect(() => void seen.push(appSettings.countdownSeconds));
    localStorage.setItem("app.settings", JSON.stringify({ ...defaultSettings, countdownSeconds: 10 }));
    window.dispatchEvent(new StorageEvent("storage", { key: "app.settings" }));
    // Other keys and a cleared storage are not acted on.
    window.dispatchEvent(new StorageEvent("storage", { key: "theme" }));
    localStorage.clear();
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    stop();
    expect(seen).toEqual([5, 10]);
    expect(appSettings.countdownSeconds).toBe(10);
  });

  it("keeps both changes when two windows change different keys in turn", () => {
    updateSettings({ showCamera: true });
    // The other window read the record, changed another key and wrote it whole.
    localStorage.setItem("app.settings", JSON.stringify({ ...stored(), cameraBubble: true }));
    window.dispatchEvent(new StorageEvent("storage", { key: "app.settings" }));
    updateSettings({ takeKeep: "separate" });
    expect(stored()).toMatchObject({ showCamera: true, cameraBubble: true, takeKeep: "separate" });
  });
});

describe("text size in a browser", () => {
  it("sets the root font size and widens the breakpoints", () => {
    const stop = applyTextSize();
    updateSettings({ textSize: 1.5 });
    expect(document.documentElement.style.fontSize).toBe("150%");
    expect(narrowerThan(1000, 768)).toBe(true);
    updateSettings({ textSize: 1 });
    expect(document.documentElement.style.fontSize).toBe("");
    expect(narrowerThan(1000, 768)).toBe(false);
    stop();
  });
});
