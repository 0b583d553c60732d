import { afterEach, describe, expect, it } from "vitest";
import { postPage } from "./post-pages";

const named = globalThis as { __VELMORA_POST_PAGES__?: unknown };

describe("post target pages", () => {
  afterEach(() => delete named.__VELMORA_POST_PAGES__);

  it.each([
    ["no pages named: the site's own", undefined, "youtube", "https://www.youtube.com/upload"],
    ["a page on this computer", { youtube: "http://127.0.0.1:4711/youtube" }, "youtube", "http://127.0.0.1:4711/youtube"],
    ["another target keeps its site", { youtube: "http://127.0.0.1:4711/youtube" }, "x", "https://x.com/compose/post"],
    ["a page elsewhere is ignored", { x: "https://example.com/x" }, "x", "https://x.com/compose/post"],
    ["a host that only begins like this computer's", { x: "http://127.0.0.1.example.com/x" }, "x", "https://x.com/compose/post"],
    ["a value that isn't text", { x: 5 }, "x", "https://x.com/compose/post"],
    ["not an object", "http://127.0.0.1:4711/", "x", "https://x.com/compose/post"],
    ["an unknown target", { youtube: "http://127.0.0.1:4711/youtube" }, "myspace", undefined],
    ["a name of the object itself", undefined, "constructor", undefined],
  ])("%s", (_case, pages, id, page) => {
    if (pages !== undefined) named.__VELMORA_POST_PAGES__ = pages;
    expect(postPage(id)).toBe(page);
  });
});
