// Hearing the speaker: the recognisers behind one interface, and the listener the pages read.
export * from "./types";
export { NativeRecognizer } from "./native-recognizer";
export { WebSpeechRecognizer, webSpeechErrorText, elsewhere, type BrowserRecognition } from "./web-speech-recognizer";
export { WhisperRecognizer, whisperLanguage, canRunWhisper } from "./whisper-recognizer";
export { BrowserRecognizer } from "./browser-recognizer";
export { SpeechListener, listSpeechEngines } from "./speech-listener";
export { speechLanguageTags, speechLanguageChoices, defaultSpeechLanguage } from "./languages";
