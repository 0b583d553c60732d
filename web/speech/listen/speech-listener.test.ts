// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { updateSettings } from "../../base/settings";
import { defaultSpeechLanguage } from "./languages";
import { SpeechListener } from "./speech-listener";
import type { Recognizer, RecognizerEvents } from "./types";

// A recogniser that records what the listener asks of it.
function fakeRecognizer(events: RecognizerEvents, log: string[]): Recognizer {
  let engine: string | null = null;
  return {
    checkAvailability: async () => ({ available: true, backend: engine ?? "apple" }),
    listEngines: async () => [{ id: "apple", name: "A" }, { id: "whisper", name: "W", defaultMicOnly: true }],
    setEngine: (id) => {
      engine = id;
      log.push(`engine ${id}`);
    },
    setLanguage: () => {},
    setHints: (hints) => log.push(`hints ${hints.phrases.join(",")}`),
    listInputDevices: async () => [{ id: "mic-2", name: "USB" }],
    setInputDevice: (id) => log.push(`device ${id}`),
    start: async () => {
      log.push("start");
      events.onStateChange?.("starting");
      events.onStateChange?.("listening");
    },
    stop: async () => {
      log.push("stop");
      events.onStateChange?.("idle");
    },
    dispose: () => {},
  };
}

describe("the speech listener", () => {
  it("listens on a chosen microphone only when it is listed, and restarts with a new engine", async () => {
    const log: string[] = [];
    localStorage.setItem("speech.inputDevice", "unplugged");
    const listener = new SpeechListener("en-GB", (events) => fakeRecognizer(events, log));
    await vi.waitFor(() => expect(listener.availability?.available).toBe(true));
    listener.setHints({ phrases: ["hello"] });
    await listener.listen();
    expect(log.slice(-3)).toEqual(["hints hello", "device null", "start"]);
    expect(listener.isActive).toBe(true);

    await listener.useInputDevice("mic-2");
    expect(localStorage.getItem("speech.inputDevice")).toBe("mic-2");
    expect(log.slice(-4)).toEqual(["stop", "hints hello", "device mic-2", "start"]);

    log.length = 0;
    updateSettings({ speechEngine: "whisper" });
    await vi.waitFor(() => expect(log.at(-1)).toBe("start"));
    expect(log).toEqual(["stop", "engine whisper", "hints hello", "device mic-2", "start"]);
    expect(listener.defaultMicOnly).toBe(true);
    listener.dispose();
  });

  it("keeps finals and the partial, and clears them", async () => {
    let events: RecognizerEvents = {};
    const listener = new SpeechListener("en-US", (e) => fakeRecognizer((events = e), []));
    events.onPartial?.("hello");
    events.onFinal?.("hello there");
    events.onPartial?.("and");
    events.onError?.(new Error("Microphone lost."));
    expect([listener.finals, listener.partial, listener.lastError]).toEqual([["hello there"], "and", "Microphone lost."]);
    listener.clear();
    expect([listener.finals, listener.partial]).toEqual([[], ""]);
    listener.dispose();
  });
});

describe("the default recognition language", () => {
  it.each([
    [["fr", "de-CH", "en"], "de-CH"],
    [["fr", "de"], "fr"],
    [["C"], "en-US"],
    [["POSIX", "nl"], "nl"],
    [[], "en-US"],
  ])("of %j is %s", (preferred, expected) => {
    expect(defaultSpeechLanguage(preferred)).toBe(expected);
  });
});
