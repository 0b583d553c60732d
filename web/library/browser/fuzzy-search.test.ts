import { describe, expect, it } from "vitest";
import { fuzzySearch } from "./fuzzy-search";

const entries = [
  { name: "Beach sunset", folder: "Video › Trip", keywords: "" },
  { name: "Beach volleyball", folder: "Video › Sports", keywords: "" },
  { name: "Mountain sunrise", folder: "Video › Trip", keywords: "hike" },
  { name: "Interview", folder: "Audio › Talks", keywords: "podcast beach" },
];
const names = (query: string, limit?: number) => fuzzySearch(entries, query, limit).map((e) => e.name);

describe("fuzzySearch", () => {
  it.each([
    ["", ["Beach sunset", "Beach volleyball", "Mountain sunrise", "Interview"]],
    ["   ", ["Beach sunset", "Beach volleyball", "Mountain sunrise", "Interview"]],
    // Two words: only entries where both find a key, each in name, folder or keywords.
    ["beach trip", ["Beach sunset"]],
    ["podcast talks", ["Interview"]],
    ["sunrise hike", ["Mountain sunrise"]],
    ["beach hike", []],
    // A typo still finds, location anywhere in the text.
    ["volleybal", ["Beach volleyball"]],
    ["zzzz", []],
  ])("%j finds %j", (query, expected) => {
    expect(names(query).sort()).toEqual([...expected].sort());
  });

  it("ranks a name match above a folder match and keeps to the limit", () => {
    const found = names("trip");
    expect(found).toEqual(expect.arrayContaining(["Beach sunset", "Mountain sunrise"]));
    const ranked = fuzzySearch([{ name: "Other", folder: "Sunset" }, { name: "Sunset", folder: "Other" }], "sunset");
    expect(ranked.map((e) => e.name)).toEqual(["Sunset", "Other"]);
    expect(names("", 2)).toHaveLength(2);
  });
});
