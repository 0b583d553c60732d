// One chunk of a camera's picture sent through the cloud: 70, version 1, the id's length, the id,
// the feed number and the sequence number (big-endian), then the bytes.

export const framePayloadLimit = 61_440;

export interface FrameHead {
  id: string;
  n: number;
  seq: number;
}

export function encodeFeedFrame(head: FrameHead, bytes: Uint8Array): Uint8Array {
  const id = new TextEncoder().encode(head.id);
  if (id.length < 1 || id.length > 64) throw new Error("A frame's id must be 1 to 64 bytes.");
  if (bytes.length > framePayloadLimit) throw new Error("A frame carries at most 60 KiB.");
  const frame = new Uint8Array(3 + id.length + 8 + bytes.length);
  const view = new DataView(frame.buffer);
  frame[0] = 70;
  frame[1] = 1;
  frame[2] = id.length;
  frame.set(id, 3);
  view.setUint32(3 + id.length, head.n >>> 0);
  view.setUint32(7 + id.length, head.seq >>> 0);
  frame.set(bytes, 11 + id.length);
  return frame;
}

export function decodeFeedFrame(frame: Uint8Array): (FrameHead & { bytes: Uint8Array }) | null {
  if (frame.length < 11 || frame[0] !== 70 || frame[1] !== 1) return null;
  const length = frame[2]!;
  if (length < 1 || length > 64 || frame.length < 11 + length) return null;
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  return {
    id: new TextDecoder().decode(frame.subarray(3, 3 + length)),
    n: view.getUint32(3 + length),
    seq: view.getUint32(7 + length),
    bytes: frame.subarray(11 + length),
  };
}
