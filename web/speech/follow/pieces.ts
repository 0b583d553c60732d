// Cutting a written or heard token into word pieces. Dashes split words;
// scripts written without spaces (Chinese, Japanese, Thai, Lao, Khmer,
// Burmese) go through the platform's word segmenter.

import { hanFold } from "./normalize";

const unspacedScript = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}]/u;
const hanScript = /\p{Script=Han}/u;
const kana = /[\p{Script=Hiragana}\p{Script=Katakana}]/u;

type Segment = { segment: string };
type WordSegmenter = { segment(text: string): Iterable<Segment> };

let segmenter: WordSegmenter | null | undefined;

function wordSegmenter(): WordSegmenter | null {
  if (segmenter === undefined) {
    const Segmenter = (Intl as { Segmenter?: new (locale?: string, options?: { granularity: "word" }) => WordSegmenter }).Segmenter;
    segmenter = Segmenter ? new Segmenter(undefined, { granularity: "word" }) : null;
  }
  return segmenter;
}

/** Splits after each hyphen, en dash and em dash, which stay on the left piece. */
function splitDashes(token: string): string[] {
  return token.split(/(?<=[-\u2013\u2014])/).filter((p) => p);
}

function segment(piece: string): string[] {
  const seg = wordSegmenter();
  if (!seg) return Array.from(piece);
  if (hanScript.test(piece) && !kana.test(piece)) {
    // Segment the Simplified form, which the segmenter knows best, and cut the
    // written text at the same character positions.
    const written = Array.from(piece);
    const out: string[] = [];
    let at = 0;
    for (const { segment: s } of seg.segment(hanFold(piece))) {
      const n = Array.from(s).length;
      out.push(written.slice(at, at + n).join(""));
      at += n;
    }
    return out;
  }
  return Array.from(seg.segment(piece), (s) => s.segment);
}

/** The word pieces of one token (a run of non-white-space characters). */
export function wordPieces(token: string): string[] {
  const out: string[] = [];
  for (const piece of splitDashes(token)) {
    if (unspacedScript.test(piece)) out.push(...segment(piece));
    else out.push(piece);
  }
  return out;
}
