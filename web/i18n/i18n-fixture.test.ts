// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A small German dictionary, and a French one whose module fails to load.
vi.mock("./app/de.json", () => ({
  default: {
    "{count} of {total} saved in {folder}": "In {folder}: {count} von {total} gespeichert",
    "Hello {name}": "Hallo {name}, heute ist {day}",
  },
}));
vi.mock("./app/fr.json", () => {
  throw new Error("no module");
});

import { appLanguage, loadLanguage, locale, t } from "./index";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("a dictionary", () => {
  it("moves placeholders by name and keeps ones the key doesn't have", async () => {
    localStorage.setItem("app.settings", JSON.stringify({ language: "de" }));
    await loadLanguage();
    expect(t("{count} of {total} saved in {folder}", [3, 5, "Takes"])).toBe("In Takes: 3 von 5 gespeichert");
    expect(t("Hello {name}", ["Ada"])).toBe("Hallo Ada, heute ist {day}");
    expect(t("Not in the dictionary: {x}", ["y"])).toBe("Not in the dictionary: y");
  });

  it("that fails to load leaves English texts but keeps the chosen language", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["fr-BE"]);
    localStorage.setItem("app.settings", JSON.stringify({ language: "fr" }));
    await loadLanguage();
    expect(appLanguage).toBe("fr");
    expect(t("Create")).toBe("Create");
    expect(locale()).toBe("fr-BE");
  });
});
