// Voice following in the real program: a three-paragraph script read at 160 words a minute by
// espeak-ng into a private sound server's microphone, with an ad-lib sentence between the first
// two paragraphs, heard by the program's recogniser and followed by its prompter in voice mode.
// Each word's start and end are known from the synthesis, and the page notes every move of the
// highlight with its time, so the highlight is compared with the voice at every 200 ms of the
// first paragraph.
//
// Run under a display (or `xvfb-run -a`): npx tsx bench/prompter-follow.ts [--quick]
// Prints, over the first paragraph: the longest stretch with the highlight more than two words
// behind the voice (goal: at most 1 s), the share of time within one word and within two, the
// lag from a word's end to its highlight (median and p95; the anchor is the same lag from a word's
// end to the first recogniser text that holds it, measured in the same reading); whether the
// ad-lib moved the highlight; and how far the highlight got by the end.
// --quick reads shorter paragraphs; the figures are printed the same way.
// Environment: VOICE_FOLLOW_HOST (the synthesiser, default build/bin/voice_follow_host).
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { App, until } from "../tests/e2e/driver";
import { deep, homeWithScripts, listenNoting, withSettings } from "../tests/e2e/prompter-page";
import { SoundServer } from "../tests/e2e/sound-server";

const quick = process.argv.includes("--quick");
const host = process.env.VOICE_FOLLOW_HOST ?? "build/bin/voice_follow_host";
const wpm = 160;
const sampleMs = 200;

const paragraphs = quick
  ? [
      "Good morning and welcome to the garden show. Today we plant tomatoes in the sunny corner of the garden.",
      "First we dig a deep hole and add some compost. Then we water the young plants every evening.",
      "Next week we talk about roses and apple trees.",
    ]
  : [
      "Good morning and welcome to the garden show. Today we plant tomatoes in the sunny corner of the garden. " +
        "Tomatoes like warm soil, plenty of light and a steady supply of water. We bought six small plants at the market " +
        "on Saturday, and each one will grow taller than a child by the end of the summer.",
      "First we dig a deep hole and add some compost. Then we set each plant a little lower than it stood in its pot, " +
        "press the soil around the stem and give it a long drink. A wooden stake beside every plant keeps it standing when the fruit gets heavy.",
      "Next week we talk about roses and apple trees, and how to keep birds away from the cherries.",
    ];
const adLib = "Sorry, the dog just ran across the lawn with my glove.";

interface Word {
  index: number; // in the script, or -1 for the ad-lib
  written: string;
  start: number; // ms into the sound
  end: number;
}

/** The reading as sound, with each word's place in the script and its times. */
async function synthesise(raw: string): Promise<{ words: Word[]; ms: number }> {
  const chunks: Array<{ text: string; pause_ms: number; first: number }> = [];
  let first = 0;
  for (const [p, text] of paragraphs.entries()) {
    chunks.push({ text, pause_ms: 1000, first });
    first += text.split(/\s+/).filter(Boolean).length;
    if (p === 0) chunks.push({ text: adLib, pause_ms: 1000, first: -1 });
  }
  const child = spawn(host, ["synth", String(wpm), raw], { stdio: ["pipe", "pipe", "pipe"] });
  const events: Array<{ paragraph: number; offset: number; start: number; end: number; done?: boolean; ms?: number }> = [];
  createInterface({ input: child.stdout! }).on("line", (line) => events.push(JSON.parse(line)));
  let errors = "";
  child.stderr!.on("data", (d) => (errors += d));
  const closed = new Promise<number | null>((resolve) => child.on("close", resolve));
  for (const { text, pause_ms } of chunks) child.stdin!.write(JSON.stringify({ text, pause_ms }) + "\n");
  child.stdin!.end();
  const code = await closed;
  if (code !== 0) throw new Error(`${host} synth failed (${code}): ${errors.slice(-2000)}`);
  const words: Word[] = [];
  chunks.forEach((chunk, c) => {
    let k = 0;
    for (const m of chunk.text.matchAll(/\S+/g)) {
      const mine = events.filter((e) => !e.done && e.paragraph === c && e.offset >= m.index && e.offset < m.index + m[0].length);
      if (mine.length)
        words.push({ index: chunk.first < 0 ? -1 : chunk.first + k, written: m[0], start: mine[0]!.start, end: mine.at(-1)!.end });
      k++;
    }
  });
  return { words, ms: events.find((e) => e.done)?.ms ?? 0 };
}

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
};

const sound = await SoundServer.start();
const raw = join(sound.dir, "reading.raw");
const wav = join(sound.dir, "reading.wav");
const { words, ms } = await synthesise(raw);
// Half a second of quiet before the voice, as a reader draws breath.
spawnSync("sox", ["-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1", raw, wav, "pad", "0.5", "1"]);
const lead = 500;

const app = await App.start({
  home: homeWithScripts({ "Garden.txt": paragraphs.join("\n\n") }),
  env: { PULSE_SERVER: sound.server },
});
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 20000);
  const scriptWords = paragraphs.join(" ").split(/\s+/).filter(Boolean).length;
  await withSettings(app, {}, { scriptPath: "Scripts/Garden.txt", mode: "voice" });
  await until("the script loaded", () => app.run<boolean>(`${deep} return panel()?.wordCount === args[0];`, scriptWords), 30000, 100);
  const noted = await listenNoting(app);
  const startedAt = (await sound.playHeard(wav)) + lead;
  // The recogniser's last text comes a moment after the sound ends.
  await new Promise((r) => setTimeout(r, 3000));
  const record = await noted();

  const shownAt = (t: number) => {
    let position = -1;
    for (const [at, pos] of record.shown) if (at - startedAt <= t) position = pos;
    return position;
  };
  // A word whose sound the synthesiser didn't mark is left out of the timing, not of the count.
  const firstCount = paragraphs[0]!.split(/\s+/).filter(Boolean).length;
  const first = words.filter((w) => w.index >= 0 && w.index < firstCount);
  const firstEnd = first.at(-1)!.end;
  // Every 200 ms of the first paragraph: how many words the highlight trails the word being read.
  let behindSince: number | null = null;
  let longestBehind = 0;
  let within1 = 0;
  let within2 = 0;
  let samples = 0;
  for (let t = first[0]!.start; t <= firstEnd; t += sampleMs) {
    const reading = first.filter((w) => w.start <= t).at(-1)!.index;
    const behind = reading - shownAt(t);
    samples++;
    if (behind <= 1) within1++;
    if (behind <= 2) within2++;
    if (behind > 2) {
      behindSince ??= t;
      longestBehind = Math.max(longestBehind, t - behindSince + sampleMs);
    } else behindSince = null;
  }
  // A word's end to its highlight, and to the first recogniser text that holds it.
  const norm = (text: string) => text.toLowerCase().split(/[^a-z0-9']+/).filter(Boolean);
  const shownLags: number[] = [];
  const heardLags: number[] = [];
  const plain = first.map((w) => norm(w.written)[0] ?? "");
  for (const [k, w] of first.entries()) {
    const endAt = startedAt + w.end;
    const shown = record.shown.find(([, pos]) => pos >= w.index);
    if (shown) shownLags.push(shown[0] - endAt);
    const times = plain.slice(0, k + 1).filter((x) => x === plain[k]).length;
    const heard = record.heard.find(([, text]) => norm(text).filter((x) => x === plain[k]).length >= times);
    if (heard) heardLags.push(heard[0] - endAt);
  }
  // The ad-lib moves nothing: from its first word until the second paragraph's first word is heard,
  // the highlight neither goes past the first paragraph nor steps back.
  const adLibWords = words.filter((w) => w.index < 0);
  const secondStart = words.find((w) => w.index >= firstCount)!;
  const during = record.shown.filter(([at]) => at - startedAt >= adLibWords[0]!.start && at - startedAt < secondStart.start);
  const before = shownAt(adLibWords[0]!.start);
  const adLibMoves = during.filter(([, pos], i) => pos > firstCount - 1 || pos < (i ? during[i - 1]![1] : before));

  console.log(`reading: ${words.length} words, ${(ms / 1000).toFixed(1)} s at ${wpm} words a minute`);
  console.log(`first paragraph: longest stretch more than two words behind ${longestBehind} ms (goal ≤ 1000)`);
  console.log(
    `first paragraph: within one word ${((within1 / samples) * 100).toFixed(1)} % of the time, within two ${((within2 / samples) * 100).toFixed(1)} %`,
  );
  console.log(
    `first paragraph: word end to highlight median ${quantile(shownLags, 0.5).toFixed(0)} ms, p95 ${quantile(shownLags, 0.95).toFixed(0)} ms ` +
      `(${shownLags.length}/${firstCount} words); anchor, word end to recogniser text median ${quantile(heardLags, 0.5).toFixed(0)} ms ` +
      `(${heardLags.length} words)`,
  );
  console.log(
    `ad-lib: ${adLibMoves.length ? `moved the highlight to ${adLibMoves.map(([, p]) => p).join(", ")}` : "moved nothing"} (highlight at ${before}, paragraph ends at ${firstCount - 1})`,
  );
  console.log(`highlight at the end: ${record.shown.at(-1)?.[1] ?? -1} of ${scriptWords - 1}`);
} finally {
  await app.stop();
  sound.stop();
}
