// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./reload", () => ({ reloadPage: vi.fn() }));

import * as i18n from "./index";
import { reloadPage } from "./reload";

function prefer(...languages: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
  vi.spyOn(navigator, "language", "get").mockReturnValue(languages[0] ?? "");
}

function setting(language: unknown) {
  localStorage.setItem("app.settings", JSON.stringify({ language }));
}

beforeEach(() => {
  localStorage.clear();
  prefer("en-US");
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("t in English", () => {
  it.each([
    ["no values keep the braces", "Saved “{savedName}”.", undefined, "Saved “{savedName}”."],
    ["an empty list keeps the braces", "Saved “{savedName}”.", [], "Saved “{savedName}”."],
    ["one value", "Saved “{savedName}”.", ["take 1"], "Saved “take 1”."],
    ["values in order, repeats included", "{length} of {length}, {left} left", ["3", "ignored", "9"], "3 of 3, 9 left"],
    [
      "a repeated placeholder shows its first value",
      "{where} didn't accept the stream. Check the stream key, and the checklist for {where}.",
      ["YouTube", "Twitch"],
      "YouTube didn't accept the stream. Check the stream key, and the checklist for YouTube.",
    ],
    ["nested braces name one placeholder", "{size(plan.storage.usedBytes)} of {size(plan.storage.limit)}", ["1 GB", "5 GB"], "1 GB of 5 GB"],
    ["0 shows as 0, null and undefined as nothing", "{a}|{b}|{c}", [0, null, undefined], "0||"],
    ["a missing value shows as nothing", "{a} and {b}", ["x"], "x and "],
  ])("%s", (_case, text, values, expected) => {
    expect(i18n.t(text, values)).toBe(expected);
  });
});

describe("loadLanguage and t with a dictionary", () => {
  it("translates, moves placeholders by name and falls back to English", async () => {
    setting("de");
    await i18n.loadLanguage();
    expect(i18n.appLanguage).toBe("de");
    expect(document.documentElement.lang).toBe("de");
    expect(document.documentElement.dir).toBe("ltr");
    expect(i18n.t("Create")).toBe("Erstellen");
    // The German sentence puts {where} before "nicht verfügbar": the values follow their names.
    expect(i18n.t("{what} isn't available {where}", ["Live gehen", "in diesem Browser"])).toBe(
      "Live gehen ist in diesem Browser nicht verfügbar",
    );
    expect(i18n.t("A text nobody translated, with {n} value.", [1])).toBe("A text nobody translated, with 1 value.");
  });
});

describe("choosing the language", () => {
  it.each([
    ["an offered id", "pt-BR", ["en-US"], "pt-BR"],
    ["auto on a Canadian French system", "auto", ["fr-CA"], "fr"],
    ["auto on a Japanese-only system", "auto", ["ja"], "en"],
    ["an id in the wrong case follows the system", "pt-br", ["de-DE"], "de"],
    ["an unknown value follows the system", "xx", ["es-MX"], "es"],
    ["a European Portuguese system", "auto", ["pt-PT"], "pt-BR"],
    ["British English", "auto", ["en-GB", "de"], "en"],
    ["the first language that matches", "auto", ["it", "fr-CA"], "fr"],
    ["a setting that is not text", 42, ["de"], "de"],
  ])("%s", (_case, language, system, expected) => {
    prefer(...system);
    setting(language);
    expect(i18n.chosenLanguage()).toBe(expected);
  });

  it("follows the system when the record is unreadable or absent", () => {
    prefer("es");
    localStorage.setItem("app.settings", "{not json");
    expect(i18n.chosenLanguage()).toBe("es");
    localStorage.removeItem("app.settings");
    expect(i18n.chosenLanguage()).toBe("es");
  });

  it("takes the one preferred language when the list is empty", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue([]);
    vi.spyOn(navigator, "language", "get").mockReturnValue("de-CH");
    expect(i18n.systemLanguage()).toBe("de");
  });
});

describe("locale and possessive", () => {
  it.each([
    ["de", ["en-US", "de-AT"], "de-AT"],
    ["de", ["de-CH"], "de-CH"],
    ["pt-BR", ["pt-PT"], "pt-PT"],
    ["fr", ["en-US"], "fr"],
    ["en", ["en-GB"], undefined],
  ])("a %s page on a system preferring %j formats as %s", async (language, system, expected) => {
    setting(language);
    prefer(...system);
    await i18n.loadLanguage();
    expect(i18n.locale()).toBe(expected);
  });

  it("makes English possessives and leaves names alone elsewhere", async () => {
    setting("en");
    await i18n.loadLanguage();
    expect(["Anna", "James", "CHRIS"].map(i18n.possessive)).toEqual(["Anna's", "James'", "CHRIS'"]);
    setting("fr");
    await i18n.loadLanguage();
    expect(i18n.possessive("James")).toBe("James");
  });
});

describe("another window changing the language", () => {
  it("reloads only when the resolved language changes", async () => {
    prefer("fr-FR");
    setting("auto");
    await i18n.loadLanguage();
    const change = (language: string) => {
      setting(language);
      window.dispatchEvent(new StorageEvent("storage", { key: "app.settings" }));
    };
    change("fr");
    expect(reloadPage).not.toHaveBeenCalled();
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    window.dispatchEvent(new StorageEvent("storage", { key: "theme" }));
    expect(reloadPage).not.toHaveBeenCalled();
    change("de");
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });
});
