import { describe, expect, it } from "vitest";
import { screenCapability, type Availability, type CapabilityEnvironment } from "./capability";
import { pickLabel } from "./labels";
import { NativeScreenSource } from "./native-source";
import { cropRect, effectiveRegion } from "./region";

describe("cropRect", () => {
  it.each([
    [{ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, 1920, 1080, { x: 192, y: 108, width: 960, height: 540 }],
    [{ x: 0.999, y: 0.999, width: 0.5, height: 0.5 }, 100, 100, { x: 98, y: 98, width: 2, height: 2 }],
    [{ x: 0.333, y: 0.333, width: 0.333, height: 0.333 }, 1001, 1001, { x: 332, y: 332, width: 332, height: 332 }],
    [{ x: 0, y: 0, width: 0.0001, height: 1 }, 640, 480, { x: 0, y: 0, width: 2, height: 480 }],
  ])("%o of %i×%i", (region, w, h, expected) => expect(cropRect(region, w, h)).toEqual(expected));

  it("counts a region within 0.001 of the whole picture as none", () => {
    expect(effectiveRegion({ x: 0.0005, y: 0, width: 0.9995, height: 1.0009 })).toBeNull();
    expect(effectiveRegion({ x: 0.002, y: 0, width: 0.998, height: 1 })).not.toBeNull();
    expect(effectiveRegion(null)).toBeNull();
  });
});

describe("window labels", () => {
  it.each([
    ["window", "Notes — draft.md", "Window: Notes — draft.md"],
    ["window", "", "Window"],
    ["window", "https://example.com/page", "Window"],
    ["window", "about:blank", "Window"],
    ["window", "xterm2", "Window"],
    ["window", "Display 2", "Window"],
    ["window", "monitor", "Window"],
    ["window", "Terminal", "Window: Terminal"],
    ["screen", "Built-in display", "Entire screen"],
    ["region", "Built-in display", "Region"],
  ] as const)("%s %j", (mode, raw, label) => expect(pickLabel(mode, raw)).toBe(label));
});

const env = (patch: Partial<CapabilityEnvironment> & { answer?: Availability | null } = {}): CapabilityEnvironment => ({
  featureWorks: true,
  platformText: "Screen recording isn't available in a phone's browser.",
  inApp: true,
  displayCapture: true,
  trackProcessor: false,
  chromium: false,
  availability: async () => (patch.answer === undefined ? null : patch.answer),
  ...patch,
});
const nativeAnswer: Availability = {
  native: true,
  webview: false,
  backend: "x11",
  canPickWindow: true,
  canSelectRegion: true,
  canCaptureSystemAudio: false,
  recordsCamera: false,
  liveFeed: true,
  systemStarts: false,
  cameraBeside: true,
  extension: "mp4",
};

describe("screenCapability", () => {
  it("takes the native source with the plugin's modes and defaults", async () => {
    expect(await screenCapability(env({ answer: nativeAnswer }))).toMatchObject({
      kind: "native",
      backend: "x11",
      modes: ["screen", "window", "region"],
      systemAudio: false,
      needsChoose: true,
      notes: [],
      extension: "mp4",
      liveFeed: true,
      cameraBeside: true,
    });
    const bare = await screenCapability(env({ answer: { ...nativeAnswer, canPickWindow: false, canSelectRegion: false, extension: undefined, reason: "Wayland." } }));
    expect(bare).toMatchObject({ modes: ["screen"], extension: "mp4", notes: ["Wayland."] });
  });

  it.each<[string, Partial<CapabilityEnvironment> & { answer?: Availability | null }, string]>([
    ["the platform rules it out", { featureWorks: false }, "Screen recording isn't available in a phone's browser."],
    ["the plugin gives a reason", { answer: { ...nativeAnswer, native: false, reason: "Screen recording needs an X11 session." } }, "Screen recording needs an X11 session."],
    ["the plugin doesn't answer", { answer: null }, "Screen recording isn't supported on this system."],
    ["the web view can't capture", { answer: { ...nativeAnswer, native: false, webview: true }, displayCapture: false }, "Screen recording isn't supported by this system's web view."],
    ["a browser can't capture", { inApp: false, displayCapture: false }, "This browser can't record the screen."],
  ])("says none when %s", async (_, patch, note) => {
    expect(await screenCapability(env(patch))).toMatchObject({ kind: "none", notes: [note] });
  });

  it("records in the page in a browser, with tabs and system sound only in Chromium", async () => {
    expect(await screenCapability(env({ inApp: false, chromium: true, trackProcessor: true }))).toMatchObject({
      kind: "webview",
      modes: ["screen", "window", "tab", "region"],
      systemAudio: true,
      notes: [],
    });
    expect(await screenCapability(env({ inApp: false }))).toMatchObject({
      modes: ["screen", "window", "region"],
      systemAudio: false,
      notes: ["Region recording in this browser pauses if the Velmora window is minimized or hidden."],
    });
  });
});

describe("the native source", () => {
  function fakePlugin(options: { stopFails?: boolean; exists?: string[]; taken?: string[] } = {}) {
    const calls: [string, unknown][] = [];
    const listening: string[] = [];
    const taken = new Set(options.taken ?? []);
    const source = new NativeScreenSource("mp4", {
      invoke: async <T>(cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        if (cmd === "plugin:screen|pick") return { kind: "display", name: "Display 1", width: 1920, height: 1080 } as T;
        if (cmd === "plugin:screen|snapshot") throw new Error("no picture");
        if (cmd === "plugin:screen|stop") {
          if (options.stopFails) throw "Screen recording didn't respond.";
          return { durationMs: 4200 } as T;
        }
        return null as T;
      },
      listen: async (event) => {
        listening.push(event);
        return () => void listening.splice(listening.indexOf(event), 1);
      },
      uniquePath: async (path) => {
        let candidate = path;
        for (let n = 2; taken.has(candidate); n++) candidate = path.replace(/\.mp4$/, ` (${n}).mp4`);
        return candidate;
      },
      exists: async (path) => (options.exists ?? []).includes(path),
    });
    return { source, calls, listening };
  }

  it("picks the display for the screen and region modes and keeps no picture when the still fails", async () => {
    const { source, calls } = fakePlugin();
    expect(await source.choose("region")).toEqual({ preview: null, snapshotUrl: null, label: "Region", width: 1920, height: 1080 });
    await source.choose("window");
    expect(calls.filter(([cmd]) => cmd === "plugin:screen|pick").map(([, args]) => args)).toEqual([{ mode: "display" }, { mode: "window" }]);
  });

  it("starts on the first free library path and listens for the end until stopped", async () => {
    const { source, calls, listening } = fakePlugin({ taken: ["Recordings/Video/Screen.mp4"] });
    await expect(source.stop()).rejects.toThrow("Not recording.");
    await source.start({ dir: "Recordings/Video", baseName: "Screen", region: { x: 0, y: 0, width: 1, height: 1 }, microphone: true, systemAudio: false });
    expect(calls.at(-1)).toEqual([
      "plugin:screen|start",
      { args: { outputPath: "library/Recordings/Video/Screen (2).mp4", region: null, microphone: true, systemAudio: false } },
    ]);
    expect(listening).toEqual(["screen-ended"]);
    expect(await source.stop()).toEqual({ path: "Recordings/Video/Screen (2).mp4", durationMs: 4200 });
    expect(listening).toEqual([]);
  });

  it("answers a written file with a zero duration when the stop fails, and passes the failure on without one", async () => {
    const kept = fakePlugin({ stopFails: true, exists: ["Recordings/Video/Screen.mp4"] });
    await kept.source.start({ dir: "Recordings/Video", baseName: "Screen", live: true });
    expect((kept.calls.at(-1)![1] as { args: Record<string, unknown> }).args["live"]).toBe(true);
    expect(await kept.source.stop()).toEqual({ path: "Recordings/Video/Screen.mp4", durationMs: 0 });
    const lost = fakePlugin({ stopFails: true });
    await lost.source.start({ dir: "Recordings/Video", baseName: "Screen" });
    await expect(lost.source.stop()).rejects.toThrow("Screen recording didn't respond.");
  });
});
