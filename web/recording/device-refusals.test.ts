// @vitest-environment happy-dom
// What a recorder offers when a device is refused, what it does with a device that opens after it
// left, and the browser's question before a page that records goes away.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { updateSettings } from "../base/settings";
import "./camera-recorder";
import "./screen-recorder";
import { askBeforeUnload } from "./stop-guard";

const refusal = (name: string) => Object.assign(new Error(`refused: ${name}`), { name });

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe("the camera recorder's error line", () => {
  beforeEach(() => {
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia: vi.fn(), enumerateDevices: async () => [], addEventListener: () => {} },
    });
  });
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    { name: "NotAllowedError", offered: true },
    { name: "SecurityError", offered: true },
    { name: "NotReadableError", offered: false },
    { name: "NotFoundError", offered: false },
  ])("offers the permission prompt for $name: $offered", async ({ name, offered }) => {
    vi.mocked(navigator.mediaDevices.getUserMedia).mockRejectedValue(refusal(name));
    const recorder = document.body.appendChild(document.createElement("velmora-camera-recorder"));
    await settle();
    await recorder.updateComplete;
    const error = recorder.shadowRoot!.querySelector('.error[role="alert"]');
    expect(error, "the error line").not.toBeNull();
    expect(error!.querySelector("velmora-permission-fix") !== null).toBe(offered);
  });
});

describe("a device that opens after its recorder left", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    updateSettings({ showCamera: false });
  });

  // Each device asked for arrives only when released, as a slow camera or microphone does.
  function slowDevices() {
    const opened: { kind: string; stop: ReturnType<typeof vi.fn> }[] = [];
    const waiting: (() => void)[] = [];
    const getUserMedia = vi.fn((constraints: MediaStreamConstraints) => {
      const kind = constraints.video ? "video" : "audio";
      const track = { kind, stop: vi.fn(), getSettings: () => ({ width: 1920, height: 1080, frameRate: 30 }), readyState: "live" };
      opened.push(track);
      const stream = { getTracks: () => [track], getVideoTracks: () => (kind === "video" ? [track] : []), getAudioTracks: () => (kind === "audio" ? [track] : []) };
      return new Promise((resolve) => waiting.push(() => resolve(stream)));
    });
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia, enumerateDevices: async () => [], addEventListener: () => {}, removeEventListener: () => {} },
    });
    const releaseAll = async () => {
      for (let round = 0; round < 5; round++) {
        for (const release of waiting.splice(0)) release();
        await settle();
      }
    };
    return { opened, releaseAll };
  }

  it.each([
    { recorder: "velmora-camera-recorder", attributes: {} },
    { recorder: "velmora-screen-recorder", attributes: { "include-camera": "" } },
  ])("$recorder stops it instead of leaving it running unseen", async ({ recorder, attributes }) => {
    updateSettings({ showCamera: true });
    const devices = slowDevices();
    const element = document.createElement(recorder);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    document.body.appendChild(element);
    await settle();
    element.remove();
    await devices.releaseAll();
    expect(devices.opened.map((d) => d.kind)).toContain("video");
    for (const device of devices.opened) expect(device.stop, `the ${device.kind} device`).toHaveBeenCalled();
  });
});

describe("leaving with the camera open", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    updateSettings({ showCamera: false });
  });

  // A track that stops under a video element still showing it can hang the web view's media
  // pipeline, so each stop records whether the recorder's preview still showed the camera then.
  it.each([
    { recorder: "velmora-camera-recorder", attributes: {} },
    { recorder: "velmora-screen-recorder", attributes: { "include-camera": "" } },
  ])("$recorder's preview lets go of the camera before its tracks stop", async ({ recorder, attributes }) => {
    updateSettings({ showCamera: true });
    const element = document.createElement(recorder);
    const shownAtStop: unknown[] = [];
    // The page's own MediaStream type, which a video element takes, with the fake track.
    const camera = Object.assign(Object.create(MediaStream.prototype) as MediaStream, {
      getTracks: () => [track],
      getVideoTracks: () => [track],
      getAudioTracks: () => [],
    });
    const track = {
      kind: "video",
      readyState: "live",
      getSettings: () => ({ width: 1920, height: 1080, frameRate: 30 }),
      stop: vi.fn(() => shownAtStop.push(element.shadowRoot?.querySelector<HTMLVideoElement>("video.camera")?.srcObject ?? null)),
    };
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: {
        getUserMedia: vi.fn(async (constraints: MediaStreamConstraints) => (constraints.video ? camera : { getTracks: () => [], getVideoTracks: () => [], getAudioTracks: () => [] })),
        enumerateDevices: async () => [],
        addEventListener: () => {},
        removeEventListener: () => {},
      },
    });
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    document.body.appendChild(element);
    await settle();
    await (element as HTMLElement & { updateComplete: Promise<unknown> }).updateComplete;
    expect(element.shadowRoot!.querySelector<HTMLVideoElement>("video.camera")?.srcObject, "the preview shows the camera").toBe(camera);
    element.remove();
    await settle();
    expect(track.stop).toHaveBeenCalled();
    expect(shownAtStop.every((shown) => shown !== camera), "the preview still showed the camera as a track stopped").toBe(true);
  });
});

describe("before the page unloads", () => {
  it.each([
    { recording: true, asked: true },
    { recording: false, asked: false },
  ])("asks only while recording ($recording)", ({ recording, asked }) => {
    const stop = askBeforeUnload(() => recording);
    const event = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(asked);
    stop();
    const after = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
  });
});
