// The feed's frames leave in the order the recorder made its chunks, whatever order the chunks'
// bytes are read in; a chunk that can't be read leaves a hole the host notices.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecorderKit } from "../../library/recorder/media-recorder";
import type { MediaRecorderLike } from "../../library/recorder/web-recorder";
import { ConnectionLog } from "./connection-log";
import { decodeFeedFrame } from "./feed-frame";
import { FeedSender } from "./feed-sender";

class Recorder extends EventTarget implements MediaRecorderLike {
  state: RecordingState = "inactive";
  mimeType = "video/webm;codecs=vp8";
  start(): void {
    this.state = "recording";
  }
  stop(): void {
    this.state = "inactive";
  }
}

/** A chunk whose bytes are read when the test says so (or fail to be). */
function chunk(fill: number) {
  let settle!: (value: ArrayBuffer) => void;
  let fail!: (error: Error) => void;
  const bytes = new Promise<ArrayBuffer>((resolve, reject) => ((settle = resolve), (fail = reject)));
  return {
    data: { size: 4, arrayBuffer: () => bytes },
    read: () => settle(new Uint8Array(4).fill(fill).buffer),
    fail: () => fail(new Error("unreadable")),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

async function started() {
  const recorder = new Recorder();
  const kit: RecorderKit = { kind: "webview", isTypeSupported: () => true, create: () => recorder };
  const frames: { seq: number; fill: number }[] = [];
  const sender = new FeedSender({
    id: "camera-1",
    send: () => true,
    sendBytes: (bytes) => {
      const frame = decodeFeedFrame(bytes)!;
      frames.push({ seq: frame.seq, fill: frame.bytes[0]! });
      return true;
    },
    queued: () => 0,
    kit: async () => kit,
    log: new ConnectionLog(),
  });
  sender.start({} as MediaStreamTrack, null);
  await flush();
  const emit = (data: unknown) => recorder.dispatchEvent(Object.assign(new Event("dataavailable"), { data }));
  return { sender, frames, emit };
}

describe("a feed through the cloud", () => {
  beforeEach(() => {
    if (typeof globalThis.MediaStream === "undefined") {
      vi.stubGlobal("MediaStream", class { constructor(readonly tracks: MediaStreamTrack[]) {} getAudioTracks() { return []; } });
    }
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    { name: "read in order", order: [0, 1, 2] },
    { name: "the last read first", order: [2, 1, 0] },
    { name: "the middle one read first", order: [1, 0, 2] },
  ])("sends chunks in recording order when they are $name", async ({ order }) => {
    const { frames, emit } = await started();
    const chunks = [chunk(10), chunk(11), chunk(12)];
    for (const c of chunks) emit(c.data);
    for (const i of order) {
      chunks[i]!.read();
      await flush();
    }
    expect(frames).toEqual([
      { seq: 0, fill: 10 },
      { seq: 1, fill: 11 },
      { seq: 2, fill: 12 },
    ]);
  });

  it("leaves a hole in the numbering for a chunk it can't read, so the host asks for a new feed", async () => {
    const { frames, emit } = await started();
    const chunks = [chunk(10), chunk(11), chunk(12)];
    for (const c of chunks) emit(c.data);
    chunks[2]!.read();
    chunks[1]!.fail();
    chunks[0]!.read();
    await flush();
    expect(frames).toEqual([
      { seq: 0, fill: 10 },
      { seq: 2, fill: 12 },
    ]);
  });
});
