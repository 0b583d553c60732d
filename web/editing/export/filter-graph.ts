// A filter graph under construction: its inputs, its chains and fresh labels.
import type { H264Candidate } from "../../base/ffmpeg/player";

export type LabelPrefix = "v" | "c" | "m" | "u" | "a" | "r" | "w" | "n" | "gpu" | "xv" | "xa" | "cv" | "ca" | "st" | "sb" | "sp" | "sm" | "sv";

/** The parts of one FFmpeg run, ready to be written and started. */
export interface Graph {
  /** Arguments before the inputs: the encoder's device set-up. */
  global: string[];
  inputs: string[][];
  filter: string;
  output: string[];
  warnings: string[];
  /** Text files the run reads from the work folder. */
  files: { name: string; text: string }[];
}

export class FilterGraph {
  readonly inputs: string[][] = [];
  readonly chains: string[] = [];
  readonly warnings: string[] = [];
  readonly files: { name: string; text: string }[] = [];
  #count = 0;
  #decoding = new Set<number>();

  constructor(readonly fps: number) {}

  /** A fresh label such as "v3". */
  label(prefix: LabelPrefix): string {
    return `${prefix}${this.#count++}`;
  }

  /** Adds an input (its arguments end with "-i" and the file); answers its index. */
  input(args: string[]): number {
    this.inputs.push(args);
    return this.inputs.length - 1;
  }

  /** An input whose video is decoded. */
  videoInput(args: string[]): number {
    const index = this.input(args);
    this.#decoding.add(index);
    return index;
  }

  /** A picture held for `us` microseconds: its stream label in brackets. */
  held(file: string, us: number): string {
    const frames = Math.max(1, Math.round((us / 1_000_000) * this.fps));
    const index = this.input(["-framerate", String(this.fps), "-i", file]);
    const out = this.label("st");
    this.chain([`${index}:v`], [`loop=loop=${frames - 1}:size=1`, `setpts=N/(${this.fps}*TB)`], out);
    return out;
  }

  /** Adds a chain: input labels, filters, output label. */
  chain(from: readonly string[], filters: readonly string[], to: string): string {
    const body = filters.length ? filters.join(",") : from.length > 1 ? "" : "null";
    this.chains.push(`${from.map((l) => `[${l}]`).join("")}${body}[${to}]`);
    return to;
  }

  /** The inputs' arguments, each decoded video input with two threads when two or more decode. */
  inputArgs(): string[][] {
    if (this.#decoding.size < 2) return this.inputs.map((a) => [...a]);
    return this.inputs.map((a, i) => (this.#decoding.has(i) ? ["-threads", "2", ...a] : [...a]));
  }

  result(global: string[], output: string[]): Graph {
    return { global, inputs: this.inputArgs(), filter: this.chains.join(";\n"), output, warnings: [...this.warnings], files: [...this.files] };
  }
}

export const encoderOf = (candidate: H264Candidate) => candidate;
