// Runs on the audio thread: posts the microphone's sound to the page in 100 ms mono blocks, each
// sample the mean of the input's channels. Every block's buffer is handed over, not copied.

declare const sampleRate: number;
declare function registerProcessor(name: string, processor: new () => object): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}

class MicCapture extends AudioWorkletProcessor {
  #size = Math.round(sampleRate / 10);
  #block = new Float32Array(this.#size);
  #filled = 0;

  process(inputs: Float32Array[][]): boolean {
    const channels = inputs[0];
    if (!channels || channels.length === 0) return true;
    const frames = channels[0]!.length;
    const count = channels.length;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < count; c++) sum += channels[c]![i]!;
      this.#block[this.#filled++] = sum / count;
      if (this.#filled === this.#size) {
        this.port.postMessage(this.#block, [this.#block.buffer]);
        this.#block = new Float32Array(this.#size);
        this.#filled = 0;
      }
    }
    return true;
  }
}

registerProcessor("velmora-mic-capture", MicCapture);

// A module, so these declarations stay its own.
export {};
