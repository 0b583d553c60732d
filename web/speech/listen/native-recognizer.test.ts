// @vitest-environment happy-dom
import { beforeAll, describe, expect, it } from "vitest";
import { jsonAnswer, loadBootstrap, settle, stubIpc, type SentRequest } from "../../../framework/page/testing";
import { NativeRecognizer } from "./native-recognizer";
import type { RecognizerState } from "./types";

// The speech plugin's side is played by a stubbed ipc scheme; channel messages arrive through the
// page bootstrap's own delivery, as the program sends them.
let ipc: ReturnType<typeof loadBootstrap>;
beforeAll(() => {
  ipc = loadBootstrap("prompter");
});

function channelOf(request: SentRequest): number {
  return (request.args as { onEvent: { $channel: number } }).onEvent.$channel;
}

describe("the native recogniser", () => {
  it("hears only the newest session's channel, and turns model progress into a status", async () => {
    const sent = stubIpc(() => jsonAnswer(null));
    const log: string[] = [];
    const states: RecognizerState[] = [];
    const recognizer = new NativeRecognizer({
      onStateChange: (s) => states.push(s),
      onPartial: (text) => log.push(`partial ${text}`),
      onFinal: (text) => log.push(`final ${text}`),
      onStatus: (text) => log.push(`status ${text}`),
      onError: (e) => log.push(`error ${e.message}`),
    });
    recognizer.setLanguage("en-GB");
    recognizer.setEngine("apple");
    await recognizer.start();
    await recognizer.start();
    const starts = sent.filter((r) => r.cmd === "plugin:speech|start");
    expect(starts.map((r) => ({ ...(r.args as object), onEvent: undefined }))).toEqual([
      { language: "en-GB", engine: "apple", device: null },
      { language: "en-GB", engine: "apple", device: null },
    ]);
    const [old, current] = starts.map(channelOf);
    ipc.deliver([
      { t: "c", id: old, m: { type: "partial", text: "stale" } },
      { t: "c", id: current, m: { type: "state", state: "listening" } },
      { t: "c", id: current, m: { type: "modelProgress", downloadedBytes: 1, totalBytes: 3 } },
      { t: "c", id: current, m: { type: "modelProgress", downloadedBytes: 5, totalBytes: 0 } },
      { t: "c", id: current, m: { type: "modelProgress", downloadedBytes: 3, totalBytes: 3 } },
      { t: "c", id: old, m: { type: "final", text: "stale too" } },
      { t: "c", id: current, m: { type: "partial", text: "hello" } },
      { t: "c", id: current, m: { type: "final", text: "hello there" } },
      { t: "c", id: current, m: { type: "error", message: "The microphone went away." } },
    ]);
    expect(log).toEqual([
      "status null",
      "status Downloading speech model… 33%",
      "status Downloading speech model… 0%",
      "status Loading speech model…",
      "partial hello",
      "final hello there",
      "error The microphone went away.",
    ]);
    await recognizer.stop();
    ipc.deliver([{ t: "c", id: current, m: { type: "state", state: "idle" } }]);
    expect(states).toEqual(["starting", "starting", "listening", "stopping", "idle"]);
    const stops = sent.filter((r) => r.cmd === "plugin:speech|stop").length;
    await recognizer.stop();
    expect(sent.filter((r) => r.cmd === "plugin:speech|stop").length).toBe(stops);
  });

  it("reports a failed start as an error and fails the call; failed queries give empty answers", async () => {
    stubIpc((request) => (request.cmd === "plugin:speech|engines" ? jsonAnswer(null) : jsonAnswer("No microphone was found.", 400)));
    const log: string[] = [];
    const states: RecognizerState[] = [];
    const recognizer = new NativeRecognizer({ onStateChange: (s) => states.push(s), onError: (e) => log.push(e.message) });
    await expect(recognizer.start()).rejects.toThrow("No microphone was found.");
    expect([states, log]).toEqual([["starting", "error"], ["No microphone was found."]]);
    expect(await recognizer.listInputDevices()).toEqual([]);
    expect(await recognizer.checkAvailability("en-US")).toEqual({ available: false, backend: "none", reason: "No microphone was found." });
    await settle();
  });
});
