import { describe, expect, it } from "vitest";
import type { TitleStyle } from "../project/model";
import { behindOf, keepAlpha, withBehind, type Behind } from "./text-style";

const base: TitleStyle = { font: "system-ui", size: 0.08, weight: 700, color: "#ffffff", background: "transparent", align: "center" };

describe("what is behind a title's text", () => {
  it.each<[string, Partial<TitleStyle>, Behind]>([
    ["plain text", {}, "nothing"],
    ["a see-through box is nothing", { background: "#00000000" }, "nothing"],
    ["a shadow", { shadow: true }, "shadow"],
    ["an outline wins over a shadow", { shadow: true, outline: "#000000" }, "outline"],
    ["a box", { background: "#000000b3" }, "box"],
  ])("%s", (_name, style, behind) => expect(behindOf({ ...base, ...style })).toBe(behind));

  it.each<[string, Partial<TitleStyle>, Behind, string | undefined, Partial<TitleStyle>]>([
    ["a box replaces a shadow, with the default colour", { shadow: true }, "box", undefined, { background: "#000000bf", shadow: undefined }],
    ["an outline replaces a box", { background: "#ff453a" }, "outline", undefined, { background: "transparent", outline: "#000000" }],
    ["a new box colour", { background: "#ff453a" }, "box", "#112233", { background: "#112233" }],
    ["nothing clears all three", { background: "#ff453a", outline: "#ffffff", shadow: true }, "nothing", undefined, { background: "transparent", outline: undefined, shadow: undefined }],
  ])("%s", (_name, style, behind, color, expected) => {
    const next = withBehind({ ...base, ...style }, behind, color);
    for (const [key, value] of Object.entries(expected)) expect(next[key], key).toEqual(value);
    expect(behindOf(next)).toBe(behind);
  });

  it("keeps a box's see-through part when its colour is picked", () => {
    expect(keepAlpha("#FF0000", "#000000b3")).toBe("#ff0000b3");
    expect(keepAlpha("#ff0000", "#000000")).toBe("#ff0000");
  });
});
