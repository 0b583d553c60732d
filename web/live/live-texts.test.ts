import { describe, expect, it } from "vitest";
import { presetOf, type StreamPreset } from "./destinations";
import type { DestinationStatus, LiveStatus } from "./live-session";
import {
  combinedCaptionNote,
  nextWholeHour,
  qualityLabel,
  relayLines,
  scheduleProblem,
  statusLines,
  uploadLine,
  waitWording,
  watchEmbedCode,
  type PanelBroadcast,
} from "./live-texts";

const yt = { id: "yt", name: "Sunday", preset: "youtube", server: "rtmps://a.rtmps.youtube.com/live2", key: "sekret-key" };
const own = { id: "own", name: "", preset: "custom", server: "rtmp://127.0.0.1:1935/live", key: "k1" };

function status(patch: Partial<LiveStatus>, dests: Array<Partial<DestinationStatus> & { id: string }> = []): LiveStatus {
  return {
    session: 1,
    state: "live",
    error: null,
    seconds: 0,
    speed: null,
    destinations: dests.map((d) => ({ state: "live", retries: 0, error: null, kbps: 0, behind: false, ...d })),
    ...patch,
  };
}

describe("status lines", () => {
  it.each([
    ["no status yet", null, ["Connecting to Sunday…", "Connecting to Another service…"]],
    ["live with a rate", status({}, [{ id: "yt", kbps: 3456 }, { id: "own" }]), ["Live on Sunday · 3.5 Mb/s", "Live on Another service"]],
    [
      "retrying twice is try 3, with the reason and the key masked",
      status({}, [{ id: "yt", state: "retrying", retries: 2, error: "rtmps://x/sekret-key: Connection refused" }, { id: "own", state: "retrying", retries: 0 }]),
      ["Reconnecting to Sunday (try 3): Sunday's server refused the connection. Check the server URL.", "Reconnecting to Another service (try 1)"],
    ],
    [
      "failed and ended",
      status({ state: "ended" }, [{ id: "yt", state: "failed" }, { id: "own", state: "ended" }]),
      ["Couldn't stream to Sunday.", "Ended on Another service."],
    ],
    [
      "an upload that fell behind",
      status({}, [{ id: "yt", behind: true }, { id: "own" }]),
      ["Live on Sunday", "Your upload couldn't keep up, so some video was skipped. Try 720p or fewer destinations.", "Live on Another service"],
    ],
  ])("%s", (_, s, expected) => {
    expect(statusLines(s, [yt, own]).map((l) => l.text)).toEqual(expected);
  });

  it.each([
    [0.85, 8, false],
    [0.85, 11, true],
    [0.95, 30, false],
    [null, 30, false],
  ])("speed %s after %s s warns: %s", (speed, seconds, warns) => {
    const lines = statusLines(status({ speed, seconds }, [{ id: "own" }]), [own]).map((l) => l.text);
    expect(lines.includes("This computer can't keep up with the stream. Try 720p.")).toBe(warns);
  });

  it("a failed session ends with its error's last line", () => {
    const lines = statusLines(status({ state: "failed", error: "first\nffmpeg exited with 1\n" }, []), []);
    expect(lines.map((l) => l.text)).toEqual(["The stream stopped: ffmpeg exited with 1"]);
  });
});

describe("the watch-link panel", () => {
  const panel = (cloud: Partial<PanelBroadcast["cloud"]>, upload: Partial<PanelBroadcast["upload"]>): PanelBroadcast => ({
    cloud: { kind: "live", state: "live", startAt: null, destinations: [], ...cloud },
    upload: { state: "sending", waiting: 0, behindSeconds: 0, ...upload },
  });

  it.each([
    [panel({ kind: "video", state: "waiting" }, { waiting: 7 }), "Uploading to Velmora · 7 pieces to go"],
    [panel({ kind: "video", state: "waiting" }, {}), "Uploading to Velmora…"],
    [panel({ kind: "video", state: "waiting" }, { state: "done" }), "Upload complete. You can close Velmora and turn off this computer."],
    [panel({}, { state: "retrying", behindSeconds: 12 }), "Can't reach Velmora. The stream is kept here and sent once the connection is back (12 s so far)."],
    [panel({}, { state: "retrying" }), "Can't reach Velmora. The stream is kept here and sent once the connection is back."],
    [panel({}, { state: "done" }), "Upload complete."],
    [panel({}, { state: "ended" }), "Velmora has ended the stream."],
    [panel({}, { behindSeconds: 4 }), "Sending to Velmora"],
    [panel({}, { behindSeconds: 6 }), "Sending to Velmora · 6 s still to upload"],
  ])("upload line %#", (b, expected) => {
    expect(uploadLine(b)).toBe(expected);
  });

  it.each([
    [30_000, "under a minute"],
    [119 * 60_000, "119 min"],
    [120 * 60_000, "2 hours"],
    [47 * 3_600_000 + 59 * 60_000, "47 hours"],
    [48 * 3_600_000, "2 days"],
  ])("a wait of %s ms reads %s", (ms, expected) => {
    expect(waitWording(ms)).toBe(expected);
  });

  it("destination lines follow the relay's states", () => {
    const now = Date.UTC(2026, 0, 5, 10, 0);
    const dests = [
      { name: "A", state: "live" },
      { name: "B", state: "retrying", error: "The connection to B dropped." },
      { name: "C", state: "failed" },
      { name: "D", state: "ended" },
    ];
    expect(relayLines(panel({ destinations: dests }, {}), now)).toEqual([
      "Live on A",
      "Reconnecting to B: The connection to B dropped.",
      "Couldn't stream to C.",
      "Ended on D.",
    ]);
    const waiting = relayLines(panel({ state: "waiting", startAt: now + 30 * 60_000, destinations: [{ name: "A" }] }, {}), now);
    expect(waiting[0]).toMatch(/^Starts on A at .+ \(in 30 min\)$/);
    expect(relayLines(panel({ state: "waiting", startAt: now - 1000, destinations: [{ name: "A" }] }, {}), now)).toEqual(["Starting on A…"]);
  });

  it("the embed code is one iframe on the watch address with ?embed, attributes in order", () => {
    expect(watchEmbedCode("https://velmora.example/w/Ab_c-12345678901234")).toBe(
      '<iframe src="https://velmora.example/w/Ab_c-12345678901234?embed" width="640" height="360" allow="fullscreen" style="border:0" title="Velmora"></iframe>',
    );
  });
});

describe("scheduling", () => {
  const now = Date.UTC(2026, 5, 1, 12, 0);
  const min = 60_000;
  it.each([
    [null, [], "Choose a day and time."],
    [Number.NaN, [], "Choose a day and time."],
    [now - min, [], "That time has passed."],
    [now + 4 * min, [], "Choose a time at least 5 minutes from now, so it can start uploading."],
    [now + 40 * 24 * 60 * min, [], "Choose a time in the next month."],
    [now + 60 * min, [{ name: "", preset: "youtube" }, { name: "My insta", preset: "instagram" }], "My insta: The stream key is new each time you go live, so a scheduled video can't go there."],
    [now + 60 * min, [{ name: "Channel", preset: "youtube" }], null],
    [now + 5 * min, [], null],
  ])("start %s with %j", (startAt, chosen, expected) => {
    expect(scheduleProblem(startAt, now, chosen)).toBe(expected);
  });

  it("starts at the beginning of the next hour", () => {
    const at = new Date(2026, 5, 1, 14, 37, 12).getTime();
    expect(nextWholeHour(at)).toBe(new Date(2026, 5, 1, 15, 0, 0).getTime());
  });

  it("labels qualities with their video rate", () => {
    expect(qualityLabel("720p")).toMatch(/^720p \(\d+(\.\d)? Mb\/s\)$/);
  });
});

describe("combined caption notes", () => {
  const p = (id: string) => presetOf(id) as StreamPreset;
  it.each([
    [["youtube"], "sent", "The video's captions go out with the stream as closed captions. Viewers on YouTube can turn the captions on."],
    [["youtube", "twitch", "instagram"], "sent", "The video's captions go out with the stream as closed captions. Twitch and Instagram may not show the captions."],
    [["youtube", "facebook"], "sent", "The video's captions go out with the stream as closed captions."],
    [
      ["youtube", "vimeo", "twitch"],
      "after",
      "Captions aren't sent with a live stream, unless they're drawn into the video. After the stream, save the captions from Publish › Captions file and add them to the replay on YouTube and Vimeo. Checklist and key has the steps. On Twitch, a captions file can't be added to the replay.",
    ],
    [["custom"], "after", "Captions aren't sent with a live stream, unless they're drawn into the video. Check whether the service lets you add a captions file to the replay."],
    [["twitch"], "after", "Captions aren't sent with a live stream, unless they're drawn into the video. On Twitch, a captions file can't be added to the replay."],
    [["youtube", "twitch"], "none", ""],
  ] as const)("%j %s", (ids, mode, expected) => {
    expect(combinedCaptionNote(ids.map(p), mode)).toBe(expected);
  });
});
