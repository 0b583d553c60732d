import { beforeEach, describe, expect, it, vi } from "vitest";

const reads: string[] = [];
vi.mock("../../library/library", () => ({
  library: () => ({
    readBlob: async (path: string) => {
      reads.push(path);
      return new Blob(["bytes"], { type: "video/webm" });
    },
  }),
}));

const { openSiteTab, prepareForSharing, shareInBrowser } = await import("./browser-share");

describe("sharing from a browser", () => {
  beforeEach(() => {
    reads.length = 0;
  });

  const refused = (name: string) => () => Promise.reject(new DOMException("no", name));
  it.each([
    ["the menu opens", { canShare: () => true, share: () => Promise.resolve() }, null],
    ["the user closes the menu", { canShare: () => true, share: refused("AbortError") }, null],
    ["the click's permission ran out", { canShare: () => true, share: refused("NotAllowedError") }, "The browser didn't open its share menu. Try Share… again."],
    ["files can't be shared", { canShare: () => false, share: () => Promise.resolve() }, "This browser can't share Talk.webm. Download it instead."],
    ["no share menu at all", {}, "This browser can't share Talk.webm. Download it instead."],
  ])("%s", async (_case, browser, said) => {
    expect(await shareInBrowser("Recordings/Video/Talk.webm", browser)).toBe(said);
  });

  it("keeps the last three files read ahead, and reads an older one again", async () => {
    for (const name of ["a", "b", "c", "a", "d"]) await prepareForSharing(`V/${name}.webm`);
    expect(reads).toEqual(["V/a.webm", "V/b.webm", "V/c.webm", "V/d.webm"]);
    const file = await prepareForSharing("V/a.webm");
    expect([file.name, file.type]).toEqual(["a.webm", "video/webm"]);
    await prepareForSharing("V/b.webm");
    expect(reads.slice(4)).toEqual(["V/b.webm"]);
  });

  it("says when the browser blocked the site's tab, and cuts the tab off from this page", () => {
    expect(openSiteTab("http://127.0.0.1:9/upload", () => null)).toBe(false);
    const tab = { opener: {} } as Window;
    expect(openSiteTab("http://127.0.0.1:9/upload", () => tab)).toBe(true);
    expect(tab.opener).toBeNull();
  });
});
