import { describe, expect, it } from "vitest";
import { isHiddenEntry, isHiddenName } from "./hidden";
import { nameProblem } from "./names";

describe("hidden names", () => {
  it("hide dot names, work marks and side files", () => {
    const hidden = [".sync.json", "talk.mp4.finalizing.mp4", "talk.mp4.finalizing.original", "render.work", "x.crswap", "talk.mp4.chapters.json", "a.png.layers.zip"];
    const shown = ["talk.finalizing", "talk.mp4", "work", "Trash", "chapters.json"];
    for (const name of hidden) expect(isHiddenName(name), name).toBe(true);
    for (const name of shown) expect(isHiddenName(name), name).toBe(false);
  });

  it("hide the trash at the root only", () => {
    expect(isHiddenEntry("", "Trash")).toBe(true);
    expect(isHiddenEntry("Scripts", "Trash")).toBe(false);
  });
});

describe("nameProblem", () => {
  it("gives the first broken rule's message", () => {
    const cases: [string, string | undefined][] = [
      ["   ", "Name can't be empty."],
      [" .. ", "That name is reserved."],
      ["a:b", 'Names can\'t contain / \\ : * ? " < > |'],
      ["a/b", 'Names can\'t contain / \\ : * ? " < > |'],
      [".env", "Names can't start with a dot."],
      // Names a listing would hide: the item would vanish, or become another file's side file.
      ["talk.mp4.captions.vtt", "That name would hide the item in the library."],
      ["cut.finalizing.mp4", "That name would hide the item in the library."],
      ["render.work", "That name would hide the item in the library."],
      [" Talk 2.mp4 ", undefined],
      ["Trash", undefined],
    ];
    for (const [name, problem] of cases) expect(nameProblem(name), name).toBe(problem);
  });
});
