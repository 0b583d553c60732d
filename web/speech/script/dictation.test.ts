import { describe, expect, it } from "vitest";
import { dictationPieces, formatDictation } from "./dictation";

describe("formatDictation", () => {
  it.each<[string, string, string, string, string]>([
    ["spoken punctuation and a new paragraph", "hello comma world period new paragraph how are you question mark", "", "en-US", "Hello, world.\nHow are you?"],
    ["period after a comma replaces it", "yes, period", "", "en-GB", "Yes."],
    ["two-word phrases win over their parts", "wait exclamation point stop full stop semi colon go", "", "en-US", "Wait! Stop; go"],
    ["spoken words are matched without their marks and case", "Hello. Comma, there", "", "en-US", "Hello, there"],
    ["a mark with nothing before it stands alone", "comma then", "", "en-US", ", Then"],
    ["a mark after a line break stands alone", "new line period", "", "en-US", "\n."],
    ["a lone i becomes I, also before an apostrophe or a mark", "i think i'm right and i, it is idle", "", "en-US", "I think I'm right and I, it is idle"],
    ["in French the English words stay words", "bonjour comma monde", "", "fr-FR", "Bonjour comma monde"],
    ["in French a lone i is left", "i", "Oui ", "fr-FR", "i"],
    ["no capital in the middle of a sentence", "and more", "We said", "en-US", "and more"],
    ["a capital after a sentence end with a closing quote", "next one", "He said “stop.” ", "en-US", "Next one"],
    ["a digit takes the capital", "3 apples period then", "", "en-US", "3 apples. Then"],
    ["a blank text before starts a sentence", "ok", "   ", "en-US", "Ok"],
    ["Turkish capitals follow the language", "istanbul", "", "tr-TR", "İstanbul"],
    ["an abbreviation's dot mid-word does not start a sentence", "e.g. this", "", "en-US", "E.g. This"],
  ])("%s", (_name, text, before, language, expected) => {
    expect(formatDictation(text, before, language)).toBe(expected);
  });
});

describe("dictationPieces", () => {
  it.each<[string, string, string, string, string[] | null]>([
    ["between two letters: a space on both sides", "and", "a", "b", [" and "]],
    ["after a space, before a space: none", "word", " ", " ", ["word"]],
    ["at the start of an empty paragraph", "Hello", "", "", ["Hello"]],
    ["before punctuation: no space before", ", then", "d", "", [", then"]],
    ["a closing quote needs no space before it", "” said", "d", "", ["” said"]],
    ["before an opening quote or bracket: a space after", "word", " ", "“", ["word "]],
    ["before a straight quote or a digit", "word", " ", "'", ["word "]],
    ["a line break splits; pieces are trimmed", "end. \n Next", "x", "y", [" end.", "Next "]],
    ["a lone line break only splits", "\n", "x", "", ["", ""]],
    ["blank text goes nowhere", "   ", "x", "y", null],
  ])("%s", (_name, text, before, after, expected) => {
    expect(dictationPieces(text, before, after)).toEqual(expected);
  });
});
