// Script words by their canonical form (the word itself, or the first word of
// its sound-alike group), so that exact matches are integer comparisons and a
// phrase can be found anywhere in a long script without scanning it.

import type { LanguageKit } from "./language-kit";

export class SoundIndex {
  /** The canonical id of each script word, by position. */
  readonly ids: Int32Array;
  private readonly idOf = new Map<string, number>();
  /** Positions of each canonical id, ascending. */
  private readonly positions: Int32Array[];

  constructor(
    words: readonly string[],
    private readonly kit: LanguageKit,
  ) {
    this.ids = new Int32Array(words.length);
    const counts: number[] = [];
    words.forEach((word, i) => {
      const canon = kit.sameSound.get(word) ?? word;
      let id = this.idOf.get(canon);
      if (id === undefined) {
        id = counts.length;
        this.idOf.set(canon, id);
        counts.push(0);
      }
      this.ids[i] = id;
      counts[id]!++;
    });
    this.positions = counts.map((n) => new Int32Array(n));
    const filled = new Array<number>(counts.length).fill(0);
    this.ids.forEach((id, i) => {
      this.positions[id]![filled[id]!++] = i;
    });
  }

  /** The canonical id of a heard word, or -1 when no script word sounds like it. */
  idOfHeard(word: string): number {
    return this.idOf.get(this.kit.sameSound.get(word) ?? word) ?? -1;
  }

  /**
   * Ends i (i ≥ n − 1) where the last n heard ids equal the script's ids at
   * i − n + 1 … i, in ascending order; stops once `limit` ends are found.
   */
  phraseEnds(heardIds: ArrayLike<number>, n: number, limit: number): number[] {
    const m = heardIds.length;
    if (m < n) return [];
    // Walk the positions of the rarest of the n words.
    let pick = -1;
    let fewest = Infinity;
    for (let k = m - n; k < m; k++) {
      const id = heardIds[k]!;
      if (id < 0) return [];
      const count = this.positions[id]!.length;
      if (count < fewest) {
        fewest = count;
        pick = k;
      }
    }
    const back = m - 1 - pick; // how far the picked word sits before the phrase's end
    const ends: number[] = [];
    const total = this.ids.length;
    for (const p of this.positions[heardIds[pick]!]!) {
      const end = p + back;
      if (end < n - 1 || end >= total) continue;
      let ok = true;
      for (let r = 0; r < n && ok; r++) ok = this.ids[end - r] === heardIds[m - 1 - r];
      if (ok) {
        ends.push(end);
        if (ends.length >= limit) break;
      }
    }
    return ends;
  }
}
