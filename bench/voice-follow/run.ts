// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/voice-follow/run.ts', { configFile: false })"
//
// Voice following on real speech: scripts read aloud by espeak-ng at 160 words a minute (one at
// 200) into a private sound server's microphone, heard by the real speech bridge with hints sent
// as the prompter sends them (when listening starts, whenever the follower has moved a few words,
// and after every final text), followed by the real ScriptFollower and ReadingPace. Each word's start and end are known from the synthesis.
// Prints per reading the share of spoken time the follower is within 1 and 3 words of the
// reader, the shown position within 1 word, the lag from a word's end to the follower reaching
// it, false forward jumps, words never reached, the time from the start of a pause to the final
// text, the recogniser's word accuracy with and without hints, and what the recogniser cost: its
// thread's CPU seconds per second of sound (load on the machine doesn't change it) and the
// decoder's CPU time per search pass; the same readings without hints are the anchor. Each
// reading is repeated and the spread printed.
//
// Environment: BENCH_QUICK=1 (one short reading, once, with hints only), BENCH_REPEATS (default
// 3), BENCH_PARALLEL (readings heard at once, default 6), VOICE_FOLLOW_HOST (the native half,
// default build/bin/voice_follow_host).

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { HintRefresh } from "../../web/speech/follow/hints";
import { languageKit } from "../../web/speech/follow/language-kit";
import { ScriptFollower } from "../../web/speech/follow/follower";
import { heardWords, scriptWordsFromText, type ScriptWordModel } from "../../web/speech/follow/words";
import { ReadingPace } from "../../web/speech/pace/reading-pace";
import { wordWeights } from "../../web/speech/pace/word-weights";
import { quickReading, readings, spokenNumber, type Reading } from "./scripts";

const env = process.env;
const quick = env.BENCH_QUICK === "1";
const repeats = quick ? 1 : Number(env.BENCH_REPEATS ?? 3);
const parallel = Number(env.BENCH_PARALLEL ?? 6);
const host = env.VOICE_FOLLOW_HOST ?? "build/bin/voice_follow_host";
const wpm = 160;
const kit = languageKit("en");

interface SpokenWord {
  /** Script index, or -1 for a word that is not in the script. */
  index: number;
  written: string;
  start: number;
  end: number;
}

interface Heard {
  t: number;
  type: "partial" | "final";
  text: string;
}

function lines(child: ReturnType<typeof spawn>, onLine: (line: string) => void): Promise<number> {
  createInterface({ input: child.stdout! }).on("line", onLine);
  let errors = "";
  child.stderr!.on("data", (d) => (errors += d));
  return new Promise((resolve, reject) =>
    child.on("close", (code) => (code === 0 ? resolve(0) : reject(new Error(`${host} failed (${code}): ${errors.slice(-2000)}`)))),
  );
}

// ---------------------------------------------------------------- speech

async function synthesise(reading: Reading, raw: string): Promise<{ words: SpokenWord[]; ms: number }> {
  const { script, spoken } = reading;
  const chunks = spoken.map((item, i) => {
    const next = spoken[i + 1];
    const text = "sentence" in item ? script.sentences[item.sentence]!.text : item.adlib;
    const paragraphEnds =
      !next || !("sentence" in item) || !("sentence" in next) || script.sentences[next.sentence]!.paragraph !== script.sentences[item.sentence]!.paragraph;
    // Tokens and their script indexes, by character offset in the chunk.
    const tokens: Array<{ from: number; to: number; index: number; written: string }> = [];
    let k = 0;
    for (const m of text.matchAll(/\S+/g)) {
      const index = "sentence" in item ? script.sentences[item.sentence]!.first + k : -1;
      tokens.push({ from: m.index, to: m.index + m[0].length, index, written: m[0] });
      k++;
    }
    return { text, pause: paragraphEnds ? 1400 : 250, tokens };
  });
  const child = spawn(host, ["synth", String(reading.wpm ?? wpm), raw], { stdio: ["pipe", "pipe", "pipe"] });
  const events: Array<{ paragraph: number; offset: number; start: number; end: number }> = [];
  let ms = 0;
  const done = lines(child, (line) => {
    const e = JSON.parse(line);
    if (e.done) ms = e.ms;
    else events.push(e);
  });
  for (const c of chunks) child.stdin!.write(JSON.stringify({ text: c.text, pause_ms: c.pause }) + "\n");
  child.stdin!.end();
  await done;
  const words: SpokenWord[] = [];
  chunks.forEach((c, p) => {
    for (const token of c.tokens) {
      const mine = events.filter((e) => e.paragraph === p && e.offset >= token.from && e.offset < token.to);
      if (!mine.length) continue;
      words.push({ index: token.index, written: token.written, start: mine[0]!.start, end: mine[mine.length - 1]!.end });
    }
  });
  return { words, ms };
}

/** What the recogniser cost over one reading, per second of sound. */
interface Cost {
  cpu: number;
  passes: Record<string, number>;
}

async function listen(model: ScriptWordModel, raw: string, hints: boolean): Promise<{ heard: Heard[]; cost?: Cost }> {
  const child = spawn(host, ["listen", raw], { stdio: ["pipe", "pipe", "pipe"] });
  const follower = new ScriptFollower(model.words, kit, model.names);
  const refresh = new HintRefresh();
  const heard: Heard[] = [];
  let cost: Cost | undefined;
  let lastFinal = "";
  const send = (h: { phrases: string[] } | null) => {
    if (hints && h) child.stdin!.write(JSON.stringify(h.phrases) + "\n");
  };
  await lines(child, (line) => {
    const e = JSON.parse(line);
    if (e.type === "started") send(refresh.now(model, follower.position));
    if (e.type === "cost") {
      const passes: Record<string, number> = {};
      for (const [k, v] of Object.entries(e.passes as Record<string, number>)) passes[k] = v / e.audio_s;
      cost = { cpu: e.cpu_s / e.audio_s, passes };
    }
    if (e.type !== "partial" && e.type !== "final") return;
    heard.push({ t: e.t, type: e.type, text: e.text });
    if (follower.update(heardWords(lastFinal ? lastFinal + " " + e.text : e.text, kit))) send(refresh.moved(model, follower.position));
    if (e.type === "final") {
      lastFinal = e.text;
      send(refresh.now(model, follower.position));
    }
  });
  return { heard, cost };
}

// ---------------------------------------------------------------- figures

function quantile(sorted: number[], q: number): number {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
}

function wordAccuracy(reference: string[], hypothesis: string[]): number {
  const n = reference.length;
  let row = Array.from({ length: hypothesis.length + 1 }, (_, j) => j);
  for (let i = 1; i <= n; i++) {
    const next = [i];
    for (let j = 1; j <= hypothesis.length; j++)
      next[j] = Math.min(row[j]! + 1, next[j - 1]! + 1, row[j - 1]! + (reference[i - 1] === hypothesis[j - 1] ? 0 : 1));
    row = next;
  }
  return 1 - row[hypothesis.length]! / Math.max(1, n);
}

function referenceWords(spoken: SpokenWord[]): string[] {
  return spoken.flatMap((w) => {
    const digits = w.written.replace(/[^0-9]/g, "");
    if (digits && digits.length === w.written.replace(/[^\p{L}\p{N}]/gu, "").length) return spokenNumber(Number(digits));
    return heardWords(w.written, kit);
  });
}

function heardText(heard: Heard[]): string[] {
  const texts: string[] = [];
  let partial = "";
  for (const h of heard) {
    if (h.type === "final") {
      texts.push(h.text);
      partial = "";
    } else partial = h.text;
  }
  if (partial) texts.push(partial);
  return heardWords(texts.join(" "), kit);
}

interface Figures {
  within1: number;
  within3: number;
  shownWithin1: number;
  lagMedian: number;
  lagP95: number;
  falseJumps: number;
  neverReached: number;
  pauseToFinal: number;
  accuracy: number;
  accuracyNoHints?: number;
  within1NoHints?: number;
  lagMedianNoHints?: number;
  cpu?: number;
  cpuNoHints?: number;
  passes?: Record<string, number>;
}

// Replays what the prompter saw, in time order, against where the reader really was.
function figures(model: ScriptWordModel, spoken: SpokenWord[], heard: Heard[]): Figures {
  const follower = new ScriptFollower(model.words, kit, model.names);
  const pace = new ReadingPace(wordWeights(model));
  // The reader's script position at a time: the last script word begun by then.
  const script = spoken.filter((w) => w.index >= 0);
  const readerAt = (t: number) => {
    let r = -1;
    for (const w of script) {
      if (w.start > t) break;
      r = w.index;
    }
    return r;
  };
  const first = script[0]!.start;
  const last = script[script.length - 1]!.end;
  let samples = 0,
    within1 = 0,
    within3 = 0,
    shown1 = 0,
    falseJumps = 0;
  const lags: number[] = [];
  const reached = new Set<number>(); // positions in `script`
  let lastFinal = "";
  let cursor = 0;
  let sampleTime = first;
  const advanceSamples = (until: number) => {
    for (; sampleTime < until && sampleTime <= last; sampleTime += 20) {
      const reader = readerAt(sampleTime);
      if (reader < 0) continue;
      samples++;
      if (Math.abs(follower.position - reader) <= 1) within1++;
      if (Math.abs(follower.position - reader) <= 3) within3++;
      if (Math.abs(pace.at(sampleTime) - reader) <= 1) shown1++;
    }
  };
  for (const h of heard) {
    advanceSamples(h.t);
    const before = follower.position;
    if (follower.update(heardWords(lastFinal ? lastFinal + " " + h.text : h.text, kit))) {
      const p = follower.position;
      const reader = readerAt(h.t);
      // A move ahead of the reader is false only when nobody said that word lately: a follower
      // that is behind may still catch up with words said just before the reader jumped back.
      const saidLately = script.some((w) => w.start <= h.t && w.start >= h.t - 5000 && Math.abs(w.index - p) <= 1);
      if (p > before && p > reader + 1 && !saidLately) falseJumps++;
      pace.heard(p, h.t);
      // Words said up to now that the follower has just reached: the reader's latest stretch
      // of words in script order up to p.
      for (cursor = 0; cursor < script.length && script[cursor]!.start <= h.t; cursor++) {
        const w = script[cursor]!;
        if (reached.has(cursor) || w.index > p || p - w.index > 3) continue;
        reached.add(cursor);
        lags.push(h.t - w.end);
      }
    }
    if (h.type === "final") {
      lastFinal = h.text;
      pace.paused();
    }
  }
  advanceSamples(last + 1);
  lags.sort((a, b) => a - b);
  // From the end of the last word before a pause of at least 1.2 s to the final text that came
  // in that pause.
  const pauses: number[] = [];
  for (const h of heard) {
    if (h.type !== "final") continue;
    const before = spoken.filter((w) => w.end <= h.t);
    if (!before.length) continue;
    const end = before[before.length - 1]!.end;
    const next = spoken.find((w) => w.start > end);
    if (next && (next.start <= h.t || next.start - end < 1200)) continue;
    pauses.push(h.t - end);
  }
  pauses.sort((a, b) => a - b);
  return {
    within1: within1 / Math.max(1, samples),
    within3: within3 / Math.max(1, samples),
    shownWithin1: shown1 / Math.max(1, samples),
    lagMedian: quantile(lags, 0.5),
    lagP95: quantile(lags, 0.95),
    falseJumps,
    neverReached: script.length - reached.size,
    pauseToFinal: quantile(pauses, 0.5),
    accuracy: wordAccuracy(referenceWords(spoken), heardText(heard)),
  };
}

/**
 * What a recogniser that hears every word right would send, `delay` ms after each word ends: a
 * partial text per word, and a final 1.2 s into each pause. The follower and pace fed with it show
 * what holds them back apart from the recogniser's mistakes.
 */
function heardOnTime(spoken: SpokenWord[], delay: number): Heard[] {
  const heard: Heard[] = [];
  let utterance: string[] = [];
  spoken.forEach((w, i) => {
    utterance.push(w.written);
    heard.push({ t: w.end + delay, type: "partial", text: utterance.join(" ") });
    const next = spoken[i + 1];
    if (!next || next.start - w.end >= 1200) {
      heard.push({ t: w.end + 1200 + delay, type: "final", text: utterance.join(" ") });
      utterance = [];
    }
  });
  return heard.sort((a, b) => a.t - b.t);
}

// ---------------------------------------------------------------- run

async function pool<T>(jobs: Array<() => Promise<T>>, width: number): Promise<T[]> {
  const out: T[] = new Array(jobs.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(width, jobs.length) }, async () => {
      while (next < jobs.length) {
        const i = next++;
        out[i] = await jobs[i]!();
      }
    }),
  );
  return out;
}

const dir = mkdtempSync(join(tmpdir(), "vx-voice-follow-"));
try {
  const chosen = quick ? [quickReading()] : readings();
  const prepared = await Promise.all(
    chosen.map(async (reading, i) => {
      const raw = join(dir, `reading-${i}.raw`);
      const model = scriptWordsFromText(reading.script.paragraphs);
      const sentenceWords = reading.script.sentences.reduce((n, s) => n + s.words, 0);
      if (model.words.length !== sentenceWords) throw new Error(`script words don't line up in ${reading.name}`);
      return { reading, raw, model, ...(await synthesise(reading, raw)) };
    }),
  );
  const jobs: Array<() => Promise<{ reading: number; hints: boolean; figures: Figures }>> = [];
  for (let r = 0; r < repeats; r++)
    for (const [i, p] of prepared.entries())
      for (const hints of quick ? [true] : [true, false])
        jobs.push(async () => {
          const { heard, cost } = await listen(p.model, p.raw, hints);
          return { reading: i, hints, figures: { ...figures(p.model, p.words, heard), cpu: cost?.cpu, passes: cost?.passes } };
        });
  const results = await pool(jobs, parallel);

  const table = prepared.map((p, i) => {
    const withHints = results.filter((r) => r.reading === i && r.hints).map((r) => r.figures);
    const without = results.filter((r) => r.reading === i && !r.hints).map((r) => r.figures);
    return {
      reading: p.reading.name,
      scriptWords: p.model.words.length,
      spokenWords: p.words.length,
      seconds: Math.round(p.ms / 1000),
      runs: withHints.map((f, k) => ({
        ...f,
        accuracyNoHints: without[k]?.accuracy,
        within1NoHints: without[k]?.within1,
        lagMedianNoHints: without[k]?.lagMedian,
        cpuNoHints: without[k]?.cpu,
      })),
    };
  });
  console.log(JSON.stringify({ wpm, repeats, readings: table }, null, 1));

  const pct = (v: number) => (v * 100).toFixed(0) + "%";
  const ms = (v: number) => (Number.isNaN(v) ? "-" : Math.round(v) + "ms");
  const columns: Array<[string, (f: Figures) => number | undefined, (v: number) => string]> = [
    ["within 1", (f) => f.within1, pct],
    ["within 3", (f) => f.within3, pct],
    ["shown within 1", (f) => f.shownWithin1, pct],
    ["lag median", (f) => f.lagMedian, ms],
    ["lag p95", (f) => f.lagP95, ms],
    ["false jumps", (f) => f.falseJumps, String],
    ["never reached", (f) => f.neverReached, String],
    ["accuracy, hints", (f) => f.accuracy, pct],
    ["accuracy, none", (f) => f.accuracyNoHints, pct],
    ["within 1, none", (f) => f.within1NoHints, pct],
    ["lag median, none", (f) => f.lagMedianNoHints, ms],
    ["pause to final", (f) => f.pauseToFinal, ms],
    ["CPU-s/s", (f) => f.cpu, (v) => v.toFixed(3)],
    ["CPU-s/s, none", (f) => f.cpuNoHints, (v) => v.toFixed(3)],
  ];
  // Median of the repeats, and the spread (lowest to highest) when there is more than one.
  const cell = (runs: Figures[], get: (f: Figures) => number | undefined, show: (v: number) => string) => {
    const values = runs.map(get).filter((v): v is number => v !== undefined).sort((a, b) => a - b);
    if (!values.length) return "-";
    const median = show(values[Math.floor(values.length / 2)]!);
    return values.length > 1 ? `${median} (${show(values[0]!)}–${show(values[values.length - 1]!)})` : median;
  };
  const rows = [["reading", ...columns.map((c) => c[0])], ...table.map((t) => [`${t.reading} (${t.spokenWords} words, ${t.seconds} s)`, ...columns.map(([, get, show]) => cell(t.runs, get, show))])];
  const widths = rows[0]!.map((_, c) => Math.max(...rows.map((r) => r[c]!.length)));
  for (const r of rows) console.log(r.map((v, c) => v.padEnd(widths[c]!)).join("  "));
  // The anchor for the follower itself: every word heard right, a fixed time after it ends.
  for (const delay of [0, 150, 300, 600]) {
    const cells = prepared.map((p) => {
      const f = figures(p.model, p.words, heardOnTime(p.words, delay));
      return `${p.reading.name}: ${pct(f.within1)} / ${pct(f.shownWithin1)}`;
    });
    console.log(`every word heard right ${delay} ms after it ends, within 1 / shown within 1: ${cells.join("; ")}`);
  }
  // The decoder's search passes over every run, CPU seconds per second of sound.
  for (const hinted of quick ? [true] : [true, false]) {
    const passes = results.filter((r) => r.hints === hinted && r.figures.passes).map((r) => r.figures.passes!);
    const mean = (k: string) => (passes.reduce((sum, p) => sum + (p[k] ?? 0), 0) / Math.max(1, passes.length)).toFixed(3);
    console.log(`decoder passes, CPU-s per second of sound, ${hinted ? "with" : "without"} hints: first ${mean("fwdtree")}, flat ${mean("fwdflat")}, best path ${mean("bestpath")}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
