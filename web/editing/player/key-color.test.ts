import { describe, expect, it } from "vitest";
import { pickKeyColor, type Pixels, type ScreenKind } from "./key-color";

type RGB = [number, number, number];

/** A 20 × 10 picture filled by `paint(x, y)`. */
function picture(paint: (x: number, y: number) => RGB | [...RGB, number]): Pixels {
  const width = 20;
  const height = 10;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b, a = 255] = paint(x, y);
      data.set([r, g, b, a], (y * width + x) * 4);
    }
  }
  return { data, width, height };
}

const skin: RGB = [224, 172, 140];
const screenGreen: RGB = [18, 176, 66];
const screenBlue: RGB = [10, 70, 190];
const close = (hex: string | undefined, [r, g, b]: RGB) => {
  expect(hex).toMatch(/^#[0-9a-f]{6}$/);
  const got = [1, 3, 5].map((i) => parseInt(hex!.slice(i, i + 2), 16));
  got.forEach((v, i) => expect(Math.abs(v - [r, g, b][i]!)).toBeLessThanOrEqual(6));
};

describe("picking the screen colour", () => {
  it.each<[string, Pixels, ScreenKind, RGB | undefined]>([
    ["a person in front of a green screen", picture((x) => (x >= 7 && x < 13 ? skin : screenGreen)), "green", screenGreen],
    ["a blue screen", picture((x) => (x < 5 ? skin : screenBlue)), "blue", screenBlue],
    ["green asked of a blue screen", picture((x) => (x < 5 ? skin : screenBlue)), "green", undefined],
    ["a picture with no screen at all", picture(() => skin), "green", undefined],
    ["a transparent green area doesn't count", picture(() => [...screenGreen, 0]), "green", undefined],
    ["a dull green wall isn't a screen", picture(() => [90, 120, 95]), "green", undefined],
  ])("%s", (_name, pixels, screen, expected) => {
    const picked = pickKeyColor(pixels, screen);
    if (expected) close(picked, expected);
    else expect(picked).toBeUndefined();
  });

  it("takes the colour most of the screen has, not a few brighter spots or a lit corner", () => {
    // Mostly the screen, a lit band of lighter green on two rows, and a few speckles.
    const pixels = picture((x, y) => (y < 2 ? [120, 250, 140] : (x * 7 + y) % 23 === 0 ? [0, 255, 0] : screenGreen));
    close(pickKeyColor(pixels, "green"), screenGreen);
  });

  it("ignores a speck of screen colour too small to be a backdrop", () => {
    expect(pickKeyColor(picture((x, y) => (x === 0 && y === 0 ? screenGreen : skin)), "green")).toBeUndefined();
  });
});
