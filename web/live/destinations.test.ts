// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { canStreamHere, canStreamScreenHere, checkDestination, isEncrypted, newDestination, parseGuestAddresses, streamPresets, streamUrl } from "./destinations";

describe("destinations", () => {
  it.each([
    [{ preset: "youtube", server: "  ", key: "k" }, "Paste the server URL."],
    [{ preset: "custom", server: "rtmp://", key: "" }, "The server URL should start with rtmp:// or rtmps://."],
    [{ preset: "custom", server: "rtmp:///x", key: "" }, "The server URL should start with rtmp:// or rtmps://."],
    [{ preset: "custom", server: "http://a/live", key: "" }, "The server URL should start with rtmp:// or rtmps://."],
    [{ preset: "custom", server: "rtmp://a/li ve", key: "" }, "The server URL has a space in it."],
    [{ preset: "custom", server: "rtmp://a.example/live/key-inside", key: "" }, null],
    [{ preset: "twitch", server: "rtmp://a.example/live/key-inside", key: " " }, "Paste the stream key."],
    [{ preset: "youtube", server: "RTMPS://a.example/live2", key: "ab cd" }, "The stream key has a space in it."],
    [{ preset: "youtube", server: " rtmps://a.example/live2 ", key: " abcd " }, null],
  ] as const)("%o → %s", (destination, sentence) => {
    expect(checkDestination(destination)).toBe(sentence);
  });

  it("makes fresh destinations with the preset's server and an id of its own", () => {
    const a = newDestination("youtube");
    const b = newDestination("youtube");
    expect(a.id).toMatch(/^youtube-[0-9a-z]+$/);
    expect(a.id).not.toBe(b.id);
    expect(a).toMatchObject({ preset: "youtube", name: "", key: "", checked: [], server: streamPresets[0]!.server });
    expect(newDestination("instagram").server).toBe("");
    expect(streamPresets.map((p) => p.id)).toEqual(["youtube", "facebook", "twitch", "instagram", "tiktok", "vimeo", "boxcast", "custom"]);
    // Every prefilled server passes the check once a key is in.
    for (const p of streamPresets) if (p.server) expect(checkDestination({ preset: p.id, server: p.server, key: "k" })).toBeNull();
    expect(streamUrl({ server: "rtmps://live.twitch.tv/app/", key: "x" })).toBe("rtmps://live.twitch.tv/app/x");
  });

  it("tells encrypted servers and reads guest addresses", () => {
    expect([" RTMPS://a", "rtmp://a", "rtmpsx"].map(isEncrypted)).toEqual([true, false, false]);
    expect(parseGuestAddresses(" Ann@Example.org; bob@example.org,\nann@example.org ,, ")).toEqual(["ann@example.org", "bob@example.org"]);
  });
});

describe("where streaming works", () => {
  afterEach(() => {
    delete (window as any).__VELMORA_IPC__;
    delete (window as any).__VELMORA_TARGET__;
    vi.unstubAllGlobals();
  });

  it.each([
    { app: "linux", recorder: false, display: false, stream: true, screen: true },
    { app: "android", recorder: false, display: false, stream: true, screen: true },
    { app: "ios", recorder: true, display: true, stream: true, screen: false },
    { app: null, recorder: true, display: true, stream: true, screen: true },
    { app: null, recorder: true, display: false, stream: true, screen: false },
    { app: null, recorder: false, display: true, stream: false, screen: false },
  ])("$app, recorder $recorder, screen capture $display", ({ app, recorder, display, stream, screen }) => {
    if (app) {
      (window as any).__VELMORA_IPC__ = { label: "main", invoke: async () => null };
      (window as any).__VELMORA_TARGET__ = app;
    }
    vi.stubGlobal("MediaRecorder", recorder ? class {} : undefined);
    vi.stubGlobal("navigator", { ...navigator, mediaDevices: display ? { getDisplayMedia: () => {} } : {} });
    expect([canStreamHere(), canStreamScreenHere()]).toEqual([stream, screen]);
  });
});
