// The next written words, sent to the recogniser so it expects them.

import type { ScriptWordModel } from "./words";

/** The record the speech plugin takes. */
export interface SpeechHints {
  phrases: string[];
}

const HINT_WORDS = 60;
const edgeJunk = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;

export function followHints(model: ScriptWordModel, position: number): SpeechHints {
  const from = Math.min(position + 1, model.words.length);
  const to = Math.min(model.words.length, from + HINT_WORDS);
  const seen = new Set<string>();
  const names: string[] = [];
  const others: string[] = [];
  for (let i = from; i < to; i++) {
    const word = model.words[i]!;
    if (seen.has(word)) continue;
    seen.add(word);
    const phrase = model.written[i]!.replace(edgeJunk, "");
    if (!phrase) continue;
    (model.names.has(word) ? names : others).push(phrase);
  }
  return { phrases: [...names, ...others] };
}
