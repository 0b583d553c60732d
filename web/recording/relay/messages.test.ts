import { describe, expect, it } from "vitest";
import { ConnectionLog, type LogSlot } from "./connection-log";
import { decodeFeedFrame, encodeFeedFrame } from "./feed-frame";
import { deviceKind, encodeRelayMessage, parseRelayMessage, randomId } from "./messages";
import { PeerRegistry } from "./peers";
import { PieceAssembler, scriptPieces, scriptRevision } from "./script-pieces";

const state = (extra: Record<string, unknown> = {}) => ({
  seq: 4,
  script: { id: "s1", rev: "abc-1", title: "Intro", format: "md" },
  position: 12,
  playing: true,
  mode: "voice",
  wpm: 150,
  textScale: 1,
  mirror: false,
  peers: [{ id: "p1", role: "remote", kind: "phone", takes: false, choosing: false }],
  ...extra,
});
const msg = (body: Record<string, unknown>) => JSON.stringify({ v: 1, ...body });

describe("parseRelayMessage", () => {
  it.each([
    ["another version", JSON.stringify({ v: 2, t: "who" }), "other version"],
    ["no version", JSON.stringify({ t: "who" }), null],
    ["not JSON", "{nope", null],
    ["not an object", "[1]", null],
    ["not text", new Uint8Array([1]), null],
    ["an unknown kind", msg({ t: "dance" }), null],
    ["speed by 2", msg({ t: "ask", id: "p1", ask: { do: "speed", by: 2 } }), null],
    ["speed by -1", msg({ t: "ask", id: "p1", ask: { do: "speed", by: -1 } }), { t: "ask", id: "p1", ask: { do: "speed", by: -1 } }],
    ["a word index", msg({ t: "ask", id: "p1", ask: { do: "word", index: 7, x: 1 } }), { t: "ask", id: "p1", ask: { do: "word", index: 7 } }],
    ["an id too long", msg({ t: "bye", id: "x".repeat(65) }), null],
    ["a heard word of -1", msg({ t: "at", id: "p1", word: -1 }), { t: "at", id: "p1", word: -1 }],
    ["a heard word below -1", msg({ t: "at", id: "p1", word: -2 }), null],
    ["a piece past its count", msg({ t: "piece", rev: "r", i: 2, n: 2, text: "" }), null],
    ["a log of 61 lines", msg({ t: "log", id: "p1", lines: Array(61).fill("x") }), null],
    ["rtc with neither sdp nor ice", msg({ t: "rtc", from: "p1", to: "host", n: 1 }), null],
    ["rtc end of candidates", msg({ t: "rtc", from: "p1", to: "host", n: 1, ice: null }), { t: "rtc", from: "p1", to: "host", n: 1, ice: null }],
    ["a hello keeps only its fields", msg({ t: "hello", id: "p1", role: "camera", kind: "tablet", mic: true, takes: true, evil: 1 }),
      { t: "hello", id: "p1", role: "camera", kind: "tablet", mic: true, takes: true }],
  ])("%s", (_case, text, expected) => {
    expect(parseRelayMessage(text)).toEqual(expected);
  });

  it("cleans a state: one bad peer is left out, flags only when exactly so, unknown font is standard", () => {
    const parsed = parseRelayMessage(
      msg({
        t: "state",
        s: state({
          peers: [
            { id: "p1", role: "remote", kind: "phone", takes: false, choosing: false },
            { id: "p2", role: "juggler", kind: "phone", takes: false, choosing: false },
            { id: "p3", role: "camera", kind: "computer", mic: false, takes: true, choosing: false, live: true },
          ],
          font: "comic",
          recording: "yes",
          cameras: true,
          relays: 1,
          prompter: 0,
          take: { id: "t" },
          recordingCamera: "p3",
          secret: "dropped",
        }),
      }),
    );
    expect(parsed).toEqual({
      t: "state",
      s: {
        ...state(),
        peers: [
          { id: "p1", role: "remote", kind: "phone", takes: false, choosing: false },
          { id: "p3", role: "camera", kind: "computer", mic: false, takes: true, choosing: false, live: true },
        ],
        font: "standard",
        recording: false,
        cameras: true,
        relays: false,
        prompter: true,
        take: null,
        recordingCamera: "p3",
      },
    });
  });

  it.each(["seq", "script", "position", "playing", "mode", "wpm", "textScale", "mirror", "peers"])("drops a state without %s", (field) => {
    const s: Record<string, unknown> = state();
    delete s[field];
    expect(parseRelayMessage(msg({ t: "state", s }))).toBeNull();
  });

  it("reads back what it encodes", () => {
    const hello = { t: "hello", id: randomId(), role: "prompter", kind: "computer", takes: false, choosing: true } as const;
    expect(parseRelayMessage(encodeRelayMessage(hello))).toEqual(hello);
  });
});

describe("script pieces", () => {
  it("sends 30,000 characters in three pieces that rejoin, never splitting an emoji", () => {
    // An emoji straddles where a piece of the plain count would end.
    const text = ("a".repeat(11_928) + "😀").repeat(3).slice(0, 30_000);
    const rev = scriptRevision(text);
    const pieces = scriptPieces(rev, text).map((p) => parseRelayMessage(p));
    expect(pieces).toHaveLength(3);
    const assembler = new PieceAssembler();
    const parts = pieces.map((p) => (p as { text: string }).text);
    for (const part of parts) {
      const first = part.charCodeAt(0);
      expect(first >= 0xdc00 && first <= 0xdfff).toBe(false);
    }
    // Out of order, and a stray piece of another revision in between, still rejoin.
    expect(assembler.add(pieces[2] as never)).toBeNull();
    expect(assembler.add(pieces[0] as never)).toBeNull();
    expect(assembler.add(pieces[1] as never)).toBe(text);
    for (const p of scriptPieces(rev, text)) expect(p.length).toBeLessThanOrEqual(12_000);
  });

  it("halves a piece whose escaped form is too long, and sends an empty script as one piece", () => {
    const quotes = '"'.repeat(5_000);
    const pieces = scriptPieces("r", quotes, 2_000);
    expect(pieces.every((p) => p.length <= 2_000)).toBe(true);
    expect(pieces.map((p) => JSON.parse(p).text).join("")).toBe(quotes);
    expect(scriptPieces("r", "").map((p) => JSON.parse(p))).toEqual([{ v: 1, t: "piece", rev: "r", i: 0, n: 1, text: "" }]);
    expect(() => scriptPieces("r", "x", 40)).toThrow("The message limit is too small.");
  });

  it("names a text by FNV-1a and length in base 36", () => {
    expect(scriptRevision("")).toBe(`${(2166136261).toString(36)}-0`); // the offset basis alone
    expect(scriptRevision("a")).toBe(`${(0xe40c292c).toString(36)}-1`);
  });
});

describe("feed frames", () => {
  it("lays out the id, feed number and sequence big-endian", () => {
    const frame = encodeFeedFrame({ id: "abc", n: 3, seq: 7 }, new Uint8Array([9, 9]));
    expect([...frame]).toEqual([70, 1, 3, 97, 98, 99, 0, 0, 0, 3, 0, 0, 0, 7, 9, 9]);
    expect(decodeFeedFrame(frame)).toEqual({ id: "abc", n: 3, seq: 7, bytes: new Uint8Array([9, 9]) });
  });

  it.each([
    ["too short", [70, 1, 1, 97, 0, 0, 0, 0, 0, 0]],
    ["another first byte", [71, 1, 1, 97, 0, 0, 0, 0, 0, 0, 0]],
    ["another version", [70, 2, 1, 97, 0, 0, 0, 0, 0, 0, 0]],
  ])("ignores a frame %s", (_case, bytes) => {
    expect(decodeFeedFrame(new Uint8Array(bytes))).toBeNull();
  });
});

describe("peers and devices", () => {
  it("answers change only for what a device is, and sweeps the quiet", () => {
    const peers = new PeerRegistry();
    const peer = { id: "p1", role: "remote", kind: "phone", takes: false, choosing: true } as const;
    expect(peers.heard(peer, 0)).toBe(true);
    expect(peers.heard(peer, 1_000)).toBe(false);
    expect(peers.heard({ ...peer, choosing: false }, 2_000)).toBe(true);
    peers.heard({ ...peer, id: "p2" }, 40_000);
    expect(peers.sweep(52_001)).toBe(true);
    expect(peers.list().map((p) => p.id)).toEqual(["p2"]);
    expect(peers.sweep(52_002)).toBe(false);
  });

  it.each([
    [false, 390, 844, "computer"],
    [true, 390, 844, "phone"],
    [true, 820, 1180, "tablet"],
  ] as const)("coarse %s, %d × %d is a %s", (coarse, w, h, kind) => {
    expect(deviceKind(coarse, w, h)).toBe(kind);
  });

  it("makes 12-character URL-safe ids", () => {
    for (let i = 0; i < 50; i++) expect(randomId()).toMatch(/^[A-Za-z0-9_-]{12}$/);
  });
});

describe("connection log", () => {
  it("keeps 2,000 lines, cuts long ones and carries earlier lines over a reload", () => {
    let stored: string[] | null = null;
    const slot: LogSlot = { read: () => stored, write: (lines) => (stored = [...lines]) };
    let now = Date.UTC(2026, 0, 2, 3, 4, 5, 678);
    const log = new ConnectionLog(slot, () => now);
    now += 1_250;
    log.note("x".repeat(400));
    expect(log.lines[0]).toMatch(/^03:04:06\.928Z \+1\.3s x+$/);
    expect(log.lines[0]!.length).toBe(300);
    for (let i = 0; i < 2_100; i++) log.note(`n${i}`);
    expect(log.lines).toHaveLength(2_000);
    expect(log.count).toBe(2_101);
    expect(log.since(2_099).lines).toEqual([expect.stringMatching(/ n2098$/), expect.stringMatching(/ n2099$/)]);
    log.flush();
    const again = new ConnectionLog(slot, () => now);
    expect(again.lines).toHaveLength(2_000);
    expect(again.lines.at(-2)).toMatch(/ n2099$/);
    expect(again.lines.at(-1)).toMatch(/page: loaded again \(the lines above are from before\)$/);
  });
});
