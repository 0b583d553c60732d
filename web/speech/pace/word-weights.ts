// How long each script word takes to read, in units of a plain word, with the
// pause after it: sentence ends, clause breaks and paragraph ends weigh more.

import type { ScriptWordModel } from "../follow/words";

const sentenceEnd = /[.!?…。！？]["'\u201D\u2019)\]\u300D\u300F\uFF09]*$/u;
const clauseBreak = /[,;:\u2014\u2013\u3001\uFF0C\uFF1B\uFF1A]$/u;

/** A word of at least this weight is a pause the highlight does not run past. */
export const PAUSE_WEIGHT = 2;

export function wordWeights(model: Pick<ScriptWordModel, "paragraphs" | "words">): number[] {
  const weights = new Array<number>(model.words.length).fill(1);
  for (const pieces of model.paragraphs) {
    let lastWordPiece = -1;
    for (let i = pieces.length - 1; i >= 0; i--) {
      if (pieces[i]!.kind === "word") {
        lastWordPiece = i;
        break;
      }
    }
    pieces.forEach((piece, i) => {
      if (piece.kind !== "word" || piece.index === undefined) return;
      let text = piece.text;
      for (let k = i + 1; k < pieces.length && pieces[k]!.kind === "space"; k++) text += pieces[k]!.text;
      text = text.trim();
      let weight = 1;
      if (sentenceEnd.test(text)) weight += 1.2;
      else if (clauseBreak.test(text)) weight += 0.4;
      if (i === lastWordPiece) weight += 1;
      // Pieces of one word come in order, so the last piece's weight stays.
      weights[piece.index] = weight;
    });
  }
  return weights;
}

/** How long the timed mode shows a word, in milliseconds. */
export function timedDelayMs(weight: number, wordsPerMinute: number): number {
  return (weight * 60_000) / wordsPerMinute;
}
