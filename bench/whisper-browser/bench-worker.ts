// Runs in a module worker, as the whisper worker does: decoding a file to 16 kHz mono, and the
// resampler against a bare loop of the same number of dot products.
import { decodeToWhisperRate } from "../../web/speech/whisper/decode-audio";
import { makeResampler } from "../../web/speech/whisper/resampler";

const TAPS = 97; // the 48 kHz kernel: 2 × 48 + 1

async function decode(url: string): Promise<Record<string, number>> {
  const file = await (await fetch(url)).blob();
  const started = performance.now();
  const samples = await decodeToWhisperRate(file, () => {});
  return { ms: performance.now() - started, samples: samples.length };
}

function resample(seconds: number): Record<string, number> {
  const rate = 48000;
  const block = rate / 10;
  const input = new Float32Array(rate * seconds);
  for (let i = 0; i < input.length; i++) input[i] = 0.3 * Math.sin(i * 0.05) + 0.1 * Math.sin(i * 0.31);
  let started = performance.now();
  const resampler = makeResampler(rate);
  let outputs = 0;
  for (let at = 0; at < input.length; at += block) outputs += resampler.push(input.subarray(at, at + block)).length;
  outputs += resampler.finish().length;
  const resamplerMs = performance.now() - started;

  // The same number of 97-tap dot products over Float32Arrays, nothing else.
  const kernel = new Float32Array(TAPS).map((_, i) => Math.sin(i) / (i + 1));
  const out = new Float32Array(outputs);
  started = performance.now();
  for (let n = 0; n < outputs; n++) {
    const at = Math.min(input.length - TAPS, n * 3);
    let sum = 0;
    for (let k = 0; k < TAPS; k++) sum += input[at + k]! * kernel[k]!;
    out[n] = sum;
  }
  const bareMs = performance.now() - started;
  return { resamplerMs, bareMs, outputs, check: out[outputs >> 1]! };
}

self.onmessage = async (event: MessageEvent<{ task: string; url?: string; seconds?: number }>) => {
  try {
    const { task } = event.data;
    self.postMessage(task === "decode" ? await decode(event.data.url!) : resample(event.data.seconds!));
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
