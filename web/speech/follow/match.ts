// How well a heard word matches a script word: 2 for the same word or the
// same sound, 1 for a near miss, 0 for different words.

import { neutralKit, type LanguageKit } from "./language-kit";

export type MatchLevel = 0 | 1 | 2;

/** Whether two words are at most one insertion, deletion or substitution apart. */
export function withinOneEdit(a: string, b: string): boolean {
  let la = a.length;
  let lb = b.length;
  if (Math.abs(la - lb) > 1) return false;
  if (la < lb) {
    [a, b] = [b, a];
    [la, lb] = [lb, la];
  }
  let i = 0;
  while (i < lb && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  if (i === lb) return true;
  // a is longer by one: skip a's character; same length: skip both.
  const skipB = la === lb ? 1 : 0;
  for (let k = i + 1; k < la; k++) if (a.charCodeAt(k) !== b.charCodeAt(k - 1 + skipB)) return false;
  return true;
}

export function levenshtein(a: string, b: string): number {
  if (a === b) return 0;
  if (!a.length) return b.length;
  if (!b.length) return a.length;
  let prev = new Array<number>(b.length + 1);
  let cur = new Array<number>(b.length + 1);
  for (let j = 0; j <= b.length; j++) prev[j] = j;
  for (let i = 1; i <= a.length; i++) {
    cur[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a.charCodeAt(i - 1) === b.charCodeAt(j - 1) ? 0 : 1;
      cur[j] = Math.min(prev[j]! + 1, cur[j - 1]! + 1, prev[j - 1]! + cost);
    }
    [prev, cur] = [cur, prev];
  }
  return prev[b.length]!;
}

export function matchLevel(heard: string, word: string, kit: LanguageKit = neutralKit, isName = false): MatchLevel {
  if (heard === word) return 2;
  const group = kit.sameSound.get(heard);
  if (group !== undefined && group === kit.sameSound.get(word)) return 2;
  const [short, long] = heard.length < word.length ? [heard, word] : [word, heard];
  if (short.length >= 3 && long.startsWith(short)) return 1;
  if (short.length >= 4 && withinOneEdit(heard, word)) return 1;
  if (isName && kit.soundKey && short.length >= 5) {
    const key = kit.soundKey(heard);
    if (key.replace(/a/g, "").length >= 3 && key === kit.soundKey(word)) return 1;
  }
  return 0;
}

/** A weaker test, for the one-word step: near enough to be the next word. */
export function looseMatch(heard: string, word: string, kit: LanguageKit = neutralKit, isName = false): boolean {
  if (matchLevel(heard, word, kit, isName) > 0) return true;
  if (heard.length < 3 || word.length < 3) return false;
  if (heard[0] === word[0]) return true;
  const longer = Math.max(heard.length, word.length);
  return longer >= 4 && 2 * levenshtein(heard, word) <= longer;
}
