// The one comparable form of a word, shared by voice following, caption
// fitting and filler planning: no accents, case, apostrophes or punctuation,
// and Traditional Chinese characters folded to Simplified.

import { hanPairs } from "./han-table";

let foldTable: Map<number, string> | null = null;

function hanTable(): Map<number, string> {
  if (!foldTable) {
    foldTable = new Map();
    const chars = Array.from(hanPairs);
    for (let i = 0; i + 1 < chars.length; i += 2) foldTable.set(chars[i]!.codePointAt(0)!, chars[i + 1]!);
  }
  return foldTable;
}

const hanChar = /\p{Script=Han}/u;

/** Replaces each Traditional character that has a Simplified form; everything else stays. */
export function hanFold(text: string): string {
  if (!hanChar.test(text)) return text;
  const table = hanTable();
  let out = "";
  for (const ch of text) out += table.get(ch.codePointAt(0)!) ?? ch;
  return out;
}

const combiningMarks = /[\u0300-\u036F\u0591-\u05C7\u064B-\u065F\u0670]/g;
const apostrophes = /[\u2019']/g;
const notWordChar = /[^\p{L}\p{M}\p{N}]/gu;

export function normalizeWord(text: string): string {
  const folded = text
    .normalize("NFKD")
    .replace(combiningMarks, "")
    .toLowerCase()
    .replace(apostrophes, "")
    .replace(notWordChar, "")
    .normalize("NFC");
  return hanFold(folded);
}
