// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/follower.bench.ts', { configFile: false })"
//
// Simulates a reader in front of the prompter: scripts of 1,000, 10,000 and
// 100,000 words read at 120–260 words a minute with misheard and skipped
// words, fillers, ad-libs, re-reads and far jumps, heard through a recogniser
// that reports partial and final texts late and in bursts. Every recogniser
// result goes through the voice follower as the prompter would send it, and
// the shown position comes from the reading pace. Prints JSON, then a table.
// Optional environment: BENCH_SEED (default 1), BENCH_SPOKEN (spoken words per script, default 6000),
// BENCH_QUICK=1 (few spoken words, to show it still runs; its figures mean little).

import { languageKit } from "../web/speech/follow/language-kit";
import { ScriptFollower } from "../web/speech/follow/follower";
import { heardWords, scriptWordsFromText, type ScriptWordModel } from "../web/speech/follow/words";
import { ReadingPace } from "../web/speech/pace/reading-pace";
import { wordWeights } from "../web/speech/pace/word-weights";

type Rand = () => number;

function mulberry32(seed: number): Rand {
  let s = seed | 0;
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const int = (rand: Rand, lo: number, hi: number) => lo + Math.floor(rand() * (hi - lo + 1));

// ---------------------------------------------------------------- scripts

const functionWords = (
  "the a to and of in that is it for on with as was at be this by we you are they or from " +
  "but not have all can had there their one so an what if about which when more will up out"
).split(" ");

function makeVocabulary(rand: Rand, size: number): string[] {
  const onsets = ["b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "br", "cl", "dr", "fl", "gr", "pl", "st", "tr", "sh", "ch", "th"];
  const vowels = ["a", "e", "i", "o", "u", "ai", "ea", "oo", "ou"];
  const codas = ["", "", "n", "r", "s", "t", "l", "nd", "st", "ck", "m"];
  const words = new Set<string>();
  while (words.size < size) {
    let w = "";
    const syllables = int(rand, 1, 3);
    for (let s = 0; s < syllables; s++) w += onsets[int(rand, 0, onsets.length - 1)]! + vowels[int(rand, 0, vowels.length - 1)]! + codas[int(rand, 0, codas.length - 1)]!;
    if (w.length >= 3) words.add(w);
  }
  return [...words];
}

/** Zipf-like choice: low indexes far more often than high ones. */
function zipf(rand: Rand, n: number): number {
  return Math.min(n - 1, Math.floor(Math.exp(rand() * Math.log(n + 1)) - 1));
}

function makeScript(rand: Rand, words: number, vocabulary: string[]): string[] {
  const paragraphs: string[] = [];
  let count = 0;
  while (count < words) {
    const sentences: string[] = [];
    const perParagraph = int(rand, 3, 6);
    for (let s = 0; s < perParagraph && count < words; s++) {
      const length = Math.min(int(rand, 6, 20), words - count);
      const parts: string[] = [];
      for (let k = 0; k < length; k++) {
        let w = rand() < 0.35 ? functionWords[zipf(rand, functionWords.length)]! : vocabulary[zipf(rand, vocabulary.length)]!;
        if (k === 0) w = w[0]!.toUpperCase() + w.slice(1);
        if (k === length - 1) w += rand() < 0.85 ? "." : "?";
        else if (rand() < 0.06) w += ",";
        parts.push(w);
      }
      count += length;
      sentences.push(parts.join(" "));
    }
    paragraphs.push(sentences.join(" "));
  }
  return paragraphs;
}

// ---------------------------------------------------------------- reader and recogniser

interface Spoken {
  text: string;
  /** Script index this token reads, or -1 for fillers and ad-libs. */
  index: number;
  end: number; // ms when the word is finished
}

interface Results {
  words: number;
  spokenWords: number;
  readingMinutes: number;
  updates: number;
  withinOneShare: number;
  /** The same share for the follower's own position, without the pace's prediction. */
  withinOneShareUnpaced: number;
  lagMedianMs: number;
  lagP95Ms: number;
  missedWords: number;
  falseJumpsPerThousand: number;
  updateMedianMs: number;
  updateP99Ms: number;
  updateMaxMs: number;
}

function quantile(sorted: number[], q: number): number {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
}

function nearMiss(rand: Rand, w: string): string {
  if (w.length < 4) return w + "s";
  const i = int(rand, 1, w.length - 2);
  return rand() < 0.5 ? w.slice(0, i) + w.slice(i + 1) : w.slice(0, i) + "e" + w.slice(i + 1);
}

function simulate(model: ScriptWordModel, vocabulary: string[], seed: number, spokenTarget: number, measure: boolean): Results {
  const rand = mulberry32(seed);
  const kit = languageKit("en");
  const follower = new ScriptFollower(model.words, kit, model.names);
  const weights = wordWeights(model);
  const pace = new ReadingPace(weights);
  const n = model.words.length;

  // 1. The reader's speech: a timed list of tokens.
  const speech: Spoken[] = [];
  const readerAt: Array<{ time: number; index: number }> = []; // the reader's true position over time
  let t = 1000;
  let r = 0;
  let wpm = int(rand, 120, 260);
  let spoken = 0;
  const say = (text: string, index: number, weight: number) => {
    const ms = (weight * 60_000) / wpm;
    t += ms;
    speech.push({ text, index, end: t });
    if (index >= 0) readerAt.push({ time: t - ms * 0.5, index });
    spoken++;
  };
  while (spoken < spokenTarget) {
    if (r >= n) {
      r = int(rand, 0, Math.max(0, n - 200));
      t += 1500;
    }
    const roll = rand();
    if (roll < 0.001 && n > 400) {
      // Far jump: a pause, then reading somewhere else.
      let to = r;
      while (Math.abs(to - r) < 200) to = int(rand, 0, n - 50);
      r = to;
      t += 1500;
      continue;
    }
    if (roll < 0.006) {
      r = Math.max(0, r - int(rand, 4, 12)); // re-read
      t += 300;
      continue;
    }
    if (roll < 0.026) {
      r++; // skipped word
      continue;
    }
    if (roll < 0.056) say(rand() < 0.5 ? "um" : "uh", -1, 0.6);
    if (roll >= 0.056 && roll < 0.066) {
      for (let k = int(rand, 2, 4); k > 0; k--) say(vocabulary[int(rand, 0, vocabulary.length - 1)]!, -1, 1);
    }
    const written = model.written[r]!;
    const substituted = rand() < 0.04;
    const text = substituted ? (rand() < 0.5 ? nearMiss(rand, model.words[r]!) : vocabulary[int(rand, 0, vocabulary.length - 1)]!) : written;
    say(text, r, weights[r] ?? 1);
    if ((weights[r] ?? 1) >= 2) wpm = Math.max(120, Math.min(260, wpm + int(rand, -15, 15)));
    r++;
  }
  const endTime = t + 3000;

  // 2. The recogniser: partial texts every 150–300 ms with each word 250–700 ms late,
  //    a final text at pauses and after at most 30 words.
  interface Result {
    time: number;
    text: string;
    final: boolean;
  }
  const results: Result[] = [];
  const latency = speech.map(() => int(rand, 250, 700));
  let lastText = "";
  let tick = 1000;
  let cursor = 0; // first token of the current utterance
  while (tick < endTime) {
    tick += int(rand, 150, 300);
    let last = cursor;
    while (last < speech.length && speech[last]!.end + latency[last]! <= tick) last++;
    if (last === cursor) continue;
    const tokens = speech.slice(cursor, last);
    const text = tokens.map((s) => s.text).join(" ");
    const lastToken = tokens[tokens.length - 1]!;
    const next = speech[last];
    const pauseAfter = !next || next.end - lastToken.end > 900 || (lastToken.index >= 0 && (weights[lastToken.index] ?? 1) >= 2);
    const final = tokens.length >= 30 || (pauseAfter && tick - lastToken.end - latency[last - 1]! > 400);
    if (final) {
      results.push({ time: tick, text, final: true });
      cursor = last;
      lastText = "";
    } else if (text !== lastText) {
      results.push({ time: tick, text, final: false });
      lastText = text;
    }
  }

  // 3. The prompter: follower and pace on every result; the shown position sampled every 20 ms.
  const updateMs: number[] = [];
  const lags: number[] = [];
  let missed = 0;
  let falseJumps = 0;
  let within = 0;
  let withinUnpaced = 0;
  let samples = 0;
  let lastFinal = "";
  let readerCursor = 0;
  const readerIndexAt = (time: number) => {
    while (readerCursor + 1 < readerAt.length && readerAt[readerCursor + 1]!.time <= time) readerCursor++;
    return readerAt[readerCursor] && readerAt[readerCursor]!.time <= time ? readerAt[readerCursor]!.index : -1;
  };
  // Words waiting for the follower to reach them: script index and when they were said.
  const pending: Array<{ index: number; time: number }> = [];
  let speechCursor = 0;
  let sampleTime = 1000;
  let lastReader = -1;
  for (const result of results) {
    // Shown-position samples up to this result.
    for (; sampleTime < result.time; sampleTime += 20) {
      const reader = readerIndexAt(sampleTime);
      if (reader < 0) continue;
      samples++;
      if (Math.abs(pace.at(sampleTime) - reader) <= 1) within++;
      if (Math.abs(follower.position - reader) <= 1) withinUnpaced++;
    }
    // Spoken words up to this result become pending.
    while (speechCursor < speech.length && speech[speechCursor]!.end <= result.time) {
      const s = speech[speechCursor++]!;
      if (s.index < 0) continue;
      if (lastReader >= 0 && (s.index < lastReader || s.index > lastReader + 3)) {
        // The reader jumped: words still waiting are abandoned.
        missed += pending.length;
        pending.length = 0;
      }
      lastReader = s.index;
      if (s.index > follower.position) pending.push({ index: s.index, time: s.end });
    }
    while (pending.length && result.time - pending[0]!.time > 5000) {
      pending.shift();
      missed++;
    }

    const words = heardWords(lastFinal ? lastFinal + " " + result.text : result.text, kit);
    const before = follower.position;
    const start = performance.now();
    const moved = follower.update(words);
    updateMs.push(performance.now() - start);
    if (moved) {
      const p = follower.position;
      const reader = readerIndexAt(result.time);
      if (Math.abs(p - before) > 2 && Math.abs(p - reader) > 3) falseJumps++;
      pace.heard(p, result.time);
      while (pending.length && pending[0]!.index <= p) lags.push(result.time - pending.shift()!.time);
    }
    if (result.final) {
      lastFinal = result.text;
      pace.paused();
    }
  }

  const scriptSpoken = speech.filter((s) => s.index >= 0).length;
  updateMs.sort((a, b) => a - b);
  lags.sort((a, b) => a - b);
  if (!measure) return {} as Results;
  return {
    words: n,
    spokenWords: scriptSpoken,
    readingMinutes: Math.round(((endTime - 1000) / 60_000) * 10) / 10,
    updates: updateMs.length,
    withinOneShare: Math.round((within / Math.max(1, samples)) * 1000) / 1000,
    withinOneShareUnpaced: Math.round((withinUnpaced / Math.max(1, samples)) * 1000) / 1000,
    lagMedianMs: Math.round(quantile(lags, 0.5)),
    lagP95Ms: Math.round(quantile(lags, 0.95)),
    missedWords: missed,
    falseJumpsPerThousand: Math.round((falseJumps / scriptSpoken) * 1000 * 100) / 100,
    updateMedianMs: Math.round(quantile(updateMs, 0.5) * 1000) / 1000,
    updateP99Ms: Math.round(quantile(updateMs, 0.99) * 1000) / 1000,
    updateMaxMs: Math.round((updateMs[updateMs.length - 1] ?? NaN) * 1000) / 1000,
  };
}

// ---------------------------------------------------------------- run

const env = (globalThis as { process?: { env?: Record<string, string | undefined> } }).process?.env ?? {};
const seed = Number(env.BENCH_SEED ?? 1);
const spokenTarget = env.BENCH_QUICK ? 300 : Number(env.BENCH_SPOKEN ?? 6000);
const rand = mulberry32(seed);
const vocabulary = makeVocabulary(rand, 3000);

// Warm the code paths up on a small script before anything is measured.
simulate(scriptWordsFromText(makeScript(mulberry32(seed + 99), 1000, vocabulary)), vocabulary, seed + 99, 3000, false);

const results: Results[] = [];
for (const size of [1000, 10_000, 100_000]) {
  const model = scriptWordsFromText(makeScript(rand, size, vocabulary));
  results.push(simulate(model, vocabulary, seed + size, spokenTarget, true));
}

console.log(JSON.stringify({ seed, spokenTarget, results }, null, 2));

const columns: Array<[string, (r: Results) => string]> = [
  ["words", (r) => String(r.words)],
  ["spoken", (r) => String(r.spokenWords)],
  ["min", (r) => String(r.readingMinutes)],
  ["updates", (r) => String(r.updates)],
  ["within 1", (r) => (r.withinOneShare * 100).toFixed(1) + "%"],
  ["unpaced", (r) => (r.withinOneShareUnpaced * 100).toFixed(1) + "%"],
  ["lag p50 ms", (r) => String(r.lagMedianMs)],
  ["lag p95 ms", (r) => String(r.lagP95Ms)],
  ["missed", (r) => String(r.missedWords)],
  ["false jumps/1k", (r) => r.falseJumpsPerThousand.toFixed(2)],
  ["update p50 ms", (r) => r.updateMedianMs.toFixed(3)],
  ["update p99 ms", (r) => r.updateP99Ms.toFixed(3)],
  ["update max ms", (r) => r.updateMaxMs.toFixed(3)],
];
const cells = results.map((r) => columns.map(([, f]) => f(r)));
const widths = columns.map(([h], i) => Math.max(h.length, ...cells.map((row) => row[i]!.length)));
const line = (row: string[]) => "| " + row.map((c, i) => c.padStart(widths[i]!)).join(" | ") + " |";
console.log("");
console.log(line(columns.map(([h]) => h)));
console.log("|" + widths.map((w) => "-".repeat(w + 2)).join("|") + "|");
for (const row of cells) console.log(line(row));
const worst = Math.max(...results.map((r) => r.updateP99Ms));
console.log(`\nupdate() p99 at 100,000 words: ${results[2]!.updateP99Ms.toFixed(3)} ms (goal < 0.5 ms); worst p99: ${worst.toFixed(3)} ms`);
