// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecognizerState } from "./types";
import { WebSpeechRecognizer, type BrowserRecognition } from "./web-speech-recognizer";

// A scripted stand-in for the browser's recogniser: the test plays the browser's part.
class FakeRecognition implements BrowserRecognition {
  static made: FakeRecognition[] = [];
  lang = "";
  continuous = false;
  interimResults = false;
  maxAlternatives = 0;
  onstart: (() => void) | null = null;
  onend: (() => void) | null = null;
  onerror: ((event: { error: string; message?: string }) => void) | null = null;
  onresult: BrowserRecognition["onresult"] = null;
  starts = 0;
  stops = 0;
  failStart = false;
  constructor() {
    FakeRecognition.made.push(this);
  }
  start() {
    if (this.failStart) throw new Error("recognition has already started");
    this.starts++;
  }
  stop() {
    this.stops++;
  }
  abort() {}
  result(...results: [string, boolean][]) {
    const list = results.map(([text, isFinal]) => Object.assign([{ transcript: text }], { isFinal }));
    this.onresult?.({ resultIndex: 0, results: list as never });
  }
}

function setUp() {
  const states: RecognizerState[] = [];
  const errors: string[] = [];
  const heard: string[] = [];
  let clock = 0;
  const recognizer = new WebSpeechRecognizer(
    {
      onStateChange: (s) => states.push(s),
      onError: (e) => errors.push(e.message),
      onPartial: (text) => heard.push(`partial:${text}`),
      onFinal: (text) => heard.push(`final:${text}`),
    },
    {},
    () => clock,
  );
  return { recognizer, states, errors, heard, tick: (ms: number) => (clock += ms) };
}

beforeEach(() => {
  FakeRecognition.made = [];
  (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition = FakeRecognition;
});
afterEach(() => {
  delete (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition;
  vi.restoreAllMocks();
});

describe("the browser's speech recognition", () => {
  it("starts continuous with interim results, and starts again when the browser ends it while wanted", async () => {
    const { recognizer, states, heard } = setUp();
    await recognizer.start();
    const r = FakeRecognition.made[0]!;
    expect([r.continuous, r.interimResults, r.maxAlternatives, r.lang]).toEqual([true, true, 1, "en-US"]);
    r.onstart!();
    r.onerror!({ error: "no-speech" });
    r.onend!();
    expect(r.starts).toBe(2);
    r.result(["  hello there ", true], [" and", false], [" more ", false]);
    expect(heard).toEqual(["partial:and more", "final:hello there"]);
    await recognizer.stop();
    r.onend!();
    expect(r.starts).toBe(2);
    expect(states).toEqual(["starting", "listening", "stopping", "idle"]);
  });

  it("gives up when the browser keeps ending it with nothing heard, but not when results come between", async () => {
    const { recognizer, states, errors, tick } = setUp();
    await recognizer.start();
    const r = FakeRecognition.made[0]!;
    for (let i = 0; i < 4; i++) {
      r.onerror!({ error: "aborted" });
      r.onend!();
      tick(1000);
    }
    r.result(["hi", true]);
    for (let i = 0; i < 4; i++) {
      r.onend!();
      tick(3000);
    }
    expect(errors).toEqual([]);
    expect(r.starts).toBe(9);
    for (let i = 0; i < 2; i++) {
      r.onerror!({ error: "aborted" });
      r.onend!();
      tick(10);
    }
    expect(errors).toEqual(["Speech recognition stopped (aborted)."]);
    expect(states.at(-1)).toBe("error");
    expect(r.starts).toBe(10);
  });

  it("ends idle when starting again fails", async () => {
    const { recognizer, states } = setUp();
    await recognizer.start();
    const r = FakeRecognition.made[0]!;
    r.failStart = true;
    r.onend!();
    expect(states.at(-1)).toBe("idle");
  });

  it.each([
    ["not-allowed", true, "The browser blocked the microphone. Allow it for this site (in the address bar), then try again."],
    ["audio-capture", false, "No microphone was found. Plug one in or turn it on, then try again."],
    ["audio-capture", true, "This browser couldn't listen to the microphone. Another app may be using it, or the browser can't recognize speech. Choose On this device (Whisper) in Settings › Speech recognition, or try Chrome, Edge, Safari or the Velmora app."],
    ["network", true, "This browser's speech recognition service couldn't be reached. Check the internet connection, or try the Velmora app."],
    ["language-not-supported", true, "This browser can't recognize speech in the chosen language. Choose another language, or try the Velmora app."],
    ["bad-grammar", true, "Speech recognition stopped (bad-grammar)."],
    ["", true, "Speech recognition stopped (unknown error)."],
  ])("reports %s (microphone %s) in words and stops", async (code, microphone, text) => {
    const devices = microphone ? [{ kind: "audioinput", deviceId: "m", label: "", groupId: "" }] : [];
    Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { enumerateDevices: async () => devices } });
    const { recognizer, states, errors } = setUp();
    await recognizer.start();
    const r = FakeRecognition.made[0]!;
    r.onerror!({ error: code });
    await vi.waitFor(() => expect(errors).toEqual([text]));
    expect(states.at(-1)).toBe("error");
    r.onend!();
    expect(r.starts).toBe(1);
  });

  it("fails to start with the reason when the browser has no recognition", async () => {
    delete (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition;
    const { recognizer, states, errors } = setUp();
    expect(await recognizer.listEngines()).toEqual([]);
    await expect(recognizer.start()).rejects.toThrow(/^This browser can't recognize speech\. Choose On this device/);
    expect([states, errors.length]).toEqual([["error"], 1]);
  });
});
