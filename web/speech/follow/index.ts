// Voice following: word normalisation, language kits, the script word model,
// the follower that keeps the reading position, and the recogniser's hints.
export { normalizeWord, hanFold } from "./normalize";
export { wordPieces } from "./pieces";
export { languageKit, neutralKit, englishSoundKey, type LanguageKit } from "./language-kit";
export { matchLevel, looseMatch, type MatchLevel } from "./match";
export {
  heardWords,
  scriptWords,
  scriptWordsFromText,
  type ScriptPiece,
  type ScriptParagraphInput,
  type ScriptWordModel,
} from "./words";
export { ScriptFollower, type AlignmentCandidate } from "./follower";
export { followHints, HintRefresh, HINT_REFRESH_WORDS, type SpeechHints } from "./hints";
