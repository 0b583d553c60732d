// Runs in the audio rendering thread: hands every block of the input's samples,
// one array per channel, to the page, which encodes them.
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: unknown): void;

class SoundTap extends AudioWorkletProcessor {
  #open = true;
  constructor() {
    super();
    this.port.onmessage = () => {
      this.#open = false;
    };
  }
  process(inputs: Float32Array[][]): boolean {
    const channels = inputs[0];
    if (channels && channels.length > 0 && channels[0]!.length > 0) {
      const copies = channels.map((channel) => channel.slice());
      this.port.postMessage(copies, copies.map((copy) => copy.buffer));
    }
    return this.#open;
  }
}

registerProcessor("velmora-sound-tap", SoundTap);
