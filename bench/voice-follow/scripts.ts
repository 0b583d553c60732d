// The scripts the voice-follow benchmark reads aloud, and the readings made of them: which
// sentences are said in which order, with ad-libs, re-reads, skips and jumps.

export interface Sentence {
  paragraph: number;
  text: string;
  /** Index of the sentence's first word in the script. */
  first: number;
  words: number;
}

export interface Script {
  paragraphs: string[];
  sentences: Sentence[];
}

/** One stretch of speech: a script sentence or words that are not in the script. */
export type Spoken = { sentence: number } | { adlib: string };

export interface Reading {
  name: string;
  /** Words a minute, 160 when not given. */
  wpm?: number;
  script: Script;
  spoken: Spoken[];
}

// Plain sentences with a few names and numbers, as a presenter would write them.
const pool = [
  "Welcome back to the channel, and thank you for watching this week.",
  "Today we look at how a small team can record a clear video at home.",
  "You do not need an expensive studio to sound good on camera.",
  "Most of the work happens before you press the record button.",
  "Start with the room, because every hard wall sends your voice back to the microphone.",
  "A few cushions and a heavy curtain already make a large difference.",
  "Next, place the microphone close to your mouth but a little to the side.",
  "That keeps the sound warm and stops the sharp breath noises.",
  "My friend Marguerite recorded her first course in a spare bedroom in 1987.",
  "She used one lamp, a borrowed camera and a script on a music stand.",
  "Her students still remember the calm voice more than the pictures.",
  "Light matters too, so turn toward the window when you can.",
  "Soft light from the front hides tired eyes and makes colours look natural.",
  "If the sun moves during the day, record the important parts in the morning.",
  "Now let us talk about the script itself.",
  "Write the way you speak, with short sentences and simple words.",
  "Read every line out loud before the session and mark the places where you stumble.",
  "Those are the lines that need a new word or a shorter shape.",
  "Keep a glass of water nearby, and take a sip between the sections.",
  "When you make a mistake, pause for a moment and start the sentence again.",
  "The editor can cut the pause later, and nobody will ever notice.",
  "Our producer Okonkwo says that 42 takes of one line is not unusual.",
  "He also says that the best take is often the second one.",
  "After the recording, listen to the whole piece once without stopping.",
  "Write down the times of anything that sounds wrong.",
  "Fix the sound first, then the pictures, and the titles at the very end.",
  "Share a draft with two or three people you trust.",
  "Ask them where they lost interest, not whether they liked it.",
  "Their answers show you which part of the story needs more work.",
  "Finally, publish the video on a day when your audience has time to watch.",
  "Tell us in the comments what you would like to learn next.",
  "We read every message, even when we cannot answer all of them.",
  "Next week we visit a studio in Lisbon that builds its own microphones.",
  "The owner started in 2009 with nothing but a soldering iron and patience.",
  "Until then, keep practising, and remember to enjoy the process.",
  "Thank you again for watching, and see you soon.",
];

export const adlibs = [
  "Sorry, my cat just walked across the desk, give me one second.",
  "Oh, I nearly forgot to mention the weather was terrible that morning.",
];

function mulberry32(seed: number): () => number {
  let s = seed | 0;
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const wordCount = (text: string) => text.split(/\s+/).filter(Boolean).length;

/** A script of about `words` words: sentences from the pool in a seeded order, five or so to a paragraph. */
export function makeScript(seed: number, words: number): Script {
  const rand = mulberry32(seed);
  const order = pool.map((_, i) => i).sort(() => rand() - 0.5);
  const chosen: string[] = [];
  let count = 0;
  for (const i of order) {
    if (count >= words) break;
    chosen.push(pool[i]!);
    count += wordCount(pool[i]!);
  }
  const paragraphs: string[] = [];
  const sentences: Sentence[] = [];
  let first = 0;
  for (let i = 0; i < chosen.length; i++) {
    const paragraph = Math.floor(i / 5);
    if (paragraphs.length <= paragraph) paragraphs.push("");
    paragraphs[paragraph] = paragraphs[paragraph] ? paragraphs[paragraph] + " " + chosen[i] : chosen[i]!;
    sentences.push({ paragraph, text: chosen[i]!, first, words: wordCount(chosen[i]!) });
    first += wordCount(chosen[i]!);
  }
  return { paragraphs, sentences };
}

const all = (s: Script) => s.sentences.map((_, i) => ({ sentence: i }));

/** The readings of the full run. */
export function readings(): Reading[] {
  const straight = makeScript(1, 250);
  const withAdlib = makeScript(2, 250);
  const jumping = makeScript(3, 250);
  const fast = makeScript(5, 250);

  // An ad-lib in the second paragraph, a sentence read twice in the fourth.
  const adlibReading: Spoken[] = [];
  for (const [i, s] of withAdlib.sentences.entries()) {
    adlibReading.push({ sentence: i });
    if (s.paragraph === 1 && withAdlib.sentences[i - 1]?.paragraph === 0) adlibReading.push({ adlib: adlibs[0]! });
    if (s.paragraph === 3 && withAdlib.sentences[i - 1]?.paragraph === 2) adlibReading.push({ sentence: i });
  }

  // Paragraphs 1 and 2, the third skipped, the fourth, then back to the start of the second
  // (more than a hundred words back) for two sentences, then on from the fifth.
  const inParagraph = (p: number) =>
    jumping.sentences.flatMap((s, i) => (s.paragraph === p ? [{ sentence: i }] : []));
  const secondParagraph = inParagraph(1);
  const jumpReading: Spoken[] = [
    ...inParagraph(0),
    ...secondParagraph,
    ...inParagraph(3),
    ...secondParagraph.slice(0, 2),
    ...jumping.sentences.flatMap((s, i) => (s.paragraph >= 4 ? [{ sentence: i }] : [])),
  ];

  return [
    { name: "straight", script: straight, spoken: all(straight) },
    { name: "ad-lib, re-read", script: withAdlib, spoken: adlibReading },
    { name: "skip, jump back", script: jumping, spoken: jumpReading },
    { name: "straight, 200 wpm", script: fast, spoken: all(fast), wpm: 200 },
  ];
}

/** The short reading of the quick run. */
export function quickReading(): Reading {
  const script = makeScript(4, 40);
  return { name: "quick", script, spoken: all(script) };
}

const ones = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split(" ");
const tens = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split(" ");

function below100(n: number): string[] {
  if (n < 20) return [ones[n]!];
  return n % 10 ? [tens[Math.floor(n / 10)]!, ones[n % 10]!] : [tens[n / 10]!];
}

/** How a reader says a number written in digits (years as years). */
export function spokenNumber(n: number): string[] {
  if (n >= 1100 && n < 2000) return [...below100(Math.floor(n / 100)), ...(n % 100 ? below100(n % 100) : ["hundred"])];
  if (n >= 2000 && n < 2010) return ["two", "thousand", ...(n % 10 ? [ones[n % 10]!] : [])];
  if (n >= 1000) return [...below100(Math.floor(n / 1000)), "thousand", ...(n % 1000 ? spokenNumber(n % 1000) : [])];
  if (n >= 100) return [ones[Math.floor(n / 100)]!, "hundred", ...(n % 100 ? below100(n % 100) : [])];
  return below100(n);
}
