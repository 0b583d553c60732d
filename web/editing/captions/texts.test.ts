import { describe, expect, it } from "vitest";
import { captionMark, checkFound, checkPassed, flagText, savedMessage, scriptNote, skippedText, type CaptionsState } from "./texts";

const state = (over: Partial<CaptionsState>): CaptionsState => ({ status: "unchecked", hasCaptions: true, stale: false, skipped: 0, ...over });

describe("the captions tab's mark", () => {
  it.each([
    ["flagged", state({ status: "review", skipped: 2 }), false, "some flagged", "Check captions flagged some captions"],
    ["flagged, audio", state({ status: "review" }), true, "some flagged", "Check transcript flagged some lines"],
    ["one place off the script", state({ status: "passed", skipped: 1 }), false, "not as scripted", "One place differs from the script. Choose Edit captions to see it."],
    ["places off the script, audio", state({ skipped: 3 }), true, "not as scripted", "3 places differ from the script. Choose Edit transcript to see them."],
    ["passed", state({ status: "passed" }), false, "checked", "Captions checked and passed"],
    ["stale", state({ stale: true }), true, "not checked", "Transcript changed since the last check"],
    ["never checked", state({}), false, "not checked", "Captions not checked yet"],
    ["no captions", state({ hasCaptions: false }), false, "not checked", "No captions yet"],
    ["no transcript", state({ hasCaptions: false }), true, "not checked", "No transcript yet"],
  ])("%s", (_case, s, audio, kind, text) => expect(captionMark(s, audio)).toEqual({ kind, text }));
});

const flag = (kind: "mismatch" | "uncaptioned", heard = "a  b\nc") => ({ kind, heard, start: 0, end: 1 });

describe("what a check says", () => {
  it.each([
    ["one off, two added", [flag("mismatch"), flag("uncaptioned"), flag("uncaptioned")], true, false, "1 caption doesn't seem to match what's said. 2 captions were added for speech that had none."],
    ["two off", [flag("mismatch"), flag("mismatch")], true, false, "2 captions don't seem to match what's said."],
    ["one added, audio", [flag("uncaptioned")], true, true, "1 line was added for speech that had none."],
    ["no captions before", [flag("uncaptioned"), flag("uncaptioned")], false, false, "There were no captions, so here's what Velmora heard, as 2 captions to check."],
    ["no transcript before", [flag("uncaptioned")], false, true, "There was no transcript, so here's what Velmora heard, as 1 line to check."],
    ["nothing", [], true, false, null],
  ])("%s", (_case, flags, had, audio, text) => expect(checkFound(flags, had, audio)).toBe(text));

  it.each([
    [12, false, "The captions passed the check. They match everything that was said."],
    [0, false, "No speech was found in this recording, so there's nothing to caption."],
    [0, true, "No speech was found in this recording, so there's nothing to transcribe."],
  ])("passing with %s s of speech (audio %s)", (seconds, audio, text) => expect(checkPassed(seconds, audio)).toBe(text));

  it.each([
    [flag("mismatch"), false, "This doesn't seem to match what's said. Heard: “a b c”"],
    [flag("mismatch", "  "), false, "No speech was heard here."],
    [flag("uncaptioned"), false, "This speech had no caption, so Velmora added what it heard. Check the words."],
    [flag("uncaptioned"), true, "This speech wasn't in the transcript, so Velmora added what it heard. Check the words."],
  ])("flag %o (audio %s)", (f, audio, text) => expect(flagText(f, audio)).toBe(text));
});

describe("after saving", () => {
  it.each([
    [{ embedded: true, count: 3, left: null }, false, "Added 3 captions to the video. Viewers can turn them on in their player."],
    [{ embedded: false, count: 1, left: 1 }, false, "Saved 1 caption with the video. 1 caption still flagged. Choose Edit captions to see it."],
    [{ embedded: false, count: 4, left: 2 }, true, "Saved the transcript (4 lines) with the recording. You'll find a link to it under the player. 2 lines still flagged. Choose Edit transcript to see them."],
    [{ embedded: true, count: 2, left: 0 }, false, "Added 2 captions to the video. Viewers can turn them on in their player. The captions passed the check."],
  ])("%o (audio %s)", (saved, audio, text) => expect(savedMessage(saved, audio)).toBe(text));
});

describe("places that differ from the script", () => {
  it.each([
    [{ kind: "skipped" as const, text: "and the lawn", at: 1 }, false, { lead: "Not said, so it's left out:", words: "and the lawn" }],
    [{ kind: "reworded" as const, text: "garden", heard: "yard", at: 1 }, false, { lead: "Said differently, so garden is captioned as heard. Check the words:", words: "yard" }],
    [{ kind: "unscripted" as const, text: "well", heard: "well", at: 1 }, true, { lead: "Not in the script, so it's written as heard. Check the words:", words: "well" }],
  ])("%o (audio %s)", (entry, audio, expected) => expect(skippedText(entry, audio)).toEqual(expected));

  it.each([
    [{ skipped: 1, unspoken: 3, unscripted: 0 }, false, "One place differs from the script. Words that weren't said are left out, and words said differently or added are captioned as heard. Check each one below."],
    [{ skipped: 2, unspoken: 0, unscripted: 0 }, true, "2 places differ from the script. Words that weren't said are left out, and words said differently or added are written as heard. Check each one below."],
    [{ skipped: 0, unspoken: 3, unscripted: 2 }, false, "3 script words weren't said and are left out. 2 words said that aren't in the script are captioned as heard."],
    [{ skipped: 0, unspoken: 0, unscripted: 0 }, false, null],
  ])("the note for %o", (made, audio, text) => expect(scriptNote(made, audio)).toBe(text));
});
