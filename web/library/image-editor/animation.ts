// Whether a picture file moves: an animated PNG, WebP or GIF can only be saved as a still.

const ascii = (bytes: Uint8Array, at: number, length: number) => String.fromCharCode(...bytes.subarray(at, at + length));

function pngAnimated(bytes: Uint8Array): boolean {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = ascii(bytes, at + 4, 4);
    if (type === "acTL") return true;
    if (type === "IDAT" || type === "IEND") return false;
    at += 12 + length;
  }
  return false;
}

const webpAnimated = (bytes: Uint8Array) =>
  ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP" && ascii(bytes, 12, 4) === "VP8X" && bytes.length > 20 && (bytes[20]! & 2) !== 0;

/** Counts a GIF's images, stopping at the second. */
function gifAnimated(bytes: Uint8Array): boolean {
  if (bytes.length < 13) return false;
  let at = 13;
  const flags = bytes[10]!;
  if (flags & 0x80) at += 3 * 2 ** ((flags & 7) + 1);
  const skipBlocks = () => {
    while (at < bytes.length && bytes[at]! !== 0) at += bytes[at]! + 1;
    at++;
  };
  let images = 0;
  while (at < bytes.length) {
    const kind = bytes[at]!;
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      at += 2;
      skipBlocks();
    } else if (kind === 0x2c) {
      if (++images > 1) return true;
      const local = bytes[at + 9]!;
      at += 10;
      if (local & 0x80) at += 3 * 2 ** ((local & 7) + 1);
      at++; // LZW minimum code size
      skipBlocks();
    } else break;
  }
  return false;
}

export function isAnimated(bytes: Uint8Array): boolean {
  if (bytes.length >= 8 && bytes[0] === 0x89 && ascii(bytes, 1, 3) === "PNG") return pngAnimated(bytes);
  if (ascii(bytes, 0, 4) === "RIFF") return webpAnimated(bytes);
  if (ascii(bytes, 0, 3) === "GIF") return gifAnimated(bytes);
  return false;
}
