// Keeps the reading position in a script from the words the recogniser
// hears. Local alignment around the position handles misheard, skipped and
// repeated words; a rare long exact phrase lets the reader jump anywhere.

import { neutralKit, type LanguageKit } from "./language-kit";
import { looseMatch, matchLevel, type MatchLevel } from "./match";
import { SoundIndex } from "./sound-index";

/** Words before and after the position that the alignment looks at. */
const WINDOW_BEHIND = 16;
const WINDOW_AHEAD = 41;
const HEARD_TAKEN = 10;
const HEARD_KEPT = 8;
const RELOCATE_WORDS = 5;
/** A jump ahead by more words than this needs four exact words heard, not three. */
const FAR_JUMP = 16;

export interface AlignmentCandidate {
  end: number;
  /** The raw score less a tenth per word of distance from the expected next word. */
  score: number;
  fresh: number;
  firstFresh: number;
}

export class ScriptFollower {
  /** Index of the last script word judged read; −1 before the first. */
  position = -1;
  readonly words: readonly string[];
  readonly lang: LanguageKit;
  readonly names: ReadonlySet<string>;
  private readonly wordSet: Set<string>;
  private readonly pairSet = new Set<string>();
  private readonly joinedPairs = new Map<string, [string, string]>();
  private readonly nameFlags: Uint8Array;
  private readonly index: SoundIndex;

  // Alignment rows, reused between updates.
  private rows = {
    score: [new Int32Array(0), new Int32Array(0)],
    fresh: [new Int32Array(0), new Int32Array(0)],
    first: [new Int32Array(0), new Int32Array(0)],
    lastLevel: new Uint8Array(0),
  };

  constructor(words: readonly string[], lang: LanguageKit = neutralKit, names: ReadonlySet<string> = new Set()) {
    this.words = words;
    this.lang = lang;
    this.names = names;
    this.wordSet = new Set(words);
    for (let i = 0; i + 1 < words.length; i++) {
      this.pairSet.add(words[i] + " " + words[i + 1]);
      this.joinedPairs.set(words[i]! + words[i + 1]!, [words[i]!, words[i + 1]!]);
    }
    this.nameFlags = Uint8Array.from(words, (w) => (names.has(w) ? 1 : 0));
    this.index = new SoundIndex(words, lang);
  }

  /** Moves the position from the words of the current utterance; true when it changed. */
  update(heard: readonly string[]): boolean {
    const words = this.resplit(heard.slice(-HEARD_TAKEN)).slice(-HEARD_KEPT);
    if (!words.length || !this.words.length) return false;
    const ids = Int32Array.from(words, (w) => this.index.idOfHeard(w));
    const pos = this.position;
    const lo = Math.max(0, pos - WINDOW_BEHIND);
    const hi = Math.min(this.words.length, pos + WINDOW_AHEAD);

    let next: number;
    const candidate = this.align(words, ids, lo, hi);
    if (candidate && this.accepts(candidate, words, ids)) next = candidate.end;
    else if (this.oneWordStep(words, ids)) next = pos + 1;
    else next = this.relocate(words, lo, hi);

    if (next === -1 || next === pos) return false;
    this.position = next;
    return true;
  }

  /** Joins heard words the script writes as one, and splits one the script writes as two. */
  resplit(heard: readonly string[]): string[] {
    const out: string[] = [];
    for (let i = 0; i < heard.length; i++) {
      const word = heard[i]!;
      const following = heard[i + 1];
      if (following !== undefined && this.wordSet.has(word + following) && !this.pairSet.has(word + " " + following)) {
        out.push(word + following);
        i++;
        continue;
      }
      const pair = this.wordSet.has(word) ? undefined : this.joinedPairs.get(word);
      if (pair) out.push(pair[0], pair[1]);
      else out.push(word);
    }
    return out;
  }

  private level(heard: string, heardId: number, j: number): MatchLevel {
    if (heardId >= 0 && heardId === this.index.ids[j]) return 2;
    return matchLevel(heard, this.words[j]!, this.lang, this.nameFlags[j] === 1);
  }

  private exact(heardId: number, j: number): boolean {
    return heardId >= 0 && heardId === this.index.ids[j];
  }

  /** Local alignment of the heard words against the window; the best end, if any. */
  private align(heard: readonly string[], ids: Int32Array, lo: number, hi: number): AlignmentCandidate | null {
    const width = hi - lo;
    const m = heard.length;
    const pos = this.position;
    if (this.rows.lastLevel.length < width + 1) {
      const n = width + 1;
      this.rows = {
        score: [new Int32Array(n), new Int32Array(n)],
        fresh: [new Int32Array(n), new Int32Array(n)],
        first: [new Int32Array(n), new Int32Array(n)],
        lastLevel: new Uint8Array(n),
      };
    }
    let [pScore, cScore] = this.rows.score as [Int32Array, Int32Array];
    let [pFresh, cFresh] = this.rows.fresh as [Int32Array, Int32Array];
    let [pFirst, cFirst] = this.rows.first as [Int32Array, Int32Array];
    const lastLevel = this.rows.lastLevel;
    pScore.fill(0, 0, width + 1);
    pFresh.fill(0, 0, width + 1);
    pFirst.fill(-1, 0, width + 1);

    for (let i = 0; i < m; i++) {
      const h = heard[i]!;
      const hid = ids[i]!;
      cScore[0] = 0;
      cFresh[0] = 0;
      cFirst[0] = -1;
      for (let col = 1; col <= width; col++) {
        const j = lo + col - 1;
        const c = this.level(h, hid, j);
        // The empty cell first; later options replace it only when strictly better.
        let score = 0;
        let fresh = 0;
        let first = -1;
        const diag = pScore[col - 1]! + (c === 2 ? 2 : c === 1 ? 1 : -1);
        if (diag > score) {
          score = diag;
          const isFresh = c > 0 && j > pos;
          fresh = pFresh[col - 1]! + (isFresh ? 1 : 0);
          first = pFirst[col - 1]!;
          if (first === -1 && isFresh) first = j;
        }
        const up = pScore[col]! - 1;
        if (up > score) {
          score = up;
          fresh = pFresh[col]!;
          first = pFirst[col]!;
        }
        const left = cScore[col - 1]! - 1;
        if (left > score) {
          score = left;
          fresh = cFresh[col - 1]!;
          first = cFirst[col - 1]!;
        }
        cScore[col] = score;
        cFresh[col] = fresh;
        cFirst[col] = first;
        if (i === m - 1) lastLevel[col] = c;
      }
      [pScore, cScore] = [cScore, pScore];
      [pFresh, cFresh] = [cFresh, pFresh];
      [pFirst, cFirst] = [cFirst, pFirst];
    }

    // The last row is now in the p arrays. Scores are compared in tenths to stay exact.
    let best: AlignmentCandidate | null = null;
    let bestTenths = -Infinity;
    for (let col = 1; col <= width; col++) {
      const raw = pScore[col]!;
      if (lastLevel[col]! === 0 || raw <= 0) continue;
      const j = lo + col - 1;
      const tenths = raw * 10 - Math.abs(j - (pos + 1));
      if (tenths > bestTenths) {
        bestTenths = tenths;
        best = { end: j, score: tenths / 10, fresh: pFresh[col]!, firstFresh: pFirst[col]! };
      }
    }
    return best;
  }

  private accepts(c: AlignmentCandidate, heard: readonly string[], ids: Int32Array): boolean {
    const pos = this.position;
    const d = c.end - pos;
    if (d === 0) return false;
    if (d < 0) return this.backJump(c.end, heard, ids);
    if (c.fresh < 1) return false;
    if (d === 1) return true;
    // Two ahead on one fresh word means a word went unheard: only when the reader is heard going
    // on from the position. Otherwise one common word of an ad-lib ("so are we" for "sorry")
    // would skip the highlight into the next paragraph.
    if (d === 2 && (c.fresh >= 2 || this.goesOnFromPosition(heard, ids))) return true;
    const skipped = c.firstFresh - pos - 1;
    const span = c.end - c.firstFresh + 1;
    if (skipped <= 1 && c.fresh >= 2 && 2 * c.fresh > span) return true;
    // Past a sentence's length, three short words ("on a day") come up again too often to be
    // proof on their own that the reader jumped there.
    return this.tail(ids, ids.length, c.end, d > FAR_JUMP ? 4 : d > 4 ? 3 : 2);
  }

  /** Whether the heard word before the last one matches the word at the position. */
  private goesOnFromPosition(heard: readonly string[], ids: Int32Array): boolean {
    const m = heard.length;
    return m >= 2 && this.position >= 0 && this.level(heard[m - 2]!, ids[m - 2]!, this.position) > 0;
  }

  /** Whether the last n of the first `count` heard words are exactly the script words ending at `end`. */
  private tail(ids: Int32Array, count: number, end: number, n: number): boolean {
    if (count < n || end + 1 < n) return false;
    for (let r = 1; r <= n; r++) if (!this.exact(ids[count - r]!, end + 1 - r)) return false;
    return true;
  }

  private oneWordStep(heard: readonly string[], ids: Int32Array): boolean {
    const pos = this.position;
    const next = pos + 1;
    if (pos < 1 || next >= this.words.length) return false;
    const last = heard[heard.length - 1]!;
    if (!looseMatch(last, this.words[next]!, this.lang, this.nameFlags[next] === 1)) return false;
    return this.tail(ids, ids.length - 1, pos, 2);
  }

  private backJump(end: number, heard: readonly string[], ids: Int32Array): boolean {
    const m = ids.length;
    let k = 0;
    while (k < m && k <= end && this.exact(ids[m - 1 - k]!, end - k)) k++;
    if (k < 3 || k === m) return false;
    const before = heard[m - 1 - k]!;
    const beforeId = ids[m - 1 - k]!;
    const pos = this.position;
    const to = Math.min(this.words.length, pos + 5);
    for (let j = Math.max(0, pos - 2); j < to; j++) if (this.level(before, beforeId, j) > 0) return true;
    return false;
  }

  /**
   * Where the last five heard words occur exactly once in the script, outside
   * the window [lo, hi); else −1. Looks the phrase up by its rarest word
   * instead of scanning the script.
   */
  relocate(heard: readonly string[], lo: number, hi: number): number {
    if (heard.length < RELOCATE_WORDS) return -1;
    const ids = Int32Array.from(heard, (w) => this.index.idOfHeard(w));
    const ends = this.index.phraseEnds(ids, RELOCATE_WORDS, 2);
    if (ends.length !== 1) return -1;
    const end = ends[0]!;
    return end >= lo && end < hi ? -1 : end;
  }
}
