import { describe, expect, it } from "vitest";
import { conflictName, contentTypeOf, parseState } from "./state";

describe("conflict names", () => {
  it.each([
    ["Scripts/Talk.md", "Desk", "Scripts/Talk (from Desk).md"],
    ["Projects/Trip.project.json", "Chrome on Linux", "Projects/Trip (from Chrome on Linux).project.json"],
    ["Scripts/.notes", "Desk", "Scripts/.notes (from Desk)"],
    ["Recordings/Video/clip.final.mp4", "", "Recordings/Video/clip.final (from another device).mp4"],
    ["Scripts/README", "Laptop", "Scripts/README (from Laptop)"],
  ])("%s for %s", (path, device, expected) => {
    expect(conflictName(path, device)).toBe(expected);
  });
});

describe("the state file", () => {
  it("reads the older forms and starts fresh from what it can't read", () => {
    const old = parseState(JSON.stringify({ owner: "u1", cursor: "41", want: { "Scripts/a.md": true, "Scripts/b.md": "org" } }), "u1", 5);
    expect(old.cursors).toEqual({ "": "41" });
    expect(old.want).toEqual({ "Scripts/a.md": "", "Scripts/b.md": "org" });
    expect(old.files).toEqual({});
    for (const text of [null, "not json", "[1,2]", '{"files": 3, "ops": {}}']) {
      const state = parseState(text, "u2", 7);
      expect(state.files).toEqual({});
      expect(state.ops).toEqual([]);
      expect(state.owner).toBe("u2");
    }
    expect(parseState(JSON.stringify({ owner: "someone else" }), "u1").owner).toBe("someone else");
  });

  it("names content types by extension, whatever its case", () => {
    expect([contentTypeOf("a/B.MOV"), contentTypeOf("a/c.opus"), contentTypeOf("a/d.json"), contentTypeOf("a/e.xyz"), contentTypeOf("a/.hidden"), contentTypeOf("a/f.constructor")]).toEqual([
      "video/quicktime",
      "audio/ogg",
      "application/json",
      "application/octet-stream",
      "application/octet-stream",
      "application/octet-stream",
    ]);
  });
});
