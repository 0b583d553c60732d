import { describe, expect, it } from "vitest";
import { captionFit } from "./fit";
import { say, transcriptOf } from "./testing";

const texts = (fit: ReturnType<typeof captionFit>) => fit.words.map((w) => w.text).join(" ");

describe("captionFit", () => {
  it("shows the script's spelling and punctuation at the heard times", () => {
    const script = "So, today we're going to talk about the new e-mail system [smile] that Marie built for us!";
    // The recogniser hears "we're" as "were" and "e-mail" as two words.
    const words = say("so today were going to talk about the new e mail system that Marie built for us");
    const fit = captionFit(script, transcriptOf(words));
    expect(texts(fit)).toBe("So, today we're going to talk about the new e-mail system that Marie built for us!");
    expect(fit.words.every((w) => w.source === "script")).toBe(true);
    // Glued words take one timed word spanning both.
    const email = fit.words.find((w) => w.text === "e-mail")!;
    expect([email.start, email.end]).toEqual([words[9]!.start, words[10]!.end]);
    expect(fit.skipped).toEqual([]);
    expect(fit.fit).toBeGreaterThan(0.8);
  });

  it("reports three or more unsaid words as skipped, and spreads one or two into a gap that fits them", () => {
    const lead = "this is the opening line of our little test";
    const tail = "and here the closing words come along";
    const cases = [
      {
        name: "three words left out",
        script: `${lead} with three missing words ${tail}`,
        said: `${lead} with ${tail}`,
        captions: `${lead} with ${tail}`,
        skipped: [{ kind: "skipped", text: "three missing words" }],
        unspoken: ["three", "missing", "words"],
      },
      {
        name: "one word, unheard in a pause of 0.35 s",
        script: `${lead} quietly ${tail}`,
        said: `${lead} | ${tail}`,
        pause: 0.3,
        captions: `${lead} quietly ${tail}`,
        skipped: [],
        unspoken: [],
      },
      {
        name: "one word with no room for it (0.05 s)",
        script: `${lead} quietly ${tail}`,
        said: `${lead} ${tail}`,
        captions: `${lead} ${tail}`,
        skipped: [],
        unspoken: ["quietly"],
      },
      {
        name: "two words in too long a pause",
        script: `${lead} very quietly ${tail}`,
        said: `${lead} | ${tail}`,
        pause: 2,
        captions: `${lead} ${tail}`,
        skipped: [],
        unspoken: ["very", "quietly"],
      },
    ];
    for (const c of cases) {
      const fit = captionFit(c.script, transcriptOf(say(c.said, 0, 0.3, 0.05, c.pause)));
      expect(texts(fit), c.name).toBe(c.captions);
      expect(fit.skipped.map(({ kind, text }) => ({ kind, text })), c.name).toEqual(c.skipped);
      expect(fit.unspoken, c.name).toEqual(c.unspoken);
    }
  });

  it("puts a spread word in the gap in proportion to its length, and a skip at the previous word's end", () => {
    const said = say("one two three four five six | seven eight nine ten eleven twelve", 0, 0.3, 0.05, 0.3);
    const spread = captionFit("one two three four five six hidden seven eight nine ten eleven twelve", transcriptOf(said));
    const hidden = spread.words.find((w) => w.text === "hidden")!;
    expect([hidden.start, hidden.end]).toEqual([said[5]!.end, said[6]!.start]);
    const skipped = captionFit("one two three four five six not said here seven eight nine ten eleven twelve", transcriptOf(say("one two three four five six seven eight nine ten eleven twelve")));
    expect(skipped.skipped).toEqual([{ kind: "skipped", text: "not said here", at: said[5]!.end }]);
  });

  it("keeps reworded and unscripted speech as heard, and reports it", () => {
    const lead = "first we set the scene for everyone watching";
    const tail = "then we wrap it all up nicely";
    const reworded = captionFit(`${lead} the plan is simple ${tail}`, transcriptOf(say(`${lead} our idea works well ${tail}`)));
    expect(texts(reworded)).toBe(`${lead} our idea works well ${tail}`);
    expect(reworded.words.filter((w) => w.source === "transcript").map((w) => w.text)).toEqual(["our", "idea", "works", "well"]);
    expect(reworded.skipped).toEqual([{ kind: "reworded", text: "the plan is simple", heard: "our idea works well", at: expect.any(Number) }]);
    expect(reworded.unspoken).toEqual(["the", "plan", "is", "simple"]);

    const extra = captionFit(`${lead} ${tail}`, transcriptOf(say(`${lead} oh by the way ${tail}`)));
    expect(texts(extra)).toBe(`${lead} oh by the way ${tail}`);
    expect(extra.skipped).toEqual([{ kind: "unscripted", text: "oh by the way", heard: "oh by the way", at: expect.any(Number) }]);
    expect(extra.unscripted).toEqual(["oh", "by", "the", "way"]);

    const two = captionFit(`${lead} ${tail}`, transcriptOf(say(`${lead} you know ${tail}`)));
    expect(texts(two)).toBe(`${lead} ${tail}`);
    expect([two.skipped, two.unscripted]).toEqual([[], []]);
  });

  it("tells a script read from one from a script of another recording", () => {
    const said = say("welcome back to the kitchen where today we bake a simple loaf of bread with just four ingredients");
    const own = captionFit("Welcome back to the kitchen, where today we bake a simple loaf of bread with just four ingredients.", transcriptOf(said));
    const other = captionFit("Quarterly results beat expectations as revenue grew in every region and costs fell sharply again.", transcriptOf(said));
    expect(own.fit).toBeGreaterThan(0.9);
    expect(other.fit).toBeLessThan(0.3);
    expect(captionFit("a b c", transcriptOf(say("a b c"))).fit).toBeNull();
  });
});
