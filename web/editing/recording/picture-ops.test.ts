import { describe, expect, it } from "vitest";
import { cropInset, mirrorLeftRight, mirrorTopBottom, pictureStyle, setCrop, turnLeft, turnRight } from "./picture-ops";
import { defaultPicture, pictureFilters } from "./sound-settings";

const cropped = { ...defaultPicture(), crop: { top: 0.1, right: 0.2, bottom: 0.3, left: 0.4 } };

describe("picture operations", () => {
  it.each([
    ["turning right turns the crop with the picture", turnRight(cropped), { turns: 1, mirrored: false, crop: { top: 0.4, right: 0.1, bottom: 0.2, left: 0.3 } }],
    ["turning left", turnLeft(cropped), { turns: 3, mirrored: false, crop: { top: 0.2, right: 0.3, bottom: 0.4, left: 0.1 } }],
    ["mirroring left to right swaps left and right", mirrorLeftRight(cropped), { turns: 0, mirrored: true, crop: { top: 0.1, right: 0.4, bottom: 0.3, left: 0.2 } }],
    ["mirroring top to bottom is a half turn and a mirror", mirrorTopBottom(cropped), { turns: 2, mirrored: true, crop: { top: 0.3, right: 0.2, bottom: 0.1, left: 0.4 } }],
    ["a right turn of a mirrored picture goes the other way", turnRight(mirrorLeftRight(defaultPicture())), { turns: 3, mirrored: true }],
  ])("%s", (_case, result, expected) => expect(result).toMatchObject(expected));

  it("four right turns give back the picture, and two mirrors leave nothing to render", () => {
    expect(turnRight(turnRight(turnRight(turnRight(cropped))))).toEqual(cropped);
    expect(pictureFilters(mirrorLeftRight(mirrorLeftRight(defaultPicture())))).toEqual([]);
  });

  it("previews turns, mirrors and colours with CSS", () => {
    const p = { ...turnRight(mirrorLeftRight(defaultPicture())), adjust: { brightness: 100, contrast: -50, saturation: 0 } };
    expect(pictureStyle(p, 1920, 1080)).toEqual({ transform: "scaleX(-1) rotate(270deg) scale(0.5625)", filter: "brightness(2) contrast(0.5)" });
  });

  it.each([
    ["sides are rounded to 0.0001", { top: 0.123456, right: 0, bottom: 0, left: 0 }, { top: 0.1235, right: 0, bottom: 0, left: 0 }],
    ["no side crops more than 45 %, nor less than nothing", { top: 0.9, right: -0.2, bottom: 0, left: 0.1 }, { top: 0.45, right: 0, bottom: 0, left: 0.1 }],
    ["nothing cropped is no crop", { top: 0, right: 0, bottom: 0, left: 0 }, undefined],
  ])("cropping: %s", (_case, crop, expected) => expect(setCrop(defaultPicture(), crop).crop).toEqual(expected));

  // Whatever the turns and mirrors, the crop previewed on the frame as recorded is the one the filters cut.
  it.each([
    ["as recorded", cropped, { top: 0.1, right: 0.2, bottom: 0.3, left: 0.4 }],
    ["turned right, cropped after", setCrop(turnRight(defaultPicture()), { top: 0.1, right: 0, bottom: 0, left: 0 }), { top: 0, right: 0, bottom: 0, left: 0.1 }],
    ["turned and cropped, then turned back", turnLeft(turnRight(cropped)), cropped.crop],
    ["mirrored, cropped on the left", setCrop(mirrorLeftRight(defaultPicture()), { top: 0, right: 0, bottom: 0, left: 0.25 }), { top: 0, right: 0.25, bottom: 0, left: 0 }],
    ["upside down (half turn and mirror), cropped at the top", setCrop(mirrorTopBottom(defaultPicture()), { top: 0.2, right: 0, bottom: 0, left: 0 }), { top: 0, right: 0, bottom: 0.2, left: 0 }],
  ])("previewing the crop: %s", (_case, picture, inset) => expect(cropInset(picture)).toEqual(inset));
});
