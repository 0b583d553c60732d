// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { defaultPrompterSettings, loadPrompterSettings, splitParagraphs, validatePrompterSettings } from "./settings";

describe("loading the prompter settings", () => {
  it.each([
    ["an old pixel size", { fontSize: 66 }, { textScale: 1.5 }],
    ["a scale beyond the range", { textScale: 9 }, { textScale: 2.75 }],
    ["a scale that is not finite", { textScale: null, fontSize: "big" }, { textScale: 1 }],
    ["a speed that is text", { wpm: "fast" }, { wpm: 140 }],
    ["a speed below the range", { wpm: 10 }, { wpm: 60 }],
    ["no line limit", { lineLength: null }, { lineLength: null }],
    ["a line length between steps", { lineLength: 47 }, { lineLength: 47 }],
    ["a line length that is text", { lineLength: "wide" }, { lineLength: 60 }],
    ["lines above, rounded after clamping", { linesAbove: 2.6 }, { linesAbove: 3 }],
    ["the old strip flag", { readingStrip: true }, { readingStrip: "after" }],
    ["an unknown strip", { readingStrip: "zebra" }, { readingStrip: "off" }],
    ["a mode other than timed", { mode: "fast" }, { mode: "voice" }],
    ["a script path that is not text", { scriptPath: 3 }, { scriptPath: null }],
    ["a flag that is not boolean", { mirror: "yes", clickerKeys: 0 }, { mirror: false, clickerKeys: true }],
    ["an unknown font", { font: "comic" }, { font: "standard" }],
  ])("%s", (_name, stored, expected) => {
    expect(validatePrompterSettings(stored)).toMatchObject(expected);
  });

  it("gives a copy of the defaults for bad JSON or no record", () => {
    localStorage.setItem("prompter.settings", "{not json");
    const loaded = loadPrompterSettings();
    expect(loaded).toEqual(defaultPrompterSettings);
    loaded.wpm = 200;
    expect(defaultPrompterSettings.wpm).toBe(140);
    localStorage.removeItem("prompter.settings");
    expect(loadPrompterSettings()).toEqual(defaultPrompterSettings);
  });
});

describe("splitParagraphs", () => {
  it("splits at blank lines of any line ending and drops empty pieces", () => {
    expect(splitParagraphs("One\r\ntwo\r\n\r\n  \n Three \r\rFour\n\n\n")).toEqual(["One\ntwo", "Three", "Four"]);
  });
});
