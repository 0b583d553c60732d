import { describe, expect, it } from "vitest";
import { parseTakeFile } from "./take-file";

const track = (over: Record<string, unknown> = {}) => ({ role: "screen", file: "screen.mp4", durationMs: 5000, startedAtMs: 1000, audio: "aac", ...over });
const take = (...tracks: unknown[]) => JSON.stringify({ kind: "take", tracks });

describe("parseTakeFile", () => {
  it("reads well-formed takes and refuses damaged or path-escaping ones", () => {
    const cases: [string, string, boolean][] = [
      ["both tracks", take(track(), track({ role: "camera", file: "camera.webm", audio: "none" })), true],
      ["no tracks", take(), true],
      ["without audio", JSON.stringify({ kind: "take", tracks: [{ role: "camera", file: "c.webm", durationMs: 0, startedAtMs: 0 }] }), true],
      ["not JSON", "{kind: take", false],
      ["another kind", JSON.stringify({ kind: "project", tracks: [] }), false],
      ["tracks not a list", JSON.stringify({ kind: "take", tracks: {} }), false],
      ["a list at the top", JSON.stringify([track()]), false],
      ["unknown role", take(track({ role: "microphone" })), false],
      ["a track that is null", take(null), false],
      ["duration a string", take(track({ durationMs: "5000" })), false],
      ["start not finite", '{"kind":"take","tracks":[{"role":"screen","file":"a.mp4","durationMs":1,"startedAtMs":1e999}]}', false],
      ["audio a number", take(track({ audio: 2 })), false],
      ["file up a folder", take(track({ file: "../x" })), false],
      ["file in a sub-folder", take(track({ file: "sub/x.mp4" })), false],
      ["file an absolute path", take(track({ file: "/etc/passwd" })), false],
      ["file with a backslash", take(track({ file: "..\\x" })), false],
      ["hidden file", take(track({ file: ".x.mp4" })), false],
      ["empty file name", take(track({ file: "" })), false],
    ];
    for (const [label, text, ok] of cases) expect(parseTakeFile(text) !== null, label).toBe(ok);
    expect(parseTakeFile(take(track({ extra: 1 })))).toEqual({ kind: "take", tracks: [track()] });
  });
});
