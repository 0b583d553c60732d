// The worker's failure sentences, apart from the worker's code so the page can name them without
// loading the decoder or the model's library.
export const NO_TOKENIZER = "The speech model has no tokenizer.";
export const NO_SOUND = "This file has no sound to transcribe.";
export const CANT_DECODE = "This browser can't decode this file's audio.";
