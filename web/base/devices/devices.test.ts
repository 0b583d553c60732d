import { describe, expect, it } from "vitest";
import type { CaptureStatus } from "./capture-status";
import { sourceProblem } from "./capture-status";
import { deviceErrorText, failureOf, type Wording } from "./device-errors";

const named = (name: string, text = "low-level text") => Object.assign(new Error(text), { name });
const mac: Wording = { inApp: true, system: "macos" };
const linuxApp: Wording = { inApp: true, system: "other" };
const browser: Wording = { inApp: false, system: "other" };

describe("deviceErrorText", () => {
  it.each<[string, "camera" | "microphone", Wording, string]>([
    ["NotAllowedError", "camera", mac, "macOS isn't letting the app use the camera. Turn it on in System Settings › Privacy & Security › Camera, then restart the app."],
    ["SecurityError", "microphone", linuxApp, "The microphone isn't allowed. Turn it on in your system's privacy settings (Microphone), then restart the app."],
    ["NotAllowedError", "camera", browser, "The camera isn't allowed. Allow it for this site (in the address bar), then try again."],
    ["NotFoundError", "microphone", linuxApp, "No microphone was found."],
    ["OverconstrainedError", "camera", browser, "No camera was found."],
    ["NotReadableError", "camera", linuxApp, "The camera is in use by another app, or isn't working."],
    ["AbortError", "camera", linuxApp, "low-level text"],
  ])("%s for the %s", (name, device, wording, text) => {
    expect(deviceErrorText(named(name), device, wording)).toBe(text);
  });

  it("keeps how opening failed for the status", () => {
    expect([failureOf(named("NotAllowedError")), failureOf(named("SecurityError")), failureOf(named("NotFoundError")), failureOf(named("NotReadableError")), failureOf(null)]).toEqual([
      "denied",
      "denied",
      "missing",
      null,
      null,
    ]);
  });
});

const status = (patch: Partial<CaptureStatus> = {}): CaptureStatus => ({
  issue: null,
  canCapture: true,
  camera: { connected: true, permission: "granted", failed: null },
  microphone: { connected: true, permission: "granted", failed: null },
  screen: null,
  screenCamera: null,
  ...patch,
});

describe("sourceProblem", () => {
  it.each<[string, Parameters<typeof sourceProblem>[0], CaptureStatus, Wording, ReturnType<typeof sourceProblem>]>([
    ["everything fine", "both", status(), linuxApp, null],
    ["a media issue comes first", "camera", status({ issue: "Install the media packages.", canCapture: false }), linuxApp, { reason: "Install the media packages." }],
    ["no capture in the app", "audio", status({ canCapture: false }), linuxApp, { reason: "This system's web view can't use a microphone." }],
    ["no capture in a browser", "camera", status({ canCapture: false }), browser, { reason: "This browser can't use a camera (or not on this page's address)." }],
    ["nothing connected", "camera", status({ camera: { connected: false, permission: "granted", failed: null } }), linuxApp, { reason: "No camera is connected." }],
    ["missing when opened", "audio", status({ microphone: { connected: null, permission: null, failed: "missing" } }), linuxApp, { reason: "No microphone is connected." }],
    [
      "denied on macOS",
      "camera",
      status({ camera: { connected: true, permission: "denied", failed: null } }),
      mac,
      { reason: "macOS isn't letting the app use the camera. Turn it on in Privacy & Security, then restart the app.", permission: "camera" },
    ],
    [
      "denied on Windows",
      "audio",
      status({ microphone: { connected: true, permission: "prompt", failed: "denied" } }),
      { inApp: true, system: "windows" },
      { reason: "Windows isn't letting apps use the microphone. Turn it on in Privacy settings.", permission: "microphone" },
    ],
    [
      "denied on Linux",
      "camera",
      status({ camera: { connected: true, permission: "denied", failed: null } }),
      linuxApp,
      { reason: "The camera isn't allowed. Turn it on in your system's privacy settings.", permission: "camera" },
    ],
    [
      "blocked in a browser",
      "audio",
      status({ microphone: { connected: true, permission: "denied", failed: null } }),
      browser,
      { reason: "Microphone access is blocked for this site. Allow it from the address bar.", permission: "microphone" },
    ],
    ["the screen's reason", "screen", status({ screen: "Screen recording isn't supported on this system." }), linuxApp, { reason: "Screen recording isn't supported on this system." }],
    ["screen and camera: the screen first", "both", status({ screen: "No screen.", screenCamera: "No camera beside." }), linuxApp, { reason: "No screen." }],
    ["screen and camera: then the camera beside", "both", status({ screenCamera: "No camera beside." }), linuxApp, { reason: "No camera beside.", feature: "screenCamera" }],
    ["screen and camera: then the camera", "both", status({ camera: { connected: false, permission: null, failed: null } }), linuxApp, { reason: "No camera is connected." }],
  ])("%s", (_, source, state, wording, expected) => {
    expect(sourceProblem(source, state, wording)).toEqual(expected);
  });

  it("marks a screen ruled out by the platform table", () => {
    expect(sourceProblem("screen", status({ screen: "Not on phones." }), linuxApp, true)).toEqual({ reason: "Not on phones.", feature: "screen" });
  });
});
