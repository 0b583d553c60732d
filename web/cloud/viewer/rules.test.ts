import { describe, expect, it } from "vitest";
import { StallCeiling, WatchedTime, bitSetBase64, candidates, chooseRendition, clock, deviceClass, mediaAddress, passUsable, withPass, type Rendition, type ScreenAndNetwork } from "./rules";

const now = 1_800_000_000_000;

describe("viewer passes and addresses", () => {
  it.each([
    ["expiry ahead", `${now + 60_000}.abc`, true],
    ["expired", `${now - 1}.abc`, false],
    ["expiring right now", `${now}.abc`, false],
    ["no number before the dot", "x123.abc", false],
    ["no dot at all", `${now + 60_000}`, false],
    ["empty", "", false],
    ["missing", null, false],
  ])("a pass %s is usable: %s", (_case, pass, usable) => {
    expect(passUsable(pass, now)).toBe(usable);
  });

  it("adds the pass to the manifest address after ? or &", () => {
    expect(withPass("https://c/m/1", "9.a+b")).toBe("https://c/m/1?p=9.a%2Bb");
    expect(withPass("https://c/m?x=1", "9.a")).toBe("https://c/m?x=1&p=9.a");
    expect(withPass("https://c/m?x=1", null)).toBe("https://c/m?x=1");
  });

  it("encodes each segment of a media key but keeps its slashes", () => {
    expect(mediaAddress("https://c/media/", "shared/a b/#1?.mp4", null, "tok")).toBe("https://c/media/shared/a%20b/%231%3F.mp4");
    expect(mediaAddress("https://c/media/", "shared/x.mp4", "9.s&t", "tok_1")).toBe("https://c/media/shared/x.mp4?p=9.s%26t&l=tok_1");
  });

  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [-3, "0:00"],
  ])("reads %s seconds as %s", (seconds, text) => {
    expect(clock(seconds)).toBe(text);
  });
});

describe("device class", () => {
  it.each([
    [599, true, "phone"],
    [600, true, "tablet"],
    [1099, true, "tablet"],
    [1100, true, "computer"],
    [400, false, "computer"],
  ])("a %s-pixel short side with touch %s is a %s", (side, touch, kind) => {
    expect(deviceClass(side, touch)).toBe(kind);
  });
});

describe("rendition choice", () => {
  const r = (key: string, width: number, height: number): Rendition => ({ key, contentType: "video/mp4", size: 1, width, height });
  const list = [r("orig", 1920, 1080), r("720", 1280, 720), r("360", 640, 360)];
  const desk: ScreenAndNetwork = { windowShortSide: 900, pixelRatio: 1, saveData: false };

  it.each<[string, ScreenAndNetwork, string]>([
    ["a desktop window aims at 900 and takes 720", desk, "720"],
    ["a retina window aims at 1800 and takes the original", { ...desk, pixelRatio: 2 }, "orig"],
    ["a small window takes 360", { ...desk, windowShortSide: 479 }, "360"],
    ["save-data takes 360", { ...desk, pixelRatio: 3, saveData: true }, "360"],
    ["a 3g connection takes 360", { ...desk, connection: "3g" }, "360"],
    ["a 4g connection keeps the size", { ...desk, connection: "4g" }, "720"],
  ])("%s", (_case, env, key) => {
    expect(chooseRendition(list, new Set(), env)?.key).toBe(key);
  });

  it("allows one pixel over the target, falls back to the smallest, and leaves out failed ones", () => {
    const small = { ...desk, windowShortSide: 700 };
    expect(chooseRendition([r("a", 1282, 722), r("b", 640, 360)], new Set(), small)?.key).toBe("b");
    expect(chooseRendition([r("a", 1282, 721), r("b", 640, 360)], new Set(), small)?.key).toBe("a");
    expect(chooseRendition([r("a", 1282, 721)], new Set(), { ...desk, windowShortSide: 200 })?.key).toBe("a");
    expect(chooseRendition(list, new Set(["720"]), desk)?.key).toBe("360");
    expect(chooseRendition(list, new Set(["orig", "720", "360"]), desk)).toBeUndefined();
    expect(chooseRendition(list, new Set(), { ...desk, pixelRatio: 2 }, 720)?.key).toBe("720");
  });

  it("offers the original only when its size is known", () => {
    const manifest = { version: 1, kind: "video", video: { key: "o", contentType: "video/mp4", size: 1 }, renditions: [r("360", 640, 360)] };
    expect(candidates(manifest).map((c) => c.key)).toEqual(["360"]);
    expect(candidates({ ...manifest, video: { ...manifest.video, width: 1280, height: 720 } }).map((c) => c.key)).toEqual(["o", "360"]);
  });
});

describe("stall ceiling", () => {
  it.each([
    ["50 s apart caps at the next smaller side", 50_000, 720],
    ["70 s apart doesn't", 70_000, undefined],
  ])("two stalls %s", (_case, gap, ceiling) => {
    const stalls = new StallCeiling();
    expect(stalls.stall(1_000, 1080, [1080, 720, 360])).toBeUndefined();
    expect(stalls.stall(1_000 + gap, 1080, [1080, 720, 360])).toBe(ceiling);
    expect(stalls.ceiling).toBe(ceiling);
  });

  it("starts counting again after a cap, and has nothing to cap below the smallest side", () => {
    const stalls = new StallCeiling();
    stalls.stall(0, 1080, [1080, 720, 360]);
    stalls.stall(1_000, 1080, [1080, 720, 360]);
    expect(stalls.stall(2_000, 720, [1080, 720, 360])).toBeUndefined();
    expect(stalls.stall(3_000, 720, [1080, 720, 360])).toBe(360);
    stalls.stall(4_000, 360, [1080, 720, 360]);
    expect(stalls.stall(5_000, 360, [1080, 720, 360])).toBeUndefined();
    expect(stalls.ceiling).toBe(360);
  });
});

describe("watched time", () => {
  it("counts only steps of up to 2 s between reports", () => {
    const w = new WatchedTime();
    w.position(10);
    w.position(12);
    expect(w.update().watched).toBe(2);
    w.position(13.5);
    w.position(20); // a jump without a seek event
    expect(w.update()).toMatchObject({ watched: 3, furthest: 20 });
    w.position(19); // backwards
    w.position(Number.NaN);
    w.position(-1);
    expect(w.update()).toMatchObject({ watched: 3, furthest: 20, completed: false });
  });

  it("adds nothing for a 1.5-s seek, which forgets the previous position", () => {
    const w = new WatchedTime();
    w.position(4);
    w.forget();
    w.position(5.5);
    expect(w.update().watched).toBe(0);
    w.position(6.5);
    expect(w.update().watched).toBe(1);
  });

  it("marks the 5-s stretches in a Base64 bit set, and the end", () => {
    const w = new WatchedTime();
    expect(w.update().stretches).toBeUndefined();
    for (const at of [0, 4.9, 5, 44.9]) w.position(at);
    w.end();
    // Bits 0, 1 and 8: bytes 0b00000011 and 0b00000001.
    expect(w.update()).toMatchObject({ stretches: btoa(String.fromCharCode(3, 1)), completed: true });
    expect(bitSetBase64([7])).toBe(btoa(String.fromCharCode(0x80)));
  });
});
