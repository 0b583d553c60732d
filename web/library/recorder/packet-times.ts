// The webview's audio encoder can hand out packets with the same or an earlier timestamp when
// its input arrived in a burst (a busy page delivers many sound blocks at once), and with a
// duration that isn't the packet's. A muxer refuses such packets and players seek badly in the
// file, while the packets themselves are contiguous sound: each is moved to start no earlier than
// the previous one ended, by the length its own bytes declare.

/** An Opus packet's length in seconds from its table-of-contents byte; undefined when malformed. */
export function opusPacketSeconds(packet: Uint8Array): number | undefined {
  const toc = packet[0];
  if (toc === undefined) return undefined;
  const config = toc >> 3;
  const frameMs =
    config < 12 ? [10, 20, 40, 60][config % 4]! : config < 16 ? [10, 20][config % 2]! : [2.5, 5, 10, 20][config % 4]!;
  const code = toc & 3;
  let frames = code === 0 ? 1 : code < 3 ? 2 : (packet[1] ?? 0) & 0x3f;
  if (code === 3 && packet[1] === undefined) frames = 0;
  return frames === 0 ? undefined : (frames * frameMs) / 1000;
}

/** Keeps packet timestamps (seconds) rising: each starts at or after the end of the one before. */
export class RisingPacketTimes {
  #end = -Infinity;

  /** The timestamp to write for a packet the encoder stamped `timestamp`, lasting `duration`. */
  next(timestamp: number, duration: number): number {
    // A hair below the end is float rounding of whole microseconds, not an earlier packet.
    const start = timestamp < this.#end - 1e-9 ? this.#end : timestamp;
    this.#end = start + Math.max(duration, 1e-6);
    return start;
  }
}
