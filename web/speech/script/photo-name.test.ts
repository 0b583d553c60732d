import { describe, expect, it } from "vitest";
import { paragraph } from "./model";
import { ocrLanguage } from "./ocr-language";
import { photoScriptName } from "./photo-name";

const day = new Date(2025, 2, 7, 10, 30);

describe("photoScriptName", () => {
  it.each<[string, string]>([
    ["Hi.", "Photo script 2025-03-07"],
    ["", "Photo script 2025-03-07"],
    ["Dear team, thanks for coming. More", "Dear team"],
    ["Welcome back! Today", "Welcome back"],
    ["Version 2.5 is out", "Version 2.5 is out"],
    ["What: a/b <c> | d* e?", "What"],
    ['Name "with" \\ odd/chars and a tab\there', "Name with  oddchars and a tabhere"],
    ["...Leading dots and trailing ...", "Leading dots and trailing"],
    ["one two three four five six seven eight nine ten eleven twelve thirteen", "one two three four five six seven eight nine ten eleven"],
    ["本日は晴天なり。 次の文", "本日は晴天なり"],
  ])("%j gives %j", (first, name) => {
    expect(photoScriptName([paragraph(first), paragraph("Second block.")], day)).toBe(name);
  });

  it("uses today by default", () => {
    const now = new Date();
    const pad = (n: number) => String(n).padStart(2, "0");
    expect(photoScriptName([])).toBe(`Photo script ${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`);
  });
});

describe("ocrLanguage", () => {
  it.each([
    ["zh-TW", "chi_tra"],
    ["zh-Hant-CN", "chi_tra"],
    ["yue", "chi_tra"],
    ["zh-CN", "chi_sim"],
    ["pt-BR", "por"],
    ["nb-NO", "nor"],
    ["EN-us", "eng"],
    ["tlh", "eng"],
    ["", "eng"],
  ])("%s → %s", (tag, code) => {
    expect(ocrLanguage(tag)).toBe(code);
  });
});
