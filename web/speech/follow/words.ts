// Words as the follower compares them: the heard words of a recogniser's
// text, and the word model of a script with its pieces for drawing.

import { neutralKit, type LanguageKit } from "./language-kit";
import { normalizeWord } from "./normalize";
import { wordPieces } from "./pieces";

export interface ScriptPiece {
  kind: "word" | "space";
  /** The word's number in `words` (word pieces only). */
  index?: number;
  text: string;
  /** Present only when the run holding the piece has marks. */
  marks?: string[];
}

export interface ScriptParagraphInput {
  runs: ReadonlyArray<{ text: string; marks: readonly string[] }>;
  [field: string]: unknown;
}

export interface ScriptWordModel {
  /** One list of pieces per paragraph, in text order. */
  paragraphs: ScriptPiece[][];
  /** Each paragraph's own fields without its runs (its block type and the like). */
  kinds: Array<Record<string, unknown>>;
  /** The normalised words, in reading order. */
  words: string[];
  /** Each word as written, same length and order as `words`. */
  written: string[];
  /** Normalised words written capitalised somewhere other than at a sentence start. */
  names: Set<string>;
}

/** The words heard in a recogniser's text, without fillers. */
export function heardWords(text: string, kit: LanguageKit = neutralKit): string[] {
  const out: string[] = [];
  for (const token of text.split(/\s+/)) {
    if (!token) continue;
    for (const piece of wordPieces(token)) {
      const word = normalizeWord(piece);
      if (word && !kit.fillers.has(word)) out.push(word);
    }
  }
  return out;
}

const capitalised = /^\p{Lu}\p{Ll}/u;
const endsSentence = /[.!?:][^A-Za-z0-9_]*$/;

export function scriptWords(paragraphs: readonly ScriptParagraphInput[]): ScriptWordModel {
  const model: ScriptWordModel = { paragraphs: [], kinds: [], words: [], written: [], names: new Set() };
  for (const paragraph of paragraphs) {
    const { runs, ...kind } = paragraph;
    model.kinds.push(kind);
    const pieces: ScriptPiece[] = [];
    model.paragraphs.push(pieces);

    // Where each run starts in the paragraph's text, to split pieces at run borders.
    const text = runs.map((r) => r.text).join("");
    const starts: number[] = [];
    let offset = 0;
    for (const run of runs) {
      starts.push(offset);
      offset += run.text.length;
    }
    let cursor = 0;
    const emit = (kindOfPiece: "word" | "space", from: number, to: number, index?: number) => {
      // Pieces come in text order, so runs that end before this one are done with.
      while (cursor < runs.length && starts[cursor]! + runs[cursor]!.text.length <= from) cursor++;
      for (let r = cursor; r < runs.length && starts[r]! < to; r++) {
        const runStart = starts[r]!;
        const runEnd = runStart + runs[r]!.text.length;
        const a = Math.max(from, runStart);
        const b = Math.min(to, runEnd);
        if (a >= b) continue;
        const piece: ScriptPiece = { kind: kindOfPiece, text: text.slice(a, b) };
        if (index !== undefined) piece.index = index;
        if (runs[r]!.marks.length) piece.marks = [...runs[r]!.marks];
        pieces.push(piece);
      }
    };

    let sentenceStart = true;
    for (const m of text.matchAll(/\s+|\S+/g)) {
      const start = m.index;
      if (/^\s/.test(m[0])) {
        emit("space", start, start + m[0].length);
        continue;
      }
      let at = start;
      for (const written of wordPieces(m[0])) {
        const end = at + written.length;
        const word = normalizeWord(written);
        if (!word) {
          emit("space", at, end);
        } else {
          const index = model.words.length;
          model.words.push(word);
          model.written.push(written);
          if (!sentenceStart && capitalised.test(written)) model.names.add(word);
          sentenceStart = endsSentence.test(written);
          emit("word", at, end, index);
        }
        at = end;
      }
    }
  }
  return model;
}

export function scriptWordsFromText(paragraphs: readonly string[]): ScriptWordModel {
  return scriptWords(paragraphs.map((text) => ({ runs: [{ text, marks: [] }] })));
}
