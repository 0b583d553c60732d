// Chapters in a WebM file. The muxer writes the file's head before the length
// of the video is known, so it first stores a tag with a zero-filled value as
// large as the chapters will need; once the head is written, that Tags element
// is replaced in place by the title tag, the chapters and a Void filler.
import type { ChapterMark } from "./mp4-chapters";

export const PLACEHOLDER_TAG = "VELMORA_CHAPTERS";

const ID = {
  segment: [0x18, 0x53, 0x80, 0x67],
  tags: [0x12, 0x54, 0xc3, 0x67],
  tag: [0x73, 0x73],
  targets: [0x63, 0xc0],
  targetTypeValue: [0x68, 0xca],
  simpleTag: [0x67, 0xc8],
  tagName: [0x45, 0xa3],
  tagString: [0x44, 0x87],
  chapters: [0x10, 0x43, 0xa7, 0x70],
  editionEntry: [0x45, 0xb9],
  editionUid: [0x45, 0xbc],
  chapterAtom: [0xb6],
  chapterUid: [0x73, 0xc4],
  chapterTimeStart: [0x91],
  chapterTimeEnd: [0x92],
  chapterDisplay: [0x80],
  chapString: [0x85],
  chapLanguage: [0x43, 0x7c],
  void: [0xec],
} as const;

const encoder = new TextEncoder();

/** An element with an 8-byte size field (or `sizeBytes` long). */
function element(id: readonly number[], body: Uint8Array, sizeBytes = 8): Uint8Array {
  const out = new Uint8Array(id.length + sizeBytes + body.length);
  out.set(id, 0);
  let size = body.length;
  for (let i = sizeBytes - 1; i >= 1; i--) {
    out[id.length + i] = size & 0xff;
    size = Math.floor(size / 256);
  }
  out[id.length] = (1 << (8 - sizeBytes)) | size;
  out.set(body, id.length + sizeBytes);
  return out;
}

const concat = (parts: readonly Uint8Array[]): Uint8Array => {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
};

const number = (id: readonly number[], value: number) => {
  const body = new Uint8Array(8);
  new DataView(body.buffer).setBigUint64(0, BigInt(Math.max(0, Math.round(value))));
  return element(id, body);
};
const text = (id: readonly number[], value: string) => element(id, encoder.encode(value));

export interface WebmChapters {
  title: string;
  marks: readonly ChapterMark[];
  /** Microseconds. */
  duration: number;
}

function tagsBody(title: string): Uint8Array {
  return concat([element(ID.tag, concat([element(ID.targets, number(ID.targetTypeValue, 50)), element(ID.simpleTag, concat([text(ID.tagName, "TITLE"), text(ID.tagString, title)]))]))]);
}

function chaptersElement({ marks, duration }: WebmChapters): Uint8Array {
  const atoms = marks.map((mark, i) => {
    const end = Math.max(mark.at, marks[i + 1]?.at ?? duration);
    return element(
      ID.chapterAtom,
      concat([
        number(ID.chapterUid, i + 1),
        number(ID.chapterTimeStart, mark.at * 1000),
        number(ID.chapterTimeEnd, end * 1000),
        element(ID.chapterDisplay, concat([text(ID.chapString, mark.title), text(ID.chapLanguage, "und")])),
      ]),
    );
  });
  return element(ID.chapters, element(ID.editionEntry, concat([number(ID.editionUid, 1), ...atoms])));
}

/** The zero-filled value the placeholder tag holds: as long as the title tag, the chapters and 16 bytes. */
export function chapterReservation(chapters: WebmChapters): Uint8Array {
  return new Uint8Array(element(ID.tags, tagsBody(chapters.title)).length + chaptersElement(chapters).length + 16);
}

const same = (bytes: Uint8Array, at: number, id: readonly number[]) => id.every((b, i) => bytes[at + i] === b);

/** An EBML variable-length number at `at`: its value and its length in bytes. */
function vint(bytes: Uint8Array, at: number): { value: number; length: number } {
  const first = bytes[at]!;
  let length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) length++;
  let value = first & (0xff >> length);
  for (let i = 1; i < length; i++) value = value * 256 + bytes[at + i]!;
  return { value, length };
}

/** Skips an element ID at `at` and answers where its size starts. */
const afterId = (bytes: Uint8Array, at: number) => at + vint(bytes, at).length;

/**
 * The bytes that replace the placeholder Tags element in the written head of the file (which starts
 * with the Segment), and where they go; nothing when there is no placeholder or the chapters don't fit.
 */
export function chapterPatch(head: Uint8Array, chapters: WebmChapters): { offset: number; bytes: Uint8Array } | undefined {
  if (!same(head, 0, ID.segment)) return undefined;
  const segmentSize = afterId(head, 0);
  let at = segmentSize + vint(head, segmentSize).length;
  const name = encoder.encode(PLACEHOLDER_TAG);
  while (at < head.length) {
    const sizeAt = afterId(head, at);
    const size = vint(head, sizeAt);
    const end = sizeAt + size.length + size.value;
    if (same(head, at, ID.tags)) {
      if (end > head.length || !contains(head.subarray(at, end), name)) return undefined;
      const bytes = replacement(end - at, chapters);
      return bytes && { offset: at, bytes };
    }
    at = end;
  }
  return undefined;
}

function contains(haystack: Uint8Array, needle: Uint8Array): boolean {
  outer: for (let i = 0; i + needle.length <= haystack.length; i++) {
    for (let j = 0; j < needle.length; j++) if (haystack[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

/** Tags, Chapters and a Void filler in exactly `room` bytes. */
function replacement(room: number, chapters: WebmChapters): Uint8Array | undefined {
  const body = tagsBody(chapters.title);
  const list = chaptersElement(chapters);
  let tags = element(ID.tags, body);
  let left = room - tags.length - list.length;
  // A filler needs at least two bytes; one byte over is taken by a shorter size field.
  if (left === 1) {
    tags = element(ID.tags, body, 7);
    left = 2;
  }
  if (left < 0) return undefined;
  if (left === 0) return concat([tags, list]);
  const filler = left - 2 <= 126 ? element(ID.void, new Uint8Array(left - 2), 1) : element(ID.void, new Uint8Array(left - 9));
  return concat([tags, list, filler]);
}
