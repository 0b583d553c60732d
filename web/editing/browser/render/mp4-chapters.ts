// Chapters in an MP4 as a "chpl" box inside the movie's "udta" (made when
// missing), the list that players read for chapter marks: at most 255, each a
// start in 100-nanosecond units and a title of at most 255 bytes of UTF-8.

export interface ChapterMark {
  /** Microseconds from the start. */
  at: number;
  title: string;
}

const MAX_CHAPTERS = 255;
const encoder = new TextEncoder();

const readSize = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer, bytes.byteOffset + at, 4).getUint32(0);
const typeAt = (bytes: Uint8Array, at: number) => String.fromCharCode(...bytes.subarray(at + 4, at + 8));

/** The title's UTF-8 cut to 255 bytes without splitting a character. */
export function titleBytes(title: string): Uint8Array {
  const bytes = encoder.encode(title);
  if (bytes.length <= 255) return bytes;
  let end = 255;
  // Back up over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (bytes[end]! & 0xc0) === 0x80) end--;
  return bytes.subarray(0, end);
}

/** The "chpl" box for the first 255 marks. */
export function chplBox(marks: readonly ChapterMark[]): Uint8Array {
  const kept = marks.slice(0, MAX_CHAPTERS);
  const titles = kept.map((mark) => titleBytes(mark.title));
  const size = 8 + 4 + 4 + 1 + titles.reduce((sum, title) => sum + 9 + title.length, 0);
  const box = new Uint8Array(size);
  const view = new DataView(box.buffer);
  view.setUint32(0, size);
  box.set(encoder.encode("chpl"), 4);
  box[8] = 1; // version 1, flags 0, then 4 zero bytes
  box[16] = kept.length;
  let at = 17;
  kept.forEach((mark, i) => {
    view.setBigUint64(at, BigInt(Math.max(0, Math.round(mark.at * 10))));
    box[at + 8] = titles[i]!.length;
    box.set(titles[i]!, at + 9);
    at += 9 + titles[i]!.length;
  });
  return box;
}

/** The top-level boxes of a file: where each starts and its size. */
export function topBoxes(bytes: Uint8Array): { type: string; at: number; size: number }[] {
  const boxes: { type: string; at: number; size: number }[] = [];
  for (let at = 0; at + 8 <= bytes.length; ) {
    let size = readSize(bytes, at);
    if (size === 1) size = Number(new DataView(bytes.buffer, bytes.byteOffset + at + 8, 8).getBigUint64(0));
    else if (size === 0) size = bytes.length - at;
    if (size < 8) break;
    boxes.push({ type: typeAt(bytes, at), at, size });
    at += size;
  }
  return boxes;
}

/**
 * A complete "moov" box with the chapters appended: into its "udta" when it has one, else in a
 * new "udta" at its end. The sizes of the boxes that grew are corrected.
 */
export function moovWithChapters(moov: Uint8Array, marks: readonly ChapterMark[]): Uint8Array {
  if (typeAt(moov, 0) !== "moov" || readSize(moov, 0) !== moov.length) throw new Error("Not a complete movie box.");
  const chpl = chplBox(marks);
  const children = topBoxes(moov.subarray(8)).map((child) => ({ ...child, at: child.at + 8 }));
  const udta = children.find((child) => child.type === "udta");
  let grown: Uint8Array;
  if (udta) {
    grown = new Uint8Array(moov.length + chpl.length);
    const end = udta.at + udta.size;
    grown.set(moov.subarray(0, end), 0);
    grown.set(chpl, end);
    grown.set(moov.subarray(end), end + chpl.length);
    new DataView(grown.buffer).setUint32(udta.at, udta.size + chpl.length);
  } else {
    const box = new Uint8Array(8 + chpl.length);
    new DataView(box.buffer).setUint32(0, box.length);
    box.set(encoder.encode("udta"), 4);
    box.set(chpl, 8);
    grown = new Uint8Array(moov.length + box.length);
    grown.set(moov, 0);
    grown.set(box, moov.length);
  }
  new DataView(grown.buffer).setUint32(0, grown.length);
  return grown;
}
