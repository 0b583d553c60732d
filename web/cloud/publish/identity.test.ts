import { describe, expect, it } from "vitest";
import { objectNames, projectLinkId, shareEstimate } from "./identity";

describe("project link identity", () => {
  it.each([
    ["proj_1.a-b", "proj_1.a-b"],
    ["9lives", "9lives"],
  ])("%j is kept", async (id, expected) => {
    expect(await projectLinkId(id)).toBe(expected);
  });

  it.each(["my project", "-lead", ".dot", "x".repeat(129), "é"])("%j is replaced by its digest", async (id) => {
    expect(await projectLinkId(id)).toMatch(/^h[0-9a-f]{40}$/);
  });

  it("digests the text's UTF-8 bytes", async () => {
    expect(await projectLinkId("a b")).toBe("hc8687a08aa5d6ed2044328fa6a697ab8e96dc342");
  });

  it("names pieces under a safe id and each manifest by its time", () => {
    expect(objectNames.section("a/b c", "f00d", 360)).toBe("p/a_b_c/f00d-360.mp4");
    expect(objectNames.asset("x", "beef", "m4a")).toBe("p/x/beef.m4a");
    expect(objectNames.manifest("h12", 1700000000000)).toBe("p/h12/manifest-1700000000000.json");
  });
});

describe("share estimate", () => {
  it("counts the scenes with something to play and the bytes at both sizes", () => {
    const wide = { settings: { width: 1920, height: 1080, fps: 30, background: "#000" } };
    // 1280×720 at 30 fps: 2765 kb/s; 640×360: 691 kb/s; plus 128 for sound.
    expect(shareEstimate(wide, [{ id: "a", duration: 10 }, { id: "b", duration: 0 }])).toEqual({ scenes: 1, bytes: Math.round((10 * (2765 + 691 + 128) * 1000) / 8) });
    const small = { settings: { width: 640, height: 360, fps: 30, background: "#000" } };
    expect(shareEstimate(small, [{ id: "a", duration: 8 }])).toEqual({ scenes: 1, bytes: (8 * (691 + 128) * 1000) / 8 });
  });
});
