import { placeholdersOf, replacePlaceholders } from "./placeholders";
import { reloadPage } from "./reload";

/** The offered languages, in the order the settings list shows them. */
export const LANGUAGES = [
  { id: "en", name: "English" },
  { id: "es", name: "Español" },
  { id: "fr", name: "Français" },
  { id: "pt-BR", name: "Português (Brasil)" },
  { id: "de", name: "Deutsch" },
] as const;

export type LanguageId = (typeof LANGUAGES)[number]["id"];

const ids: readonly string[] = LANGUAGES.map((language) => language.id);

/** The language of this page, chosen once by `loadLanguage`. */
export let appLanguage: LanguageId = "en";

let entries = new Map<string, string>();

// Each dictionary is a module of its own, fetched only when its language is chosen.
const dictionaryModules = import.meta.glob<Record<string, string>>("./app/*.json", { import: "default" });

// Shoelace's own texts (close, copy, loading…) for its controls.
const shoelacePacks: Record<string, () => Promise<unknown>> = {
  es: () => import("@shoelace-style/shoelace/dist/translations/es.js"),
  fr: () => import("@shoelace-style/shoelace/dist/translations/fr.js"),
  "pt-BR": () => import("@shoelace-style/shoelace/dist/translations/pt.js"),
  de: () => import("@shoelace-style/shoelace/dist/translations/de.js"),
};

/**
 * The text to show for the English wording `text`, with one value for every
 * placeholder occurrence of `text`, in order, repeats included. A translation
 * may move placeholders: each takes the value of the first occurrence of its
 * name in the English text.
 */
export function t(text: string, values?: readonly unknown[]): string {
  const taken = entries.get(text) ?? text;
  if (!values || values.length === 0) return taken;
  const names = placeholdersOf(text);
  return replacePlaceholders(taken, (name, whole) => {
    const at = names.indexOf(name);
    if (at < 0) return whole;
    const value = values[at];
    return value === undefined || value === null ? "" : String(value);
  });
}

function preferredLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? navigator.languages : navigator.language ? [navigator.language] : [];
}

const primary = (tag: string) => tag.split("-")[0]!.toLowerCase();

/** The offered language that the system's preferred languages lead to. */
export function systemLanguage(): LanguageId {
  for (const wanted of preferredLanguages()) {
    const exact = LANGUAGES.find((language) => language.id.toLowerCase() === wanted.toLowerCase());
    if (exact) return exact.id;
    const sameFamily = LANGUAGES.find((language) => primary(language.id) === primary(wanted));
    if (sameFamily) return sameFamily.id;
  }
  return "en";
}

/** The language the stored setting asks for: an offered id as written, else the system's. */
export function chosenLanguage(): LanguageId {
  let setting: unknown = "auto";
  try {
    const stored = localStorage.getItem("app.settings");
    if (stored !== null) setting = (JSON.parse(stored) as { language?: unknown } | null)?.language;
  } catch {
    // Unreadable storage or record: follow the system.
  }
  return typeof setting === "string" && ids.includes(setting) ? (setting as LanguageId) : systemLanguage();
}

/** The dictionary of `language` (empty for English and languages without one). */
export async function dictionary(language: string): Promise<Record<string, string>> {
  const load = dictionaryModules[`./app/${language}.json`];
  return load ? await load() : {};
}

let following = false;

/**
 * Chooses the page's language, loads its dictionary and Shoelace's texts for
 * it, and reloads the page when another window's setting leads elsewhere.
 * Never fails: whatever does not load leaves the English texts.
 */
export async function loadLanguage(): Promise<void> {
  appLanguage = chosenLanguage();
  entries = new Map();
  document.documentElement.lang = appLanguage;
  document.documentElement.dir = "ltr";
  if (appLanguage !== "en") {
    try {
      entries = new Map(Object.entries(await dictionary(appLanguage)));
    } catch (error) {
      console.warn("The translations didn't load.", error);
    }
    try {
      await shoelacePacks[appLanguage]?.();
    } catch {
      // The controls keep their English texts.
    }
  }
  if (!following) {
    following = true;
    window.addEventListener("storage", (event) => {
      if (event.key === "app.settings" && chosenLanguage() !== appLanguage) reloadPage();
    });
  }
}

/**
 * The locale for formatting numbers, dates and lists and for sorting: none on
 * an English page; else the first preferred system language of the page's
 * language family ("de-AT" for German), or the page's language itself.
 */
export function locale(): string | undefined {
  if (appLanguage === "en") return undefined;
  const family = primary(appLanguage);
  return preferredLanguages().find((wanted) => wanted.toLowerCase().startsWith(family)) ?? appLanguage;
}

/** "Anna's", "James'" on an English page; other languages place the name themselves. */
export function possessive(name: string): string {
  if (appLanguage !== "en") return name;
  return /s$/i.test(name) ? `${name}'` : `${name}'s`;
}
