import { describe, expect, it } from "vitest";
import { opusPacketSeconds, RisingPacketTimes } from "./packet-times";

describe("RisingPacketTimes", () => {
  it.each([
    ["in order, left alone", [[0, 0.02], [0.02, 0.02], [0.04, 0.02]], [0, 0.02, 0.04]],
    ["a burst stamped alike follows on", [[0, 0.02], [0.02, 0.02], [0.02, 0.02], [0.02, 0.02], [0.1, 0.02]], [0, 0.02, 0.04, 0.06, 0.1]],
    ["an earlier stamp moves after the previous packet", [[1, 0.02], [0.5, 0.02], [1.05, 0.02]], [1, 1.02, 1.05]],
    ["a gap is kept", [[0, 0.02], [3, 0.02]], [0, 3]],
    ["float rounding is no reorder", [[0.1 + 0.2, 0.1], [0.4, 0.02]], [0.3, 0.4]],
    ["no duration still rises", [[0.5, 0], [0.5, 0]], [0.5, 0.500001]],
  ])("%s", (_, packets, expected) => {
    const times = new RisingPacketTimes();
    const got = packets.map(([t, d]) => times.next(t!, d!));
    got.forEach((value, i) => expect(value).toBeCloseTo(expected[i]!, 9));
  });
});

describe("opusPacketSeconds", () => {
  it.each([
    ["CELT 20 ms, one frame", [(31 << 3) | 0, 1], 0.02],
    ["CELT 2.5 ms, one frame", [(16 << 3) | 0], 0.0025],
    ["SILK 60 ms, one frame", [(3 << 3) | 0], 0.06],
    ["hybrid 10 ms, two equal frames", [(14 << 3) | 1], 0.02],
    ["CELT 20 ms, two frames of different sizes", [(31 << 3) | 2, 5], 0.04],
    ["CELT 20 ms, three frames by count byte", [(31 << 3) | 3, 3], 0.06],
  ])("%s", (_, bytes, seconds) => {
    expect(opusPacketSeconds(Uint8Array.from(bytes))).toBeCloseTo(seconds, 9);
  });

  it.each([
    ["empty", []],
    ["a count byte missing", [(31 << 3) | 3]],
    ["a count of zero", [(31 << 3) | 3, 0]],
  ])("is undefined for %s", (_, bytes) => {
    expect(opusPacketSeconds(Uint8Array.from(bytes))).toBeUndefined();
  });
});
