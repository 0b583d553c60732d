import { describe, expect, it } from "vitest";
import { newProject } from "../project/create";
import type { Asset } from "../project/model";
import { chain, project, S, scene, track } from "../project/testing/fixtures";
import { newStep } from "./new-steps";
import { mayTrashPrevious, narrationParts, narrationStarts, voiceFolder, voiceTakeName } from "./voice-take";

const audio = (id: string, path: string): Asset => ({ id, kind: "audio", name: path.split("/").pop()!, local: { path }, duration: 1_000_000 });

describe("a voice take's name", () => {
  it.each([
    ["the first take", "Projects/Trip.project.json", [], "Trip voiceover 1"],
    ["one more than the largest used in the folder, the assets or the last take", "Projects/Trip.project.json", ["Trip voiceover 2.webm", "Trip voiceover 7.m4a", "trip voiceover 3.webm", "Other voiceover 9.webm"], "Trip voiceover 8"],
    ["numbers only of this exact form", "Projects/Trip.project.json", ["Trip voiceover 2 (edited).webm", "Trip voiceover.webm", "Trip voiceoverX 5.webm"], "Trip voiceover 1"],
    ["a name with characters that mean something in a pattern", "Projects/A (b)+.project.json", ["A (b)+ voiceover 4.webm"], "A (b)+ voiceover 5"],
    ["an unsaved project", null, ["Project voiceover 1.webm"], "Project voiceover 2"],
  ])("%s", (_what, path, used, name) => {
    expect(voiceTakeName(path, used)).toBe(name);
  });

});

describe("a voice take's folder", () => {
  it("is the audio folder holding most of the project's media, else the library's audio folder", () => {
    const p = newProject("Trip");
    expect(voiceFolder(p)).toBe("Recordings/Audio");
    const assets = [audio("a", "Recordings/Audio/Trip/one.m4a"), audio("b", "Recordings/Audio/Trip/two.m4a"), audio("c", "Recordings/Audio/three.m4a"), audio("d", "Recordings/Video/Trip/clip.m4a")];
    expect(voiceFolder({ ...p, assets })).toBe("Recordings/Audio/Trip");
    // Media outside the audio section doesn't choose the folder.
    expect(voiceFolder({ ...p, assets: [audio("d", "Recordings/Video/Trip/clip.m4a")] })).toBe("Recordings/Audio");
  });
});

describe("trashing the take that Record again replaces", () => {
  it.each([
    ["its placement undone and nothing uses it", true, [], true],
    ["its placement kept, because other edits came after it", false, [], false],
    ["undone, but another project uses it", true, ["Other"], false],
  ])("%s", (_what, undone, usedBy, trash) => {
    expect(mayTrashPrevious(undone, usedBy)).toBe(trash);
  });
});

describe("narration over the video", () => {
  // Scene a (4 s), a quiz shown as a card (5 s, then 4 s with the answer), scene b (3 s).
  const quiz = { ...newStep("multiple-choice"), id: "q" };
  const p = project(chain([scene("a", [track("V1", [{ duration: 4 * S }])]), quiz, scene("b", [track("V1", [{ duration: 3 * S }])])]));
  const take: Asset = { ...audio("take", "Recordings/Audio/Test voiceover 1.webm"), duration: 16 * S };

  it("starts where each scene first appears in the video", () => {
    expect(narrationStarts(p)).toEqual([
      { node: "a", at: 0 },
      { node: "b", at: 13 * S },
    ]);
  });

  it("is cut along the scenes it overlaps, leaving out what was said over a card", () => {
    // The take's 0.5 s is the video's 2 s; 15.5 s of it runs to 17.5 s, past the video's end.
    const parts = narrationParts(p, take, 2 * S, S / 2, S / 30);
    expect(parts.map((part) => [part.scene, part.item.start, part.item.sourceIn, part.item.duration])).toEqual([
      ["a", 2 * S, S / 2, 2 * S],
      ["b", 0, S / 2 + 11 * S, 3 * S],
    ]);
    expect(parts.every((part) => part.item.kind === "sound" && part.item.asset === "take")).toBe(true);
  });

  it("places nothing when all of it was over a card", () => {
    expect(narrationParts(p, { ...take, duration: 3 * S }, 5 * S, 0, S / 30)).toEqual([]);
  });
});
