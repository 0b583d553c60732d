// The host's receiving end of a camera's own take, over a stand-in data channel: what a camera
// sends wrongly fails the transfer with its sentence and aborts the sink; a good file is finished.
import { describe, expect, it } from "vitest";
import { ConnectionLog } from "./connection-log";
import { TakeReceiver, takeTexts, type Transfer } from "./take-receiver";

class Channel extends EventTarget {
  readyState: RTCDataChannelState = "open";
  binaryType = "blob";
  sent: unknown[] = [];
  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }
  close(): void {
    this.readyState = "closed";
    this.dispatchEvent(new Event("close"));
  }
  text(message: Record<string, unknown>): void {
    this.dispatchEvent(new MessageEvent("message", { data: JSON.stringify(message) }));
  }
  bytes(length: number): void {
    this.dispatchEvent(new MessageEvent("message", { data: new Uint8Array(length).fill(7).buffer }));
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function setUp() {
  const sink = { written: 0, state: "open" as "open" | "finished" | "aborted" };
  const failed: Transfer[] = [];
  const done: Transfer[] = [];
  const receiver = new TakeReceiver({
    open: async () => ({
      write: async (bytes) => void (sink.written += bytes.length),
      finish: async () => ((sink.state = "finished"), "Recordings/Talk.mp4"),
      abort: async () => void (sink.state = "aborted"),
    }),
    log: new ConnectionLog(),
    onChange: () => {},
    onDone: (t) => done.push(t),
    onFailed: (t) => failed.push(t),
  });
  const channel = new Channel();
  receiver.setChannel("cam", channel as unknown as RTCDataChannel);
  receiver.expect("take1", "cam", "Recordings/Talk.webm");
  return { receiver, channel, sink, failed, done };
}

describe("a camera's take arriving", () => {
  it("asks for it, writes the bytes, finishes the sink and says it got it", async () => {
    const { channel, sink, done } = setUp();
    expect(channel.sent).toEqual([{ t: "want", take: "take1", from: 0 }]);
    channel.text({ t: "file", take: "take1", size: 10, type: "video/mp4", from: 0 });
    channel.bytes(6);
    channel.bytes(4);
    channel.text({ t: "done", take: "take1" });
    await tick();
    await tick();
    expect(sink).toEqual({ written: 10, state: "finished" });
    expect(done.map((t) => [t.state, t.result])).toEqual([["done", "Recordings/Talk.mp4"]]);
    expect(channel.sent.at(-1)).toEqual({ t: "got", take: "take1" });
  });

  it.each([
    ["a file that starts elsewhere than the bytes got", [{ t: "file", take: "take1", size: 10, type: "video/mp4", from: 3 }], [], takeTexts.changed],
    ["more bytes than the size", [{ t: "file", take: "take1", size: 10, type: "video/mp4", from: 0 }], [11], takeTexts.tooMuch],
    ["done before all bytes", [{ t: "file", take: "take1", size: 10, type: "video/mp4", from: 0 }, { t: "done", take: "take1" }], [4], takeTexts.partial],
    ["no such recording", [{ t: "none", take: "take1" }], [], takeTexts.none],
  ])("fails on %s", async (_, texts, bytes, why) => {
    const { channel, sink, failed } = setUp();
    const [first, ...rest] = texts as Record<string, unknown>[];
    channel.text(first!);
    for (const length of bytes) channel.bytes(length);
    for (const message of rest) channel.text(message);
    await tick();
    await tick();
    expect(failed.map((t) => t.why)).toEqual([why]);
    if (first!["t"] === "file" && first!["from"] === 0) expect(sink.state).toBe("aborted");
  });

  it("after a channel drop, asks the new channel for the rest; another take's messages are ignored", async () => {
    const { receiver, channel, sink } = setUp();
    channel.text({ t: "file", take: "take1", size: 10, type: "video/mp4", from: 0 });
    channel.bytes(6);
    channel.text({ t: "done", take: "other" });
    channel.close();
    const again = new Channel();
    receiver.setChannel("cam", again as unknown as RTCDataChannel);
    expect(again.sent).toEqual([{ t: "want", take: "take1", from: 6 }]);
    again.text({ t: "file", take: "take1", size: 10, type: "video/mp4", from: 6 });
    again.bytes(4);
    again.text({ t: "done", take: "take1" });
    await tick();
    await tick();
    expect(sink).toEqual({ written: 10, state: "finished" });
  });
});
