// @vitest-environment happy-dom
// What link screens show without asking the service: the embed code, where a
// link plays, comment threads and where each comment was left.
import { describe, expect, it } from "vitest";
import { commentThreads, placeLabel } from "./comments";
import { embedCode, embedSitesLine } from "./embed";
import type { LinkComment } from "./links";

const attrs = (code: string) => {
  // A template's content is never loaded.
  const template = document.createElement("template");
  template.innerHTML = code;
  const frame = template.content.querySelector("iframe")!;
  return Object.fromEntries(Array.from(frame.attributes, (a) => [a.name, a.value]));
};

describe("embed code", () => {
  it.each([
    [{ width: 16, height: 9 }, "640", "360", "100%", "16 / 9"],
    [{ width: 4, height: 3 }, "640", "480", "100%", "4 / 3"],
    [{ width: 1080, height: 1920 }, "360", "640", "360px", "9 / 16"],
    [{ width: 1, height: 1 }, "640", "640", "640px", "1 / 1"],
  ])("a %o frame", (shape, width, height, maxWidth, ratio) => {
    const a = attrs(embedCode("https://cloud.test/s/abc", "Talk", shape));
    expect(a).toEqual({
      src: "https://cloud.test/s/abc?embed=1",
      title: "Talk",
      width,
      height,
      style: `width: 100%; max-width: ${maxWidth}; height: auto; aspect-ratio: ${ratio}; border: 0;`,
      allow: "fullscreen",
      allowfullscreen: "",
    });
  });

  it("escapes the address and title, keeps the address's own query and has a default title", () => {
    const code = embedCode('https://cloud.test/s/a?x=1&y="2"', 'Fish & "chips" <b>');
    expect(code).not.toMatch(/<b>|"chips"/);
    expect(attrs(code)).toMatchObject({ src: "https://cloud.test/s/a?x=1&y=%222%22&embed=1", title: 'Fish & "chips" <b>' });
    expect(code.startsWith("<iframe ") && code.endsWith("></iframe>")).toBe(true);
    expect(attrs(embedCode("https://cloud.test/s/a", null)).title).toBe("Shared with Velmora");
  });
});

describe("embed sites line", () => {
  it.each([
    [[], "Plays anywhere, from the link or wherever it's embedded."],
    [["https://school.test"], "Plays only when embedded on school.test."],
    [["https://a.test", "https://b.test", "https://c.test"], "Plays only when embedded on a.test, b.test, c.test."],
    [["https://a.test", "https://b.test", "https://c.test", "https://d.test", "https://e.test"], "Plays only when embedded on a.test, b.test, c.test and 2 more."],
  ])("%o", (sites, line) => expect(embedSitesLine(sites)).toBe(line));
});

const comment = (id: string, parentId: string | null, extra: Partial<LinkComment> = {}): LinkComment => ({
  id,
  parentId,
  name: id,
  text: id,
  at: null,
  stepId: null,
  createdAt: 0,
  resolvedAt: null,
  byOwner: false,
  ...extra,
});

describe("comments", () => {
  it("thread under their top-level comment in order, dropping replies whose parent is gone", () => {
    const threads = commentThreads([comment("r1", "a"), comment("a", null), comment("x", "gone"), comment("b", null), comment("r2", "a"), comment("r3", "b")]);
    expect(threads.map((t) => [t.comment.id, t.replies.map((r) => r.id)])).toEqual([
      ["a", ["r1", "r2"]],
      ["b", ["r3"]],
    ]);
  });

  it.each([
    [{ at: 0, stepId: null }, "At 0:00"],
    [{ at: 65_900, stepId: null }, "At 1:05"],
    [{ at: 3_600_000 + 2 * 60_000 + 3_000, stepId: null }, "At 1:02:03"],
    [{ at: 5_000, stepId: "s1" }, "At 0:05"],
    [{ at: null, stepId: "s1" }, "On Intro"],
    [{ at: null, stepId: "s9" }, "On a step"],
    [{ at: null, stepId: null }, "On the whole thing"],
  ])("%o is labelled %s", (place, label) => expect(placeLabel(place, (id) => (id === "s1" ? "Intro" : undefined))).toBe(label));
});
