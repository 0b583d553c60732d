import { describe, expect, it } from "vitest";
import { displayPath } from "./display-path";
import {
  baseName,
  extensionOf,
  fileType,
  isRenderPath,
  isWithin,
  joinPath,
  keepExtension,
  mediaKind,
  parentPath,
  pathInSection,
  sectionOf,
  sectionPath,
  stemOf,
} from "./paths";

describe("store paths", () => {
  it("join, split and name paths as the text gives them", () => {
    expect(joinPath("", "a//b/", ".", "c")).toBe("a/b/c");
    expect(joinPath("a", "../b")).toBe("a/../b");
    const cases: [string, string, string, string, string][] = [
      // path, parent, base name, extension, stem
      ["a", "", "a", "", "a"],
      ["Scripts/a.b.c", "Scripts", "a.b.c", "c", "a.b"],
      ["x/.profile", "x", ".profile", "", ".profile"],
      ["Movie.TAR.GZ", "", "Movie.TAR.GZ", "gz", "Movie.TAR"],
      ["Recordings/Video/", "Recordings/Video", "", "", ""],
    ];
    for (const [path, parent, base, ext, stem] of cases) {
      expect([parentPath(path), baseName(path), extensionOf(path), stemOf(path)], path).toEqual([parent, base, ext, stem]);
    }
  });

  it("keeps the old extension unless the new name already has it", () => {
    expect(keepExtension("talk.mp4", " Keynote ")).toBe("Keynote.mp4");
    expect(keepExtension("talk.mp4", "Keynote.mov")).toBe("Keynote.mov.mp4");
    expect(keepExtension("talk.mp4", "Keynote.MP4")).toBe("Keynote.MP4");
    expect(keepExtension("Notes", "Ideas")).toBe("Ideas");
  });

  it("tells folders by whole components", () => {
    expect(isWithin("Recordings/Video/a.mp4", "Recordings/Video")).toBe(true);
    expect(isWithin("Recordings/Video", "Recordings/Video")).toBe(true);
    expect(isWithin("Recordings/Videos/a.mp4", "Recordings/Video")).toBe(false);
    expect(isRenderPath("Recordings/Video/Exported/a.mp4")).toBe(true);
    expect(isRenderPath("Recordings/Video/Exported")).toBe(false);
  });

  it("finds sections and the same place in another section", () => {
    const cases: [string, string | undefined, string | undefined][] = [
      ["Recordings/Video/Talks/a.mp4", "video", "Talks/a.mp4"],
      ["Recordings/Audio", "audio", ""],
      ["Recordings/old.mp3", undefined, "old.mp3"],
      ["Recordings", undefined, ""],
      ["Scripts/a.md", undefined, undefined],
    ];
    for (const [path, section, inside] of cases) expect([sectionOf(path), pathInSection(path)], path).toEqual([section, inside]);
    expect(sectionPath("audio", "Recordings/Video/Talks")).toBe("Recordings/Audio/Talks");
    expect(sectionPath("image", "Scripts")).toBe("Recordings/Images");
    expect(sectionPath(undefined, "Recordings/Old")).toBe("Recordings/Video/Old");
  });

  it("types files by extension in any case", () => {
    const cases: [string, string, string | undefined][] = [
      ["a.MKV", "video", "video"],
      ["a.oga", "audio", "audio"],
      ["a.md", "text", undefined],
      ["a.JPEG", "other", "image"],
      ["a.tiff", "other", undefined],
    ];
    for (const [path, type, kind] of cases) expect([fileType(path), mediaKind(path)], path).toEqual([type, kind]);
  });

  it("shows paths by their section labels", () => {
    expect(displayPath("Recordings/Video/Talks/a.mp4")).toBe("Video \u203a Talks \u203a a.mp4");
    expect(displayPath("Recordings/old.webm")).toBe("Media \u203a old.webm");
    expect(displayPath("Recordings")).toBe("Media");
    expect(displayPath("Recordings/Images")).toBe("Images");
    expect(displayPath("Scripts/Intro.md")).toBe("Scripts \u203a Intro.md");
  });
});
