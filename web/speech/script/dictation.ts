// Turning what the recogniser heard into script text: spoken punctuation in
// English, sentence capitals, and the spacing that fits the text around the cursor.

const spokenMarks: readonly (readonly [readonly string[], string])[] = [
  [["exclamation", "point"], "!"],
  [["exclamation", "mark"], "!"],
  [["question", "mark"], "?"],
  [["new", "paragraph"], "\n"],
  [["new", "line"], "\n"],
  [["full", "stop"], "."],
  [["semi", "colon"], ";"],
  [["semicolon"], ";"],
  [["period"], "."],
  [["comma"], ","],
  [["colon"], ":"],
];

const bare = (word: string) => word.toLowerCase().replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, "");

function spokenMarkAt(words: readonly string[], at: number): [mark: string, length: number] | null {
  for (const [phrase, mark] of spokenMarks) {
    if (phrase.every((word, i) => at + i < words.length && bare(words[at + i]!) === word)) return [mark, phrase.length];
  }
  return null;
}

const trailingPunctuation = /[,.;:!?…]+$/;
// A lone "i", also before an apostrophe ("i'm") or a mark ("i,").
const loneI = /^i(?=$|['’]|[^\p{L}])/u;
const sentenceEndBefore = /[.!?]["'”’»)\]}]*\s*$/;
const closers = /["'”’»)\]}]/;

function capitalise(text: string, before: string, language: string): string {
  let due = before.trim() === "" || sentenceEndBefore.test(before);
  let ended = false;
  let out = "";
  for (const ch of text) {
    if (ch === "\n") {
      due = true;
      ended = false;
      out += ch;
      continue;
    }
    if (/\p{L}/u.test(ch)) {
      let letter = ch;
      if (due) {
        try {
          letter = ch.toLocaleUpperCase(language);
        } catch {
          letter = ch.toUpperCase();
        }
        due = false;
      }
      ended = false;
      out += letter;
      continue;
    }
    if (/\p{N}/u.test(ch)) {
      due = false;
      ended = false;
    } else if (ch === "." || ch === "!" || ch === "?") ended = true;
    else if (/\s/.test(ch)) {
      if (ended) due = true;
    } else if (!closers.test(ch)) ended = false;
    out += ch;
  }
  return out;
}

/**
 * The text to insert for a final result of dictation: in English the spoken
 * punctuation becomes marks and line breaks, and sentences start with a
 * capital given the text before the cursor.
 */
export function formatDictation(text: string, before: string, language: string): string {
  const words = text.split(/\s+/).filter(Boolean);
  const english = language.toLowerCase().startsWith("en");
  const tokens: string[] = [];
  for (let at = 0; at < words.length; ) {
    const spoken = english ? spokenMarkAt(words, at) : null;
    if (spoken) {
      const [mark, length] = spoken;
      at += length;
      const last = tokens.length - 1;
      if (mark === "\n" || last < 0 || tokens[last] === "\n") tokens.push(mark);
      else tokens[last] = tokens[last]!.replace(trailingPunctuation, "") + mark;
      continue;
    }
    const word = words[at++]!;
    tokens.push(english ? word.replace(loneI, "I") : word);
  }
  let joined = "";
  tokens.forEach((token, i) => {
    joined += i === 0 || token === "\n" || tokens[i - 1] === "\n" ? token : " " + token;
  });
  return capitalise(joined, before, language);
}

const noSpaceBefore = /^[,.;:!?…)\]}”’]/;
const spaceAfterWhenNext = /^[\p{L}\p{N}“‘"'([]/u;

/**
 * The pieces dictated text goes in as, one per paragraph, with the spaces that
 * separate it from the characters before and after the selection; null when
 * there is nothing to insert. Empty pieces only split the paragraph.
 */
export function dictationPieces(text: string, charBefore: string, charAfter: string): string[] | null {
  if (!/\S/.test(text) && !text.includes("\n")) return null;
  const pieces = text.split("\n").map((piece) => piece.trim());
  const first = pieces[0]!;
  if (first && charBefore !== "" && !/\s/.test(charBefore) && !noSpaceBefore.test(first)) pieces[0] = " " + first;
  const lastAt = pieces.length - 1;
  if (pieces[lastAt] && spaceAfterWhenNext.test(charAfter)) pieces[lastAt] += " ";
  return pieces;
}
