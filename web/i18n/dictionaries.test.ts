import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { featureNames, features } from "../base/platform";
import { recordSourceLabels } from "../base/settings";
import { streamPresets } from "../live/destinations";
import { replaySteps } from "../live/live-texts";
import { guideTexts } from "../live/preset-guides";
import { senderStateText } from "../recording/relay/camera-sender";
import { takeTexts } from "../recording/relay/take-receiver";
import { markupProblem } from "./build/markup-transform";
import { placeholdersOf } from "./placeholders";
import { literalTexts } from "./source-texts";

const folder = resolve(import.meta.dirname, "app");
const dictionaries = Object.fromEntries(
  readdirSync(folder)
    .filter((name) => name.endsWith(".json"))
    .map((name) => [name.replace(/\.json$/, ""), JSON.parse(readFileSync(join(folder, name), "utf8")) as Record<string, string>]),
);

// Texts that reach `t` through a table rather than as a literal.
function tableTexts(): string[] {
  const texts: string[] = [...Object.values(recordSourceLabels), ...Object.values(senderStateText), ...Object.values(takeTexts)];
  texts.push(...guideTexts(), "Another service", ...(Object.values(replaySteps) as string[]), ...streamPresets.flatMap((p) => (p.notSchedulable ? [p.notSchedulable] : [])));
  for (const name of featureNames) {
    const feature = features[name] as (typeof features)[keyof typeof features] & Record<string, unknown>;
    texts.push(feature.what);
    for (const field of ["why", "instead", "needs"] as const) texts.push(...Object.values((feature[field] ?? {}) as Record<string, string>));
    for (const field of ["browsers", "adds"] as const) if (typeof feature[field] === "string") texts.push(feature[field] as string);
  }
  const words = ["Windows", "Mac", "Linux", "Android", "iPhone and iPad"];
  const requirements = ["a Windows computer", "a Mac", "a Linux computer", "an iPhone or iPad"];
  const devices = ["computer", "phone", "iPhone or iPad"];
  return [...new Set([...texts, ...words, ...requirements, ...devices])];
}

describe("the dictionaries", () => {
  it("are the four languages with the same keys", () => {
    expect(Object.keys(dictionaries).sort()).toEqual(["de", "es", "fr", "pt-BR"]);
    const keys = Object.keys(dictionaries["de"]!).sort();
    for (const [language, entries] of Object.entries(dictionaries)) {
      expect(Object.keys(entries).sort(), language).toEqual(keys);
    }
  });

  it("use only their key's placeholders, and keep the markup of markup texts", () => {
    const problems: string[] = [];
    for (const [language, entries] of Object.entries(dictionaries)) {
      for (const [key, translation] of Object.entries(entries)) {
        if (typeof translation !== "string" || translation.trim() === "") problems.push(`${language}: "${key}" has no translation`);
        const known = new Set(placeholdersOf(key));
        for (const name of placeholdersOf(translation)) if (!known.has(name)) problems.push(`${language}: "${key}" uses {${name}}`);
        if (/<[a-z]/i.test(key)) {
          const problem = markupProblem(key, translation);
          if (problem) problems.push(`${language}: "${key}" ${problem}`);
        }
      }
    }
    expect(problems).toEqual([]);
  });

  it("translate every text the pages pass to t", () => {
    const keys = new Set(Object.keys(dictionaries["de"]!));
    const literals = literalTexts(resolve(import.meta.dirname, ".."));
    const missing = [...literals].filter(([text]) => !keys.has(text)).map(([text, file]) => `${text}  (${file})`);
    missing.push(...tableTexts().filter((text) => !keys.has(text)));
    expect(missing).toEqual([]);
  });
});
