import { describe, expect, it } from "vitest";
import { hanPairCount, hanPairs } from "./han-table";
import { englishSoundKey, languageKit, neutralKit } from "./language-kit";
import { hanFold, normalizeWord } from "./normalize";
import { wordPieces } from "./pieces";
import { heardWords, scriptWords, scriptWordsFromText } from "./words";

describe("normalizeWord", () => {
  it.each([
    ["Café", "cafe"],
    ["cafe", "cafe"],
    ["don’t", "dont"],
    ["Don't!", "dont"],
    ["—", ""],
    ["«Größe»", "große"],
    ["ﬁne", "fine"], // compatibility ligature
    ["שָׁלוֹם", "שלום"], // Hebrew points
    ["مُحَمَّد", "محمد"], // Arabic vowel marks
    ["नमस्ते", "नमस्ते"], // Devanagari keeps its own marks
    ["１２３", "123"],
    ["İstanbul", "istanbul"],
    ["臺灣發展", "台湾发展"],
    ["头发", "头发"],
  ])("%s → %s", (input, output) => {
    expect(normalizeWord(input)).toBe(output);
  });
});

describe("Han fold table", () => {
  const chars = Array.from(hanPairs);
  const sources = new Map<string, string>();
  for (let i = 0; i < chars.length; i += 2) sources.set(chars[i]!, chars[i + 1]!);

  it("is one-to-one, never maps a character to itself, and folding twice changes nothing", () => {
    expect(chars.length).toBe(hanPairCount * 2);
    expect(sources.size).toBe(hanPairCount);
    for (const [from, to] of sources) {
      expect(to).not.toBe(from);
      expect(sources.has(to)).toBe(false);
    }
    const all = [...sources.keys()].join("");
    expect(hanFold(hanFold(all))).toBe(hanFold(all));
  });

  it.each([
    ["乾", "干"], ["後", "后"], ["著", "着"], ["於", "于"], ["係", "系"], ["發", "发"], ["髮", "发"],
    ["麵", "面"], ["裡", "里"], ["裏", "里"], ["臺", "台"], ["檯", "台"], ["雲", "云"], ["鍾", "钟"],
  ])("folds %s to %s", (from, to) => {
    expect(hanFold(from)).toBe(to);
  });
});

describe("word pieces", () => {
  it.each<[string, string[]]>([
    ["e-mail", ["e-", "mail"]],
    ["well—known–ish", ["well—", "known–", "ish"]],
    ["--", ["-", "-"]],
    ["hello,", ["hello,"]],
  ])("%s", (token, pieces) => {
    expect(wordPieces(token)).toEqual(pieces);
  });

  it("segments unspaced scripts, Traditional Chinese by its Simplified form", () => {
    const trad = wordPieces("我們今天發表新產品。");
    const simp = wordPieces("我们今天发表新产品。");
    expect(trad.join("")).toBe("我們今天發表新產品。");
    expect(trad.map((p) => p.length)).toEqual(simp.map((p) => p.length));
    expect(trad.length).toBeGreaterThan(3);
    expect(wordPieces("สวัสดีครับ").length).toBeGreaterThan(1);
  });
});

describe("language kits", () => {
  it("are keyed by the primary subtag and cached", () => {
    expect(languageKit("en-GB")).toBe(languageKit("EN_us"));
    expect(languageKit(null)).toBe(neutralKit);
    expect(languageKit("")).toBe(neutralKit);
    expect([...languageKit("fr-CA").fillers]).toEqual(["hm", "hmm", "mm", "mmm", "euh", "heu", "hum"]);
    expect(languageKit("constructor").fillers.size).toBe(4);
    expect(languageKit("de").sameSound.size).toBe(0);
    expect(languageKit("de").soundKey).toBeUndefined();
  });

  it("groups English sound-alikes under their first word", () => {
    const kit = languageKit("en");
    expect(kit.sameSound.get("2")).toBe("to");
    expect(kit.sameSound.get("to")).toBe("to");
    expect(kit.sameSound.get("theyre")).toBe("there");
    expect(kit.sameSound.get("3rd")).toBe("third");
    expect(kit.sameSound.size).toBe(new Set(kit.sameSound.keys()).size);
  });

  it.each([
    ["knight", "nat"], ["night", "nat"], ["philip", "falap"], ["filip", "falap"], ["wright", "rat"],
    ["psalm", "salm"], ["xerox", "saraks"], ["whale", "al"], ["church", "XarX"], ["nation", "naXan"],
    ["judge", "jadg"], ["science", "sank"], ["think", "0ank"], ["queue", "ka"], ["bell", "bal"],
    ["café", "café"], ["the", "0a"],
  ])("sound key of %s is %s", (word, key) => {
    expect(englishSoundKey(word)).toBe(key);
  });
});

describe("heard words", () => {
  it("normalises, splits and drops the kit's fillers", () => {
    expect(heardWords("Um, so the e-mail — uh  went out. Hmm", languageKit("en"))).toEqual(["so", "the", "e", "mail", "went", "out"]);
    expect(heardWords("um euh", neutralKit)).toEqual(["um", "euh"]);
    expect(heardWords("   ")).toEqual([]);
  });
});

describe("script word model", () => {
  it("keeps pieces, written forms and marks per run", () => {
    const model = scriptWords([
      { type: "heading", level: 1, runs: [{ text: "Meet ", marks: [] }, { text: "Phil", marks: ["bold"] }, { text: "ip — now.", marks: [] }] },
    ]);
    expect(model.words).toEqual(["meet", "philip", "now"]);
    expect(model.written).toEqual(["Meet", "Philip", "now."]);
    expect(model.kinds).toEqual([{ type: "heading", level: 1 }]);
    expect(model.paragraphs[0]).toEqual([
      { kind: "word", index: 0, text: "Meet" },
      { kind: "space", text: " " },
      { kind: "word", index: 1, text: "Phil", marks: ["bold"] },
      { kind: "word", index: 1, text: "ip" },
      { kind: "space", text: " " },
      { kind: "space", text: "—" },
      { kind: "space", text: " " },
      { kind: "word", index: 2, text: "now." },
    ]);
  });

  it("finds names written capitalised away from sentence starts", () => {
    const model = scriptWordsFromText([
      // Sentence starts: after ".", "!", "?" or ":" with only closing marks behind them (so also after "e.g.").
      "Today Anna met Bob. Then Carl said: Dana (the boss.) Eve left! Frank came. e.g. Gina stayed",
      "Hugo starts a paragraph, and OK is not a name, but McKay is.",
    ]);
    expect([...model.names].sort()).toEqual(["anna", "bob", "carl", "mckay"]);
  });
});
