import { describe, expect, it } from "vitest";
import { ScriptFollower } from "./follower";
import { languageKit } from "./language-kit";
import { matchLevel } from "./match";

/** Relocation as a plain scan of every end in the script, the behaviour the index must reproduce. */
class ScanningFollower extends ScriptFollower {
  override relocate(heard: readonly string[], lo: number, hi: number): number {
    if (heard.length < 5) return -1;
    const names = this.names;
    const tail = (end: number) => {
      for (let r = 1; r <= 5; r++) {
        const w = this.words[end + 1 - r]!;
        if (matchLevel(heard[heard.length - r]!, w, this.lang, names.has(w)) !== 2) return false;
      }
      return true;
    };
    let found = -1;
    for (let i = 4; i < this.words.length; i++) {
      if (!tail(i)) continue;
      if (i >= lo && i < hi) return -1;
      if (found !== -1) return -1;
      found = i;
    }
    return found;
  }
}

function rng(seed: number) {
  return (n: number) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
  };
}

// A small vocabulary with English sound-alikes, so that phrases repeat and
// matches at level 2 come both from equal words and from same-sound groups.
const vocabulary = ["to", "too", "two", "2", "there", "their", "the", "cat", "sat", "on", "mat", "hat", "one", "won", "1", "run"];
const kit = languageKit("en");

describe("relocation by index", () => {
  it("gives the answers of a full scan on random scripts and readings", () => {
    const rand = rng(42);
    let moved = 0;
    for (let round = 0; round < 400; round++) {
      const vocab = vocabulary.slice(0, 4 + rand(vocabulary.length - 3));
      const length = 5 + rand(400);
      const words = Array.from({ length }, () => vocab[rand(vocab.length)]!);
      const fast = new ScriptFollower(words, kit);
      const scan = new ScanningFollower(words, kit);
      for (let probe = 0; probe < 25; probe++) {
        const count = 5 + rand(4);
        let heard: string[];
        if (rand(3) > 0) {
          const end = Math.min(length - 1, count - 1 + rand(length));
          heard = words.slice(Math.max(0, end - count + 1), end + 1);
          if (rand(3) === 0) heard[rand(heard.length)] = vocab[rand(vocab.length)]!;
        } else {
          heard = Array.from({ length: count }, () => vocabulary[rand(vocabulary.length)]!);
        }
        const pos = rand(length + 1) - 1;
        const lo = Math.max(0, pos - 16);
        const hi = Math.min(length, pos + 41);
        const expected = scan.relocate(heard, lo, hi);
        expect(fast.relocate(heard, lo, hi), JSON.stringify({ words, heard, lo, hi })).toBe(expected);
        if (expected >= 0) moved++;
      }
    }
    // The cases must include real moves, not only refusals.
    expect(moved).toBeGreaterThan(200);
  });

  it("keeps whole followers in step over simulated readings", () => {
    const rand = rng(7);
    for (let round = 0; round < 60; round++) {
      const words = Array.from({ length: 200 + rand(600) }, () => vocabulary[rand(vocabulary.length)]!);
      const fast = new ScriptFollower(words, kit);
      const scan = new ScanningFollower(words, kit);
      let at = 0;
      let heard: string[] = [];
      for (let step = 0; step < 300; step++) {
        const roll = rand(20);
        if (roll === 0) at = rand(words.length); // far jump
        else if (roll === 1) heard.push(vocabulary[rand(vocabulary.length)]!); // ad-lib
        else if (roll === 2) at = Math.max(0, at - 1 - rand(12)); // re-read
        else if (roll === 3) at++; // skipped word
        if (at >= words.length) at = 0;
        heard.push(words[at++]!);
        if (rand(6) === 0) heard = []; // a final result ends the utterance
        fast.update(heard);
        scan.update(heard);
        expect(fast.position).toBe(scan.position);
      }
    }
  });
});
