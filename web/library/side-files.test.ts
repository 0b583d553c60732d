/// <reference types="node" />
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { loadPage } from "./testing/load-page";
import { NodeFilesAdapter } from "./testing/node-files-adapter";

type SideFiles = typeof import("./side-files");

let files: NodeFilesAdapter;
let side: SideFiles;
const media = "Recordings/Video/talk.mp4";
const put = (path: string, content: string) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), content);
};

beforeEach(async () => {
  files = new NodeFilesAdapter();
  side = await loadPage<SideFiles>(files, "main", "../side-files");
});
afterEach(() => files.dispose());

describe("side files", () => {
  it("read as nothing when missing or damaged", async () => {
    expect([await side.readTranscript(media), await side.readCaptions(media), await side.readCaptionTracks(media), await side.readSkipped(media)]).toEqual([
      undefined,
      undefined,
      [],
      [],
    ]);
    put(side.transcriptPath(media), "{not json");
    put(side.captionTracksPath(media), '{"language":"de"}');
    put(side.captionCheckPath(media), JSON.stringify({ version: 2, flags: [] }));
    expect([await side.readTranscript(media), await side.readCaptionTracks(media), await side.readCaptionCheck(media)]).toEqual([undefined, [], undefined]);
    // JSON that isn't a transcript: a segment without its end, words that aren't a list, no segments.
    put(side.transcriptPath(media), JSON.stringify({ language: "en", segments: [{ start: 0, text: "hi", words: [] }] }));
    put(side.fillersPath(media), JSON.stringify({ segments: [{ start: 0, end: 1, text: "hi", words: {} }] }));
    expect([await side.readTranscript(media), await side.readFillers(media)]).toEqual([undefined, undefined]);
    put(side.fillersPath(media), JSON.stringify({ language: "en" }));
    expect(await side.readFillers(media)).toBeUndefined();
  });

  it("keep only the entries that have the expected fields", async () => {
    const track = { language: "de", label: "Deutsch", vtt: "WEBVTT\n\n" };
    put(side.captionTracksPath(media), JSON.stringify([track, { language: "fr", label: "Français" }, null]));
    put(
      side.skippedPath(media),
      JSON.stringify([
        { text: "a", at: 1, kind: "skipped" },
        { text: "b", at: 2, kind: "missing" },
        { text: "c", at: "3", kind: "reworded" },
      ]),
    );
    expect(await side.readCaptionTracks(media)).toEqual([track]);
    expect(await side.readSkipped(media)).toEqual([{ text: "a", at: 1, kind: "skipped" }]);
  });

  it("write compact JSON and WebVTT, and drop the skipped file once all is resolved", async () => {
    await side.writeSkipped(media, [
      { text: "a", heard: "ay", at: 1, kind: "skipped", resolved: true },
      { text: "b", heard: "bee", at: 2, kind: "reworded", extra: 1 } as never,
    ]);
    expect(readFileSync(files.abs(side.skippedPath(media)), "utf8")).toBe('[{"text":"b","heard":"bee","at":2,"kind":"reworded"}]');
    await side.writeSkipped(media, [{ text: "b", at: 2, kind: "reworded", resolved: true }]);
    expect(existsSync(files.abs(side.skippedPath(media)))).toBe(false);
    await side.writeCaptions(media, [{ start: 0, end: 1, text: "Hi" }]);
    expect(await side.readCaptions(media)).toEqual([{ start: 0, end: 1, text: "Hi" }]);
    await side.writeCaptionCheck(media, { version: 1, flags: ["x"] });
    expect(await side.readCaptionCheck(media)).toEqual({ version: 1, flags: ["x"] });
  });
});
