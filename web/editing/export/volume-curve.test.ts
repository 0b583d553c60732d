/// <reference types="node" />
// A sound's volume points as the export plays them, through the real sidecar: a steady tone
// run through the volume expression must rise and fall as the curve the preview plays, also
// when the sound starts later or earlier than its item (audio alignment, a cut start).
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ffmpegDirect, scratchFolder } from "../../base/ffmpeg/testing/media";
import { volumeAt } from "../project/keyframes";
import type { Item } from "../project/model";
import { S } from "../project/testing/fixtures";
import { volumeExpression } from "./filters";
import { level } from "./testing/media";

const folder = scratchFolder();
const tone = join(folder.path, "tone.wav");
let steady = 0;

beforeAll(async () => {
  await ffmpegDirect(["-hide_banner", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:d=8:sample_rate=48000", "-c:a", "pcm_s16le", tone]);
  steady = await level(tone, 1, 2);
}, 60_000);
afterAll(() => folder.remove());

/** Down to 20 % at 2 s, up to 150 % at 6 s, from the item's start. */
const dipped: Item = { id: "s", kind: "sound", start: 0, duration: 8 * S, asset: "a", sourceIn: 0, volume: 1, volumeChanges: [{ at: 2 * S, volume: 0.2 }, { at: 6 * S, volume: 1.5 }] };

describe("volume points in the export", () => {
  it.each<[string, number]>([
    ["a sound that starts with its item", 0],
    ["a sound that starts 1 s into its item", S],
    ["a sound that starts 0.5 s before its item", -S / 2],
  ])("%s follows the curve", async (name, shift) => {
    const out = join(folder.path, `${name.replace(/\W+/g, "-")}.wav`);
    await ffmpegDirect(["-hide_banner", "-y", "-i", tone, "-af", `volume='${volumeExpression(dipped, shift)}':eval=frame`, "-c:a", "pcm_s16le", out]);
    for (const at of [0.3, 1.2, 1.9, 3.5, 5.5, 6.5]) {
      const wanted = steady + 20 * Math.log10(volumeAt(dipped, Math.max(0, at * S + shift)));
      expect(await level(out, at - 0.05, at + 0.05), `at ${at} s`).toBeCloseTo(wanted, 0);
    }
  }, 60_000);
});
