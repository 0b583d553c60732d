import { describe, expect, it } from "vitest";
import { ScriptFollower } from "./follower";
import { followHints, HintRefresh } from "./hints";
import { languageKit, neutralKit, type LanguageKit } from "./language-kit";
import { looseMatch, matchLevel } from "./match";
import { heardWords, scriptWordsFromText } from "./words";

const en = languageKit("en");

describe("matchLevel", () => {
  it.each<[string, string, LanguageKit, boolean, number]>([
    ["cafe", "cafe", neutralKit, false, 2],
    ["2", "two", en, false, 2],
    ["2", "two", neutralKit, false, 0],
    ["theyre", "their", en, false, 2],
    ["run", "running", neutralKit, false, 1],
    ["ru", "run", neutralKit, false, 0],
    ["color", "colour", neutralKit, false, 1],
    ["cat", "cut", neutralKit, false, 0],
    ["walks", "walked", neutralKit, false, 0],
    ["knight", "night", en, true, 1], // one edit apart
    ["naught", "knight", en, true, 0], // same key "nat", but "nt" is too short to trust
    ["filip", "philip", en, true, 1],
    ["filip", "philip", en, false, 0],
    ["filip", "philip", neutralKit, true, 0],
  ])("%s against %s", (heard, word, kit, isName, level) => {
    expect(matchLevel(heard, word, kit, isName)).toBe(level);
  });
});

describe("looseMatch", () => {
  it.each<[string, string, boolean]>([
    ["cat", "cut", true], // same first letter
    ["at", "an", false], // too short
    ["table", "cable", true], // near
    ["kitten", "sitting", true], // 2 × 3 edits ≤ 7
    ["ocean", "notion", false],
    ["apple", "orange", false],
  ])("%s ~ %s is %s", (heard, word, loose) => {
    expect(looseMatch(heard, word)).toBe(loose);
  });
});

const model = (text: string) => scriptWordsFromText([text]);
const follower = (text: string, kit: LanguageKit = en) => {
  const m = model(text);
  return new ScriptFollower(m.words, kit, m.names);
};
const say = (f: ScriptFollower, text: string) => f.update(heardWords(text, f.lang));

// Sixty distinct words, none sharing a first letter with its neighbours.
const story =
  "Morning light crept over quiet harbour walls while fishermen untangled yellow nets beside " +
  "painted boats. Gulls circled above, calling loudly toward distant cliffs where lighthouse " +
  "keepers once watched stormy horizons. Children raced barefoot along wooden piers, laughing " +
  "wildly, chasing kites that danced against bright summer skies filled with drifting cotton " +
  "clouds. Old sailors mended ropes, telling tales about giant whales, hidden reefs and journeys";
const storyWords = model(story).words;

describe("ScriptFollower", () => {
  it("starts at the first heard script word and ignores fillers", () => {
    const f = follower(story);
    expect(say(f, "um uh")).toBe(false);
    expect(f.position).toBe(-1);
    expect(say(f, "um morning")).toBe(true);
    expect(f.position).toBe(0);
  });

  it("follows reading with a misheard and a skipped word", () => {
    const f = follower(story);
    say(f, "morning light crept");
    expect(f.position).toBe(2);
    say(f, "morning light crept over quite harbour");
    expect(f.position).toBe(5);
    say(f, "morning light crept over quite harbour while fishermen"); // "walls" skipped
    expect(f.position).toBe(8);
  });

  it("moves one word on a loose match after two exact ones", () => {
    const f = follower(story);
    f.position = 12; // "beside"; next is "painted", heard as "pasted", which aligns with nothing
    expect(say(f, "nets beside pasted")).toBe(true);
    expect(f.position).toBe(13);
    f.position = 12;
    expect(say(f, "nets besides pasted")).toBe(false); // the two words before must be exact
  });

  it("does not jump to a single matching word far ahead", () => {
    const f = follower(story);
    f.position = 5;
    expect(say(f, storyWords[35]!)).toBe(false);
    expect(f.position).toBe(5);
  });

  it("jumps ahead when the last words are exact, four of them thirty words on", () => {
    const f = follower(story);
    f.position = 5;
    expect(say(f, storyWords.slice(33, 36).join(" "))).toBe(false);
    expect(say(f, storyWords.slice(32, 36).join(" "))).toBe(true);
    expect(f.position).toBe(35);
  });

  // Heard phrases by script index ("~12" is a near miss of word 12), from position 5 unless given.
  it.each<[string, string, number, number?]>([
    ["one fresh word two ahead, alone", "7", 5],
    ["one fresh word two ahead after the current word", "5 7", 7],
    ["one fresh word two ahead after a word of the reader's own", "anyway 7", 5],
    ["two fresh words two ahead", "6 7", 7],
    ["one fresh word three ahead", "8", 5],
    ["a skipped word inside a run of fresh words", "7 8 9", 9],
    ["two fresh words after two skipped ones, exact at the end", "8 9", 9],
    ["two exact words five ahead are not enough", "11 12", 5],
    ["three exact words seven ahead", "10 11 12", 12],
    ["three exact words twenty ahead are not enough", "23 24 25", 5],
    ["four exact words twenty ahead", "22 23 24 25", 25],
    ["a near miss at the end of a far run", "10 11 ~12", 5],
    ["only the current word", "10", 10, 10],
    ["the words already read", "8 9 10", 10, 10],
  ])("accepting a move: %s", (_name, phrase, expected, start = 5) => {
    const f = follower(story);
    f.position = start;
    const word = (x: string) => (/^\d+$/.test(x) ? storyWords[Number(x)]! : x);
    const heard = phrase.split(" ").map((x) => (x.startsWith("~") ? word(x.slice(1)).slice(0, -1) + "x" : word(x)));
    f.update(heard);
    expect(f.position).toBe(expected);
  });

  describe("reading again from ten words back", () => {
    const at30 = () => {
      const f = follower(story);
      f.position = 30;
      return f;
    };
    const w = (from: number, to: number) => storyWords.slice(from, to + 1).join(" ");

    it("moves back after three exact words when the word before was near the old position", () => {
      const f = at30();
      expect(say(f, `${storyWords[30]} ${w(20, 22)}`)).toBe(true);
      expect(f.position).toBe(22);
    });

    it("stays with only two exact words", () => {
      const f = at30();
      expect(say(f, `${storyWords[30]} ${w(21, 22)}`)).toBe(false);
      expect(f.position).toBe(30);
    });

    it("stays when the word before was not near the old position", () => {
      const f = at30();
      expect(say(f, `${storyWords[5]} ${w(20, 22)}`)).toBe(false);
      expect(f.position).toBe(30);
    });

    it("stays when every heard word belongs to the re-read run", () => {
      const f = at30();
      expect(say(f, w(19, 22))).toBe(false);
      expect(f.position).toBe(30);
    });
  });

  describe("relocation", () => {
    const filler = Array.from({ length: 120 }, (_, i) => `filler${i}`).join(" ");

    it("moves to a five-word phrase that occurs once, far outside the window", () => {
      const f = follower(`intro words here ${filler} the secret of this whole speech ${filler}`);
      f.position = 1;
      expect(say(f, "so the secret of this whole speech")).toBe(true);
      expect(f.position).toBe(3 + 120 + 5);
    });

    it("does not move to a phrase that occurs twice", () => {
      const f = follower(`intro words here ${filler} the secret of this whole speech ${filler} the secret of this whole speech`);
      f.position = 1;
      expect(say(f, "the secret of this whole speech")).toBe(false);
      expect(f.position).toBe(1);
    });

    it("needs five heard words", () => {
      const f = follower(`intro words here ${filler} the secret of this whole ${filler}`);
      f.position = 1;
      expect(say(f, "secret of this whole")).toBe(false);
    });
  });

  it("re-splits heard words the way the script writes them", () => {
    expect(follower("i left my notebook here").resplit(["note", "book"])).toEqual(["notebook"]);
    expect(follower("i left my note book here").resplit(["notebook"])).toEqual(["note", "book"]);
    expect(follower("a notebook and a note book").resplit(["note", "book"])).toEqual(["note", "book"]);
  });

  it("matches a Traditional script read by a Simplified recogniser", () => {
    const m = scriptWordsFromText(["我們今天發表新產品，請大家多多支持。"]);
    const heard = heardWords("我们今天发表新产品，请大家多多支持。", languageKit("zh-CN"));
    expect(heard).toEqual(m.words);
    const f = new ScriptFollower(m.words, languageKit("zh-TW"), m.names);
    f.update(heard);
    expect(f.position).toBe(m.words.length - 1);
  });

  it("follows numbers said as words and names heard by sound", () => {
    const f = follower("Please welcome our guest Philip to the stage at two today");
    say(f, "please welcome our guest filip");
    expect(f.position).toBe(4);
    say(f, "please welcome our guest filip 2 the stage at 2");
    expect(f.position).toBe(9);
  });
});

describe("followHints", () => {
  it("gives the next distinct written words, names first, without edge punctuation", () => {
    const m = scriptWordsFromText(["Hello, dear friends. Today Anna and Bob say hello to (dear) Anna!"]);
    expect(followHints(m, 0).phrases).toEqual(["Anna", "Bob", "dear", "friends", "Today", "and", "say", "hello", "to"]);
    expect(followHints(m, m.words.length - 1).phrases).toEqual([]);
    expect(followHints(m, -1).phrases[0]).toBe("Anna");
  });

  it("holds at most sixty words", () => {
    const m = scriptWordsFromText([Array.from({ length: 100 }, (_, i) => `word${i}`).join(" ")]);
    const hints = followHints(m, 9).phrases;
    expect(hints).toHaveLength(60);
    expect(hints[0]).toBe("word10");
  });
});

describe("HintRefresh", () => {
  const m = scriptWordsFromText([Array.from({ length: 200 }, (_, i) => `word${i}`).join(" ")]);

  it("sends new hints once the position has moved a few words either way from the last ones", () => {
    // Each step: how the position was reached, where, and where the hints sent then start.
    const steps: Array<[string, "moved" | "now", number, string | null]> = [
      ["a session starts", "now", -1, "word0"],
      ["one word read", "moved", 0, null],
      ["three words read", "moved", 2, null],
      ["four words read", "moved", 3, "word4"],
      ["read on by three", "moved", 6, null],
      ["a long stretch read", "moved", 40, "word41"],
      ["a final text where the hints were sent", "now", 40, "word41"],
      ["back by three", "moved", 37, null],
      ["back by four", "moved", 36, "word37"],
      ["a jump by hand", "now", 150, "word151"],
      ["near the end", "moved", 199, ""],
    ];
    const refresh = new HintRefresh();
    for (const [what, how, position, first] of steps) {
      const hints = how === "now" ? refresh.now(m, position) : refresh.moved(m, position);
      expect(hints === null ? null : (hints.phrases[0] ?? ""), what).toBe(first);
    }
  });
});
