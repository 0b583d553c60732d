// Waveform bytes measured with the webview's audio decoder.
import { AudioSampleSink } from "mediabunny";
import { t } from "../../i18n/index";
import type { LibraryReader } from "../../library/backend";
import { FloatPeaks } from "../previews/preview-plan";
import { openInput } from "./reader-source";

/** The file's waveform bytes; empty when it has no sound. */
export async function peaksWithWebCodecs(reader: Pick<LibraryReader, "size" | "read"> | Blob): Promise<Uint8Array> {
  const input = openInput(reader);
  try {
    const track = await input.getPrimaryAudioTrack();
    if (!track) return new Uint8Array(0);
    if (!(await track.canDecode())) throw new Error(t("This browser can't decode this file's audio."));
    const builder = new FloatPeaks();
    let channel = new Float32Array(0);
    for await (const sample of new AudioSampleSink(track).samples()) {
      try {
        const frames = sample.numberOfFrames;
        if (channel.length < frames) channel = new Float32Array(frames);
        const block = channel.subarray(0, frames);
        for (let c = 0; c < sample.numberOfChannels; c++) {
          sample.copyTo(block, { planeIndex: c, format: "f32-planar", frameCount: frames });
          builder.add(block, sample.timestamp, sample.sampleRate);
        }
      } finally {
        sample.close();
      }
    }
    return builder.finish();
  } finally {
    input.dispose();
  }
}
