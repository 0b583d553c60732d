// Sound for our recorder where the webview can't read a track's samples
// directly: an audio worklet taps the track and the page turns each block
// into an AudioSample on one continuous clock.
import { AudioSample, AudioSampleSource } from "mediabunny";
import workletUrl from "./sound-worklet.ts?worker&url";

export interface Pump {
  /** Starts feeding; `zeroMs` is the performance.now() of the recording's start. */
  start(zeroMs: number): Promise<void>;
  /** Stops feeding; what was handed to the source stays. */
  stop(): Promise<void>;
  /** Settles once the first sample has been handed to the source. */
  readonly flowing: Promise<void>;
}

/** A promise and its resolver, for a pump's `flowing`. */
export function firstSample(): { promise: Promise<void>; arrived: () => void } {
  let arrived = () => {};
  const promise = new Promise<void>((resolve) => (arrived = resolve));
  return { promise, arrived };
}

/** The rate the worklet's graph runs at: Opus takes 48 kHz, and the graph resamples whatever the device gives. */
export const WORKLET_RATE = 48000;

export function soundPump(track: MediaStreamTrack, source: AudioSampleSource, onError: (error: unknown) => void): Pump {
  let context: AudioContext | undefined;
  let node: AudioWorkletNode | undefined;
  let feeding: Promise<void> = Promise.resolve();
  let stopped = false;
  const first = firstSample();
  return {
    flowing: first.promise,
    async start(zeroMs) {
      context = new AudioContext({ sampleRate: WORKLET_RATE });
      await context.audioWorklet.addModule(workletUrl);
      if (stopped) return;
      const input = context.createMediaStreamSource(new MediaStream([track]));
      node = new AudioWorkletNode(context, "velmora-sound-tap", { numberOfOutputs: 1 });
      // The graph renders only what reaches its destination: the tap goes there through silence.
      const mute = context.createGain();
      mute.gain.value = 0;
      node.connect(mute).connect(context.destination);
      const rate = context.sampleRate;
      // The first block fixes where the sound starts; after it, samples count the time.
      let frames = -1;
      let startSec = 0;
      node.port.onmessage = (event: MessageEvent<Float32Array[]>) => {
        if (stopped) return;
        const channels = event.data;
        const length = channels[0]!.length;
        if (frames < 0) {
          startSec = Math.max(0, (performance.now() - zeroMs) / 1000 - length / rate);
          frames = 0;
          first.arrived();
        }
        const data = new Float32Array(length * channels.length);
        channels.forEach((channel, i) => data.set(channel, i * length));
        const sample = new AudioSample({
          data,
          format: "f32-planar",
          numberOfChannels: channels.length,
          sampleRate: rate,
          timestamp: startSec + frames / rate,
        });
        frames += length;
        feeding = feeding.then(() => source.add(sample)).then(
          () => sample.close(),
          (error: unknown) => {
            sample.close();
            if (!stopped) onError(error);
          },
        );
      };
      input.connect(node);
      await context.resume();
    },
    async stop() {
      stopped = true;
      node?.port.postMessage("stop");
      node?.disconnect();
      await feeding;
      await context?.close().catch(() => undefined);
    },
  };
}
