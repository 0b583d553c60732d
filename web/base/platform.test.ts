// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import * as platform from "./platform";
import type { FeatureName, PlatformKey } from "./platform";

// The checks read the IPC global, the target global and the user agent on every call.
function place(where: { inApp: boolean; target?: unknown; agent?: string; touch?: number }) {
  if (where.inApp) vi.stubGlobal("__VELMORA_IPC__", { label: "main" });
  if ("target" in where) vi.stubGlobal("__VELMORA_TARGET__", where.target);
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(where.agent ?? "Mozilla/5.0 (X11; Linux x86_64)");
  vi.spyOn(navigator, "maxTouchPoints", "get").mockReturnValue(where.touch ?? 0);
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";

describe("where the page runs", () => {
  it.each([
    ["the Linux app", { inApp: true, target: "linux" }, "linux"],
    ["the macOS app", { inApp: true, target: "macos" }, "macos"],
    ["an app with no target global and an unknown agent", { inApp: true, agent: "Something/1.0" }, "linux"],
    ["an app with a bad target global", { inApp: true, target: "amiga", agent: "Windows NT 10.0" }, "windows"],
    ["an app on an iPad that says Mac", { inApp: true, agent: mac, touch: 5 }, "ios"],
    ["an app on a Mac", { inApp: true, agent: mac }, "macos"],
    ["an app on Android", { inApp: true, agent: "Linux; Android 14" }, "android"],
    ["a desktop browser", { inApp: false }, "web"],
    ["a browser on an iPad that says Mac", { inApp: false, agent: mac.replace("Intel ", "Macintosh; Intel "), touch: 5 }, "phoneWeb"],
    ["a phone's browser", { inApp: false, agent: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)" }, "phoneWeb"],
  ])("%s", (_case, where, key) => {
    place(where);
    expect(platform.platformKey()).toBe(key);
  });

  it("in the Linux app the desktop checks hold except hiding windows and sharing files", () => {
    place({ inApp: true, target: "linux" });
    const checks = {
      isDesktopApp: platform.isDesktopApp(),
      isLinuxApp: platform.isLinuxApp(),
      canOpenPrompterWindow: platform.canOpenPrompterWindow(),
      canHideWindows: platform.canHideWindows(),
      canShareFiles: platform.canShareFiles(),
      canPostHere: platform.canPostHere(),
      sendsRawBytes: platform.sendsRawBytes(),
      canRecordScreenHere: platform.canRecordScreenHere(),
      canRenderHere: platform.canRenderHere(),
    };
    expect(checks).toEqual({
      isDesktopApp: true,
      isLinuxApp: true,
      canOpenPrompterWindow: true,
      canHideWindows: false,
      canShareFiles: false,
      canPostHere: true,
      sendsRawBytes: true,
      canRecordScreenHere: true,
      canRenderHere: true,
    });
    expect(platform.featureNames.filter((name) => !platform.featureAvailable(name))).toEqual(["hidePrompter", "shareMenu"]);
    expect(platform.featureNames.map((name) => platform.getAppKind(name)).every((kind) => kind === null)).toBe(true);
  });

  it("in the macOS app every feature is available", () => {
    place({ inApp: true, target: "macos" });
    expect(platform.featureNames.filter((name) => !platform.featureAvailable(name))).toEqual([]);
  });
});

describe("feature sentences", () => {
  it.each<[string, FeatureName, PlatformKey, string]>([
    ["live", "live", "linux", "in the Velmora app for computers and phones, and in a recent Chrome, Edge, Firefox or Safari"],
    ["post from a browser", "post", "web", "in the Velmora app for Windows, Mac and Linux, and in a recent Chrome or Edge on a computer"],
    ["post from an app", "post", "macos", "on Windows, Mac and Linux, and in a recent Chrome or Edge on a computer"],
    ["screen", "screen", "linux", "in the Velmora app for computers and phones (macOS 15 or later on a Mac), and in a computer's browser"],
    ["hidePrompter from Linux", "hidePrompter", "linux", "on Windows and Mac"],
    ["screenLive from a browser", "screenLive", "web", "in the Velmora app on Windows, Mac, Linux and Android, and in a computer's browser"],
    ["shareMenu from Linux", "shareMenu", "linux", "on Windows, Mac, Android, iPhone and iPad, and in Chrome or Edge on Windows, Safari, or a phone's browser"],
    ["sound", "sound", "web", "in the Velmora app for computers and phones"],
  ])("whereItWorks: %s", (_case, feature, key, expected) => {
    expect(platform.whereItWorks(feature, key)).toBe(expected);
  });

  it.each<[string, () => string | null, string | null]>([
    [
      "notHereText for hidePrompter on Linux",
      () => platform.notHereText("hidePrompter", "linux"),
      "Hiding the prompter from screen sharing isn't available on Linux: Linux has no way to hide a window from screen sharing. It works on Windows and Mac.",
    ],
    [
      "notHereText with a reason and an instead",
      () => platform.notHereText("shareMenu", "linux", "the system has no share menu"),
      "The share menu isn't available on Linux: the system has no share menu. It works on Windows, Mac, Android, iPhone and iPad, and in Chrome or Edge on Windows, Safari, or a phone's browser. Use Show in folder… to find the file and send it from there.",
    ],
    [
      "notHereText in a phone's browser",
      () => platform.notHereText("prompterWindow", "phoneWeb"),
      "The prompter in its own window isn't available in a phone's browser: a phone's browser opens another tab, not a window. It works in the Velmora app for Windows, Mac and Linux, and in a computer's browser. Use the fullscreen button to fill the screen with the prompter.",
    ],
    ["notAvailableTitle where it works", () => platform.notAvailableTitle("live", "web"), "Going live isn't available in this browser"],
    ["notAvailableTitle in a browser", () => platform.notAvailableTitle("sound", "web"), "Changing the sound isn't available in a browser"],
    ["needsNote on a Mac", () => platform.needsNote("screen", "macos"), "Screen recording isn't available on this Mac: it needs macOS 15 or later."],
    ["needsNote elsewhere", () => platform.needsNote("screen", "linux"), null],
    ["screenLiveProblem in a browser", () => platform.screenLiveProblem(undefined, "web"), "Going live with the screen can't start on this browser: it can't stream the screen recording."],
    ["screenLiveProblem with a reason", () => platform.screenLiveProblem("the recorder stopped", "linux"), "Going live with the screen can't start on this computer: the recorder stopped."],
    ["worksElsewhere", () => platform.worksElsewhere("combine", "linux"), "Making one video of the screen and camera works in the Velmora app for computers and phones, and in a recent Chrome or Edge."],
    ["notHereShort for a desktop feature", () => platform.notHereShort("post", "phoneWeb"), "In the desktop app"],
    ["notHereShort for an app feature", () => platform.notHereShort("sound", "web"), "In the app"],
    ["notHereShort in an app", () => platform.notHereShort("hidePrompter", "linux"), "Not on Linux"],
  ])("%s", (_case, sentence, expected) => {
    expect(sentence()).toBe(expected);
  });

  it("lists what the desktop app adds to a desktop browser", () => {
    place({ inApp: false });
    vi.stubGlobal("VideoEncoder", undefined);
    expect(platform.appAdds()).toEqual([
      "Going live straight from your computer, for free",
      "Changing a recording's loudness, noise, voice, speed and pitch",
      "Cropping and turning a video, and adjusting its colors",
      "Lowering a video's quality to make the file smaller",
      "Finding the filler words a transcript leaves out",
      "Exporting your projects as videos",
    ]);
  });
});

describe("downloadUrl", () => {
  const answer = (body: unknown, ok = true) => vi.fn(async () => ({ ok, json: async () => body }) as Response);

  it.each<[string, Parameters<typeof platform.downloadUrl>[1], string]>([
    ["an entry for the platform", answer({ linux: "/get/velmora.deb" }), "https://velmora.example/get/velmora.deb"],
    ["an absolute entry", answer({ linux: "https://downloads.example/v.deb" }), "https://downloads.example/v.deb"],
    ["no entry", answer({ windows: "/get/v.exe" }), "https://velmora.example/download"],
    ["a non-web address", answer({ linux: "javascript:alert(1)" }), "https://velmora.example/download"],
    ["a failed answer", answer({}, false), "https://velmora.example/download"],
    ["a list that is not an object", answer(["/x"]), "https://velmora.example/download"],
    ["a failing lookup", vi.fn(async () => Promise.reject(new Error("offline"))), "https://velmora.example/download"],
  ])("gives the download page or the address for %s", async (_case, fetcher, expected) => {
    expect(await platform.downloadUrl("linux", fetcher)).toBe(expected);
  });

  it("gives up on a slow lookup after its time limit", async () => {
    vi.useFakeTimers();
    const slow = vi.fn(() => new Promise<Response>(() => {}));
    const result = platform.downloadUrl("linux", slow);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await result).toBe("https://velmora.example/download");
    vi.useRealTimers();
  });

  it("gives the download page without a platform", async () => {
    const fetcher = vi.fn();
    expect(await platform.downloadUrl(null, fetcher)).toBe("https://velmora.example/download");
    expect(fetcher).not.toHaveBeenCalled();
  });
});
