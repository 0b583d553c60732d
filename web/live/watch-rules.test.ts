// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { applyChatMessage, chatUrl, emptyChat } from "./watch-chat";
import { appendMessage, captionAt, chatPeer, clampPanelWidth, clockText, liveEdgeTarget, nextPollDelay, shouldJump, statusText, storageKeys, storedPanelWidth, type ChatMessage } from "./watch-rules";

beforeEach(() => localStorage.clear());

const message = (i: number): ChatMessage => ({ id: `m${i}`, peer: "p", name: "Ann", host: false, text: `t${i}`, at: i });

describe("watch page rules", () => {
  it("polls a waiting stream by its start time, a live one every 30 s", () => {
    const now = 1_000_000;
    const cases: Array<[string, Parameters<typeof nextPollDelay>[0], number]> = [
      ["starts in 3 s", { phase: "waiting", startAt: now + 3000 }, 3500],
      ["starts in an hour", { phase: "waiting", startAt: now + 3_600_000 }, 10_000],
      ["start time past", { phase: "waiting", startAt: now - 60_000 }, 500],
      ["no start time", { phase: "waiting", startAt: null }, 10_000],
      ["live", { phase: "live", startAt: now - 1000 }, 30_000],
      ["ended", { phase: "ended" }, 30_000],
    ];
    for (const [what, record, want] of cases) expect(nextPollDelay(record, now), what).toBe(want);
  });

  it("keeps a stored chat id of 8 to 64 characters and replaces any other", () => {
    localStorage.setItem(storageKeys.chatPeer, "abcdefg");
    const fresh = chatPeer();
    expect(fresh).toMatch(/^[A-Za-z0-9_-]{16}$/);
    expect(localStorage.getItem(storageKeys.chatPeer)).toBe(fresh);
    expect(chatPeer()).toBe(fresh);
    localStorage.setItem(storageKeys.chatPeer, "kept_id-1");
    expect(chatPeer()).toBe("kept_id-1");
  });

  it("reads a stored panel width below 256 as 320 and keeps drags between 256 and 720", () => {
    localStorage.setItem(storageKeys.panelWidth, "100");
    expect(storedPanelWidth()).toBe(320);
    localStorage.setItem(storageKeys.panelWidth, "400");
    expect(storedPanelWidth()).toBe(400);
    expect(clampPanelWidth(100, 1600)).toBe(256);
    expect(clampPanelWidth(2000, 1600)).toBe(720);
    expect(clampPanelWidth(700, 1000)).toBe(600); // 60 % of the window
  });

  it("keeps the last 200 of 250 messages", () => {
    let list: ChatMessage[] = [];
    for (let i = 0; i < 250; i++) list = appendMessage(list, message(i));
    expect(list).toHaveLength(200);
    expect(list[0]!.id).toBe("m50");
    expect(list[199]!.id).toBe("m249");
  });

  it("writes the status line and times", () => {
    expect(statusText({ allowed: true, phase: "live", delaySeconds: 120 }, 5)).toBe("Live, 2 minutes behind · 5 watching");
    expect(statusText({ allowed: true, phase: "live", delaySeconds: 0 }, null)).toBe("Live");
    expect(statusText({ allowed: true, phase: "live", delaySeconds: 0 }, 3)).toBe("Live · 3 watching");
    expect(statusText({ allowed: true, phase: "ended", replayKept: false }, null)).toBe("This stream has ended. The replay is here for a day.");
    expect(statusText({ allowed: true, phase: "ended", replayKept: true, startedAt: null }, null)).toBe("This stream has ended.");
    expect(clockText(65)).toBe("1:05");
    expect(clockText(3725)).toBe("1:02:05");
    expect(captionAt([{ start: 1, end: 3, text: "a" }, { start: 2, end: 4, text: "b" }], 2.5)).toBe("a\nb");
    expect(captionAt([{ start: 1, end: 3, text: "a" }], 3)).toBe("");
  });

  it("jumps a minute-old playhead to the live edge, not a near one", () => {
    const edge = liveEdgeTarget(null, { start: 0, end: 100 });
    expect(edge).toBe(94);
    expect(liveEdgeTarget(null, { start: 0, end: 4 })).toBe(0);
    expect(liveEdgeTarget(80, { start: 0, end: 100 })).toBe(80);
    expect(shouldJump(34, edge)).toBe(true);
    expect(shouldJump(90, edge)).toBe(false);
  });
});

describe("watch page chat", () => {
  it("follows the server's messages and ignores what it can't read", () => {
    let state = emptyChat();
    const steps = [
      '{"type":"settings","mode":"signed-in","slow":10}',
      '{"type":"you","peer":"g1","name":"Ann","host":false,"verified":true}',
      '{"type":"history","messages":[{"id":"a","peer":"g2","name":"Bo","host":false,"text":"hi","at":1}]}',
      '{"type":"refused","reason":"Slow mode"}',
      '{"type":"msg","id":"b","peer":"g1","name":"Ann","host":false,"text":"yo","at":2}',
      '{"type":"deleted","id":"a"}',
      '{"type":"count","n":7}',
      '{"type":"muted","peer":"g2"}',
      "not json",
      '{"type":"unknown"}',
    ];
    for (const step of steps) state = applyChatMessage(state, step);
    expect(state.settings).toEqual({ mode: "signed-in", slow: 10 });
    expect(state.you).toEqual({ peer: "g1", name: "Ann", host: false, verified: true });
    expect(state.messages.map((m) => m.id)).toEqual(["b"]);
    expect(state.messages[0]).not.toHaveProperty("type");
    expect(state.refused).toBeNull(); // a new message clears it
    expect(state.count).toBe(7);
    expect(state.muted).toEqual(["g2"]);
  });

  it("opens the socket with the page's scheme and passes on what it has", () => {
    const page = { protocol: "http:", host: "127.0.0.1:9" } as Location;
    expect(chatUrl({ token: "T", peer: "p1", name: null, host: null, pass: null }, page)).toBe("ws://127.0.0.1:9/v1/watch/T/chat?peer=p1");
    const secure = { protocol: "https:", host: "velmora.example" } as Location;
    expect(chatUrl({ token: "T", peer: "p1", name: "A B", host: "h", pass: "1.x" }, secure)).toBe("wss://velmora.example/v1/watch/T/chat?peer=p1&name=A+B&host=h&p=1.x");
  });
});
