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

/**
 * How far the follower may move from where the last hints started before new ones go out. The
 * recogniser listens for the next 60 words; refreshed every few words, the words the reader is
 * about to say stay in them during a long stretch without a pause, instead of only after a final
 * text.
 */
export const HINT_REFRESH_WORDS = 4;

/** Decides when the recogniser gets new hints as the reading position moves. */
export class HintRefresh {
  #sentFor: number | null = null;

  /** Hints for a position the follower reached, or null while those last sent still serve. */
  moved(model: ScriptWordModel, position: number): SpeechHints | null {
    if (this.#sentFor !== null && Math.abs(position - this.#sentFor) < HINT_REFRESH_WORDS) return null;
    return this.now(model, position);
  }

  /** Hints to send whatever was sent before: a jump by hand, a final text, a new session. */
  now(model: ScriptWordModel, position: number): SpeechHints {
    this.#sentFor = position;
    return followHints(model, position);
  }
}
