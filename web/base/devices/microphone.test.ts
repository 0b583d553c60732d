// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { nameRequest } from "../../app/settings/recording-settings";
import { openMicrophone, openScreenMicrophone, resolveMicrophoneId } from "./microphone";
import { appSettings, updateSettings } from "../settings";

const device = (kind: MediaDeviceKind, deviceId: string, label: string) => ({ kind, deviceId, label, groupId: "" }) as MediaDeviceInfo;

afterEach(() => {
  delete (window as { __VELMORA_IPC__?: unknown }).__VELMORA_IPC__;
  delete (window as { __VELMORA_TARGET__?: unknown }).__VELMORA_TARGET__;
  vi.unstubAllGlobals();
});

function inTheApp(native: { id: string; name: string; kind?: string }[], webview: MediaDeviceInfo[], target = "linux") {
  (window as any).__VELMORA_TARGET__ = target;
  (window as any).__VELMORA_IPC__ = { label: "main", invoke: async (cmd: string) => (cmd === "plugin:speech|input_devices" ? native : null) };
  vi.stubGlobal("navigator", { ...navigator, mediaDevices: { enumerateDevices: async () => webview } });
}

describe("the webview microphone for the chosen one", () => {
  const native = [
    { id: "alsa_input.usb-Mic", name: "USB Mic Analog Stereo", kind: "usb" },
    { id: "alsa_input.pci", name: "Built-in Audio", kind: "builtin" },
  ];
  const webview = [device("audioinput", "w-default", "Default"), device("audioinput", "w-usb", "USB Mic Analog Stereo"), device("videoinput", "cam", "Built-in Audio")];

  it.each([
    ["a device the webview lists under the same name", "alsa_input.usb-Mic", "w-usb"],
    ["a device the webview doesn't list", "alsa_input.pci", ""],
    ["a device that is gone", "alsa_input.unplugged", ""],
    ["no choice", "", ""],
  ])("on the desktop: %s", async (_, chosen, expected) => {
    inTheApp(native, webview);
    expect(await resolveMicrophoneId(chosen)).toBe(expected);
  });

  it("on Android, by the kind's name", async () => {
    inTheApp([{ id: "7", name: "ignored", kind: "wired" }], [device("audioinput", "w-wired", "Wired headset")], "android");
    expect(await resolveMicrophoneId("7")).toBe("w-wired");
  });

  it("in a browser the stored id is the webview's own", async () => {
    expect(await resolveMicrophoneId("w-usb")).toBe("w-usb");
  });
});

describe("asking for device names", () => {
  it.each([
    ["a camera and a microphone", [device("videoinput", "", ""), device("audioinput", "", "")], { video: true, audio: true }],
    ["a microphone only", [device("audioinput", "", "")], { video: false, audio: true }],
    ["a camera only", [device("videoinput", "", "")], { video: true, audio: false }],
    ["nothing", [], null],
  ])("with %s", (_, devices, wanted) => {
    expect(nameRequest(devices)).toEqual(wanted);
  });
});

describe("opening the chosen microphone", () => {
  // A webview that, like WebKit's, names its devices only once one has been open in the page.
  function webviewNamingAfterFirstOpen(defaultId: string) {
    const opened: string[] = [];
    const stopped: string[] = [];
    let named = false;
    const listed = () => [
      device("audioinput", "w-default", named ? "Built-in Audio" : ""),
      ...(named ? [device("audioinput", "w-desk", "Desk Microphone")] : []),
    ];
    const getUserMedia = async (constraints: MediaStreamConstraints) => {
      const wanted = ((constraints.audio as MediaTrackConstraints).deviceId as { exact?: string } | undefined)?.exact ?? defaultId;
      named = true;
      opened.push(wanted);
      const track = { getSettings: () => ({ deviceId: wanted }), stop: () => stopped.push(wanted), label: wanted };
      return { getAudioTracks: () => [track], getTracks: () => [track] } as unknown as MediaStream;
    };
    return { opened, stopped, getUserMedia, listed };
  }

  const native = [
    { id: "desk", name: "Desk Microphone" },
    { id: "builtin", name: "Built-in Audio" },
  ];

  afterEach(() => updateSettings({ microphoneDevice: "" }));

  it.each([
    ["in the app, names hidden until the default opened: the chosen one is opened instead", "linux", "desk", "w-default", ["w-default", "w-desk"], ["w-default"]],
    ["in the app, the default opened is the chosen one already", "linux", "desk", "w-desk", ["w-desk"], []],
    ["in the app, no microphone chosen", "linux", "", "w-default", ["w-default"], []],
    ["in the app, a chosen device that is gone", "linux", "gone", "w-default", ["w-default"], []],
    ["in a browser, the stored id is the webview's own", null, "w-desk", "w-default", ["w-desk"], []],
  ] as const)("%s", async (_, target, chosen, defaultId, opened, stopped) => {
    if (target) inTheApp(native, [], target);
    updateSettings({ microphoneDevice: chosen });
    expect(appSettings.microphoneDevice).toBe(chosen);
    for (const open of [openMicrophone, openScreenMicrophone]) {
      const webview = webviewNamingAfterFirstOpen(defaultId);
      vi.stubGlobal("navigator", { ...navigator, mediaDevices: { enumerateDevices: async () => webview.listed() } });
      const stream = await open(undefined, webview.getUserMedia);
      expect([webview.opened, webview.stopped]).toEqual([opened, stopped]);
      expect(stream.getAudioTracks()[0]!.getSettings().deviceId).toBe(opened.at(-1));
    }
  });
});
