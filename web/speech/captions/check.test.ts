import { describe, expect, it } from "vitest";
import { captionCues } from "./cues";
import {
  checkFlags,
  checkStatus,
  checkWords,
  cueKey,
  cuesHash,
  flagsOnCues,
  reviewedCheck,
  speechSpans,
  uncoveredStretches,
  type CaptionCheck,
} from "./check";
import { languageKit } from "../follow/index";
import { say, transcriptOf } from "./testing";

describe("speech spans and uncovered stretches", () => {
  it("merge words less than a second apart", () => {
    const t = transcriptOf([
      { text: "a", start: 0, end: 1 },
      { text: "b", start: 1.9, end: 2 },
      { text: "c", start: 3.1, end: 4 },
      { text: "bad", start: 5, end: 4.5 },
    ]);
    expect(speechSpans(t)).toEqual([
      { start: 0, end: 2 },
      { start: 3.1, end: 4 },
    ]);
  });

  it.each([
    ["no cues: a whole span of 0.2 s counts", [], [{ start: 1, end: 1.2 }], [{ start: 1, end: 1.2 }]],
    ["no cues: a whole span under 0.2 s does not", [], [{ start: 1, end: 1.19 }], []],
    ["cue widened by 0.5 s covers the edges", [{ start: 1.5, end: 3.5 }], [{ start: 1, end: 4 }], []],
    ["a partly covered span keeps only parts of 1.5 s", [{ start: 2, end: 3 }], [{ start: 0.5, end: 4.5 }], []],
    ["…and keeps those that long", [{ start: 3, end: 4 }], [{ start: 0, end: 6 }], [{ start: 0, end: 2.5 }, { start: 4.5, end: 6 }]],
  ])("%s", (_name, cues, spans, expected) => {
    const withText = cues.map((c) => ({ ...c, text: "x" }));
    expect(uncoveredStretches(withText, spans)).toEqual(expected);
  });

  it("compares words without brackets and fillers, and Han characters one by one", () => {
    const en = languageKit("en");
    expect(checkWords("[Music] Um, well (laughs) it's FINE", en)).toEqual(["well", "its", "fine"]);
    expect(checkWords("我们走吧 ok", languageKit("zh"))).toEqual(["我", "们", "走", "吧", "ok"]);
  });
});

describe("check flags", () => {
  const said = say("the weather is lovely today so let us go outside and play | we will come back home before it gets dark", 0, 0.3, 0.05, 3);
  const transcript = transcriptOf(said);
  const cues = captionCues(said.map((w) => ({ ...w, source: "transcript" as const })));

  it("finds nothing when the captions are what was said", () => {
    expect(cues.length).toBeGreaterThan(1);
    expect(checkFlags(cues, transcript)).toEqual([]);
  });

  it("flags a cue edited to other words as a mismatch, and the speech of a deleted cue as uncaptioned", () => {
    const edited = cues.map((c, i) => (i === 0 ? { ...c, text: "completely different words here\nnothing alike at all" } : c));
    const mismatch = checkFlags(edited, transcript);
    expect(mismatch).toEqual([{ kind: "mismatch", heard: cues[0]!.text.replace("\n", " "), start: cues[0]!.start, end: cues[0]!.end }]);

    const last = cues.at(-1)!;
    const deleted = checkFlags(cues.slice(0, -1), transcript);
    expect(deleted).toEqual([{ kind: "uncaptioned", heard: last.text.replace("\n", " "), start: last.start, end: expect.closeTo(said.at(-1)!.end, 6) }]);
  });

  it("a minor misspelling or two words heard differently stay fine", () => {
    const near = cues.map((c, i) => (i === 0 ? { ...c, text: c.text.replace("lovely", "lovly").replace("today", "tonight") } : c));
    expect(checkFlags(near, transcript)).toEqual([]);
  });
});

describe("check records", () => {
  const cues = [
    { start: 0, end: 1.5, text: "Hello there" },
    { start: 2, end: 3, text: "General Kenobi" },
  ];

  it("hash the cues' WebVTT text with FNV-1a, so an edit makes the check unchecked", () => {
    // FNV-1a of "WEBVTT\n\n", worked out by hand.
    expect(cuesHash([])).toBe("8d2fe3c5");
    expect(cuesHash(cues)).toMatch(/^[0-9a-f]{8}$/);
    const record: CaptionCheck = { version: 1, at: 1, captions: cuesHash(cues), flags: [] };
    const edited = [cues[0]!, { ...cues[1]!, text: "General Kenobi!" }];
    const cases: [CaptionCheck | undefined, typeof cues | undefined, string][] = [
      [undefined, cues, "unchecked"],
      [record, cues, "passed"],
      [{ ...record, flags: [{ kind: "mismatch", heard: "x", start: 0, end: 1.5 }] }, cues, "review"],
      [record, edited, "unchecked"],
      // A check of the file's own track holds while the app has no captions of its own.
      [{ ...record, captions: "00000000", embedded: true }, undefined, "passed"],
      [{ ...record, captions: "00000000", embedded: true }, cues, "unchecked"],
      [{ ...record, captions: cuesHash([]) }, undefined, "passed"],
    ];
    for (const [check, appCues, status] of cases) expect(checkStatus(check, appCues)).toBe(status);
  });

  it("put flags on their cues, turn speech without a cue into cues, and rebuild the record after a review", () => {
    const mismatch = { kind: "mismatch" as const, heard: "hello bear", start: 0, end: 1.5 };
    const missing = { kind: "uncaptioned" as const, heard: "you were", start: 1.6, end: 1.9 };
    const flagged = flagsOnCues(cues, [missing, mismatch]);
    expect(flagged).toEqual([
      { ...cues[0], flag: mismatch },
      { start: 1.6, end: 1.9, text: "you were", flag: missing },
      { ...cues[1] },
    ]);
    const checked = new Set([cueKey(cues[1]!)]);
    expect(reviewedCheck(checked, flagged, 7)).toEqual({ version: 1, at: 7, captions: cuesHash(flagged), flags: [mismatch, missing] });
    const resolved = flagged.map((c) => (c.flag === missing ? { ...c, flag: { ...missing, resolved: true } } : c));
    expect(reviewedCheck(checked, resolved, 7)?.flags).toEqual([mismatch]);
    // A checked cue that has since changed, or an unflagged cue never checked, leaves no record.
    expect(reviewedCheck(new Set([...checked, "0 1 gone"]), flagged)).toBeUndefined();
    expect(reviewedCheck(new Set(), flagged)).toBeUndefined();
  });
});

describe("embedded tracks", () => {
  it("take their language from the transcript's and their codec from the container", async () => {
    const { trackLanguage, subtitleCodec, embedArgs } = await import("./tracks");
    expect([trackLanguage("en"), trackLanguage("PT-br"), trackLanguage("zh-Hant"), trackLanguage("fi"), trackLanguage(undefined)]).toEqual(["eng", "por", "zho", "und", "und"]);
    expect(["a.mp4", "a.M4V", "a.mov", "a.webm", "a.mkv", "a.wav", "a.ogg"].map(subtitleCodec)).toEqual(["mov_text", "mov_text", "mov_text", "webvtt", "webvtt", undefined, undefined]);
    expect(embedArgs("in.webm", "c.vtt", "out.webm", "webvtt", "deu", false)).toEqual([
      "-hide_banner", "-v", "error", "-y", "-i", "in.webm", "-i", "c.vtt", "-map", "0:v?", "-map", "0:a?", "-map", "1:0",
      "-c", "copy", "-c:s", "webvtt", "-metadata:s:s:0", "language=deu", "-metadata:s:s:0", "title=Captions", "-disposition:s:0", "default", "out.webm",
    ]);
    expect(embedArgs("in.mp4", "c.vtt", "out.mp4", "mov_text", "eng", true).slice(-8)).toEqual([
      "title=Captions", "-metadata:s:s:0", "handler_name=Captions", "-disposition:s:0", "default", "-movflags", "+faststart", "out.mp4",
    ]);
  });
});
