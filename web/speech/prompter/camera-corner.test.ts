// @vitest-environment happy-dom
// The corner's own camera is stopped on every path that leaves it unseen: removed while the camera
// opens, removed and mounted again before the first open answers, or the recorder's camera
// arriving meanwhile. The browser's camera is replaced by streams whose answers the test times.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cameraPreview } from "../../base/recorder-controls";
import { updateSettings } from "../../base/settings";
import "./camera-corner";

interface Opening {
  stream: MediaStream;
  stopped: () => boolean;
  answer: () => void;
  refuse: () => void;
}

let openings: Opening[];

function fakeStream(): { stream: MediaStream; stopped: () => boolean } {
  let stopped = false;
  const track = { stop: () => (stopped = true) };
  // A real stream object, so the video element takes it; its tracks are the test's.
  const stream = new MediaStream();
  Object.assign(stream, { getTracks: () => [track], getVideoTracks: () => [track] });
  return { stream, stopped: () => stopped };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  openings = [];
  cameraPreview.stream = null;
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: {
      getUserMedia: vi.fn(
        () =>
          new Promise<MediaStream>((resolve, reject) => {
            const made = fakeStream();
            const opening: Opening = {
              ...made,
              answer: () => resolve(made.stream),
              // A refused camera never runs.
              refuse: () => {
                made.stream.getTracks()[0]!.stop();
                reject(new Error("no such camera"));
              },
            };
            openings.push(opening);
          }),
      ),
    },
  });
});
afterEach(() => {
  document.body.innerHTML = "";
  cameraPreview.stream = null;
  updateSettings({ cameraDevice: "" });
});

const mount = () => document.body.appendChild(document.createElement("velmora-camera-corner"));

describe("the camera corner's own camera", () => {
  const cases: { name: string; run: () => Promise<void> }[] = [
    {
      name: "removed while the camera opens",
      run: async () => {
        const corner = mount();
        await settle();
        corner.remove();
        openings[0]!.answer();
      },
    },
    {
      name: "removed and mounted again before the first camera answers",
      run: async () => {
        const corner = mount();
        await settle();
        corner.remove();
        document.body.appendChild(corner);
        await settle();
        openings[0]!.answer();
        openings[1]!.answer();
        await settle();
        expect(openings.map((o) => o.stopped())).toEqual([true, false]);
        corner.remove();
      },
    },
    {
      name: "the recorder's camera arriving while its own opens",
      run: async () => {
        const corner = mount();
        await settle();
        cameraPreview.stream = fakeStream().stream;
        await settle();
        openings[0]!.answer();
        await settle();
        corner.remove();
      },
    },
    {
      name: "removed while it falls back from the chosen camera to any camera",
      run: async () => {
        updateSettings({ cameraDevice: "gone" });
        const corner = mount();
        await settle();
        openings[0]!.refuse();
        await settle();
        corner.remove();
        expect(openings.length).toBe(2);
        openings[1]!.answer();
      },
    },
  ];

  it.each(cases)("is stopped when $name", async ({ run }) => {
    await run();
    await settle();
    expect(openings.length).toBeGreaterThan(0);
    expect(openings.at(-1)!.stopped(), "the last camera opened").toBe(true);
    expect(openings.filter((o) => !o.stopped()).length).toBe(0);
  });
});
