import { describe, expect, it } from "vitest";
import { scriptWords, scriptWordsFromText } from "../follow/words";
import { ReadingPace } from "./reading-pace";
import { timedDelayMs, wordWeights } from "./word-weights";

describe("wordWeights", () => {
  it.each<[string, string[], number[]]>([
    ["sentence end at a paragraph end", ["Hello, world."], [1.4, 3.2]],
    ["a dash standing alone", ["wait — now then"], [1.4, 1, 2]],
    ["closing quotes and brackets after the stop", ["He said “go.” Then (stop!) ok"], [1, 1, 2.2, 1, 2.2, 2]],
    ["CJK punctuation", ["你好，世界。再见"], [1.4, 2.2, 2]],
    ["ellipsis and clause marks", ["so… and; but: yes"], [2.2, 1.4, 1.4, 2]],
    ["every paragraph's last word", ["one two", "three"], [1, 2, 2]],
  ])("%s", (_name, paragraphs, weights) => {
    expect(wordWeights(scriptWordsFromText(paragraphs))).toEqual(weights);
  });

  it("takes the weight of a word's last piece", () => {
    const model = scriptWords([{ runs: [{ text: "Hel", marks: ["bold"] }, { text: "lo, there", marks: [] }] }]);
    expect(model.words).toEqual(["hello", "there"]);
    expect(wordWeights(model)).toEqual([1.4, 2]);
  });

  it("gives the timed mode's delays", () => {
    expect(timedDelayMs(1, 150)).toBe(400);
    expect(timedDelayMs(3.2, 150)).toBe(1280);
  });
});

/** A reader heard at a steady pace: word i at i × msPerWord. */
function steady(pace: ReadingPace, words: number, msPerWord: number, start = 0) {
  for (let i = 0; i <= words; i++) pace.heard(i, start + i * msPerWord);
  return start + words * msPerWord;
}

const plain = (n: number) => new Array<number>(n).fill(1);

describe("ReadingPace", () => {
  it("shows exactly the last heard word until a rate is known", () => {
    const pace = new ReadingPace(plain(50));
    pace.heard(0, 0);
    pace.heard(1, 300);
    pace.heard(2, 600); // two words on, under 800 ms
    expect(pace.at(700)).toBe(2);
    expect(pace.nextChange(700)).toBeNull();
    pace.heard(2, 900); // 900 ms, but still only two words on
    expect(pace.at(1000)).toBe(2);
    pace.heard(3, 1000); // three words in a second: 180 a minute
    expect(pace.at(1000)).toBe(4);
  });

  it("runs ahead at the measured pace by at most the lead", () => {
    const pace = new ReadingPace(plain(50), { lead: 2 });
    const t = steady(pace, 4, 400); // 150 words a minute
    expect(pace.at(t)).toBe(5); // 700 ms head start covers one word of 400 ms
    expect(pace.nextChange(t)).toBe(100); // the second word is due 800 − 700 ms later
    expect(pace.at(t + 100)).toBe(6);
    expect(pace.at(t + 900)).toBe(6); // lead of 2 reached
  });

  it("caps a fast reader at 260 words a minute", () => {
    const pace = new ReadingPace(plain(100), { lead: 3, headStartMs: 0, coastMs: 2000 });
    const t = steady(pace, 10, 150); // 400 words a minute
    // At 260 words a minute a word takes 230.8 ms.
    expect(pace.at(t + 230)).toBe(10);
    expect(pace.at(t + 231)).toBe(11);
  });

  it("treats a reader slower than 80 words a minute as unknown", () => {
    const pace = new ReadingPace(plain(50));
    const t = steady(pace, 4, 1000); // 60 words a minute; gaps under 1.5 s keep the history
    expect(pace.at(t + 500)).toBe(4);
    expect(pace.nextChange(t + 500)).toBeNull();
  });

  it("stops at a pause word it has not reached", () => {
    const weights = plain(20);
    weights[5] = 2.2; // sentence end
    const pace = new ReadingPace(weights, { lead: 3 });
    const t = steady(pace, 4, 300);
    expect(pace.at(t + 900)).toBe(5);
  });

  it("settles back on the last heard word after silence", () => {
    const pace = new ReadingPace(plain(50));
    const t = steady(pace, 4, 400);
    expect(pace.at(t + 100)).toBe(5);
    expect(pace.nextChange(t + 100)).toBe(2900);
    expect(pace.at(t + 3000)).toBe(4);
    expect(pace.nextChange(t + 3000)).toBeNull();

    const never = new ReadingPace(plain(50), { settleMs: 0 });
    const u = steady(never, 4, 400);
    expect(never.at(u + 10_000)).toBe(5);
    expect(never.nextChange(u + 10_000)).toBeNull();
  });

  it("holds still after a final result until the next heard word", () => {
    const pace = new ReadingPace(plain(50));
    const t = steady(pace, 4, 400);
    pace.paused();
    expect(pace.at(t + 200)).toBe(4);
    pace.heard(5, t + 400);
    expect(pace.at(t + 400)).toBe(6);
  });

  it("restarts after a hand-set position and after big moves", () => {
    const pace = new ReadingPace(plain(100));
    let t = steady(pace, 4, 400);
    pace.heard(40, t + 100, true);
    expect(pace.at(t + 100)).toBe(40);
    expect(pace.at(t + 500)).toBe(40); // paused until something is heard
    pace.heard(41, t + 500);
    expect(pace.at(t + 500)).toBe(42); // the old rate still applies, the history restarted
    t = steady(pace, 4, 400, t + 1000); // a move back is a jump: the shown position follows
    expect(pace.at(t)).toBe(5);
  });

  it("starts a new history after a gap of more than 1.5 s", () => {
    const pace = new ReadingPace(plain(100), { lead: 3 });
    steady(pace, 4, 400); // 150 words a minute
    // Slower words after a pause: the rate is measured afresh only from the new ones.
    pace.heard(5, 3200);
    pace.heard(6, 3800);
    pace.heard(7, 4400);
    pace.heard(8, 5000); // 3 words in 1.8 s: 100 words a minute
    expect(pace.at(5000)).toBe(9); // 700 ms × 100/min = 1.17 words
    expect(pace.at(5500)).toBe(10);
  });
});
