// What voice following knows of a language: its filler sounds, and for
// English the words that sound alike and a rough sound key for names.

export interface LanguageKit {
  /** The primary language subtag, "" for the neutral kit. */
  key: string;
  /** Normalised filler words, never counted as heard words. */
  fillers: ReadonlySet<string>;
  /** Normalised word → the first word of its sound-alike group. */
  sameSound: ReadonlyMap<string, string>;
  /** Sound key of a normalised word; present only where the language has one. */
  soundKey?: (word: string) => string;
}

const baseFillers = ["hm", "hmm", "mm", "mmm"];

const languageFillers: Record<string, string[]> = {
  en: ["um", "umm", "uh", "uhm", "er", "erm", "ah"],
  de: ["ah", "ahm", "hmm"],
  es: ["eh", "em", "ehm"],
  fr: ["euh", "heu", "hum"],
  it: ["eh", "ehm", "uhm"],
  nl: ["eh", "ehm", "uh", "uhm"],
  pt: ["ahn", "hum", "eh"],
};

const englishSameSound = [
  "there their theyre", "to too two 2", "for four fore 4", "your youre", "right write rite", "know no",
  "knew new", "by buy bye", "hear here", "weather whether", "where wear", "then than", "one won 1",
  "eight ate 8", "see sea", "whole hole", "our hour", "whose whos", "okay ok", "zero 0", "three 3",
  "five 5", "six 6", "seven 7", "nine 9", "ten 10", "eleven 11", "twelve 12", "thirteen 13",
  "fourteen 14", "fifteen 15", "sixteen 16", "seventeen 17", "eighteen 18", "nineteen 19", "twenty 20",
  "thirty 30", "forty 40", "fifty 50", "sixty 60", "seventy 70", "eighty 80", "ninety 90", "hundred 100",
  "first 1st", "second 2nd", "third 3rd",
];

/** A rough English sound key: silent letters dropped, like sounds merged, vowels reduced to "a". */
export function englishSoundKey(word: string): string {
  if (!/^[a-z]+$/.test(word)) return word;
  let w = word;
  if (w.length > 3 && /[^aeiou]e$/.test(w)) w = w.slice(0, -1);
  w = w
    .replace(/^(kn|gn|pn)/, "n")
    .replace(/^wr/, "r")
    .replace(/^ps/, "s")
    .replace(/^x/, "s")
    .replace(/^wh/, "w");
  w = w
    .replace(/ph/g, "f")
    .replace(/gh/g, "")
    .replace(/ck/g, "k")
    .replace(/sch/g, "sk")
    .replace(/tch/g, "X")
    .replace(/dge/g, "j")
    .replace(/c(?=[eiy])/g, "s")
    .replace(/ch|sh|ti(?=on)/g, "X")
    .replace(/th/g, "0")
    .replace(/[cq]/g, "k")
    .replace(/x/g, "ks")
    .replace(/z/g, "s");
  return w.replace(/[aeiouyhw]+/g, "a").replace(/([^a])\1+/g, "$1");
}

function memoised(fn: (word: string) => string): (word: string) => string {
  const cache = new Map<string, string>();
  return (word) => {
    let key = cache.get(word);
    if (key === undefined) {
      key = fn(word);
      cache.set(word, key);
    }
    return key;
  };
}

function buildKit(key: string): LanguageKit {
  const fillers = new Set([...baseFillers, ...(Object.hasOwn(languageFillers, key) ? languageFillers[key]! : [])]);
  if (key !== "en") return { key, fillers, sameSound: new Map() };
  const sameSound = new Map<string, string>();
  for (const group of englishSameSound) {
    const words = group.split(" ");
    for (const w of words) sameSound.set(w, words[0]!);
  }
  return { key, fillers, sameSound, soundKey: memoised(englishSoundKey) };
}

const kits = new Map<string, LanguageKit>();

/** The kit of a language tag such as "en-US"; null or "" gives the neutral kit. Kits are built once per page. */
export function languageKit(tag: string | null | undefined): LanguageKit {
  const key = (tag ?? "").split(/[-_]/)[0]!.toLowerCase();
  let kit = kits.get(key);
  if (!kit) {
    kit = buildKit(key);
    kits.set(key, kit);
  }
  return kit;
}

export const neutralKit: LanguageKit = languageKit(null);
