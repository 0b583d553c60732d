import { describe, expect, it } from "vitest";
import { soundTransform } from "./media-types";

describe("soundTransform", () => {
  it.each([
    ["opus at 48 kHz stereo goes in as it is", "opus", { sampleRate: 48000, channelCount: 2 }, undefined],
    ["opus at 44.1 kHz stereo is resampled", "opus", { sampleRate: 44100, channelCount: 2 }, { sampleRate: 48000 }],
    ["opus at an unknown rate is resampled", "opus", {}, { sampleRate: 48000 }],
    ["opus at a rate reported as 0 is resampled", "opus", { sampleRate: 0, channelCount: 2 }, { sampleRate: 48000 }],
    ["opus at 16 kHz mono is taken", "opus", { sampleRate: 16000, channelCount: 1 }, undefined],
    ["opus at 96 kHz with six channels is resampled and folded", "opus", { sampleRate: 96000, channelCount: 6 }, { sampleRate: 48000, numberOfChannels: 2 }],
    ["aac takes 44.1 kHz", "aac", { sampleRate: 44100, channelCount: 2 }, undefined],
    ["aac at 192 kHz is resampled", "aac", { sampleRate: 192000, channelCount: 1 }, { sampleRate: 48000 }],
    ["vorbis takes any rate, not any channel count", "vorbis", { sampleRate: 44100, channelCount: 4 }, { numberOfChannels: 2 }],
  ] as const)("%s", (_, codec, sound, expected) => {
    expect(soundTransform(codec, sound)).toEqual(expected);
  });
});
