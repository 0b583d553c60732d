import { readdirSync, readFileSync } from "node:fs";
import { basename, resolve } from "node:path";
import type { Plugin } from "vite";
import { transformMarkup, type Dictionaries } from "./markup-transform";

const i18n = resolve(import.meta.dirname, "..");
const dictionaryFolder = resolve(i18n, "app");
const markupModule = resolve(i18n, "markup.ts");

function readDictionaries(): Dictionaries {
  const out: Dictionaries = {};
  for (const file of readdirSync(dictionaryFolder).filter((name) => name.endsWith(".json"))) {
    out[basename(file, ".json")] = JSON.parse(readFileSync(resolve(dictionaryFolder, file), "utf8")) as Record<string, string>;
  }
  return out;
}

/** Turns every markup`…` text of the pages into one Lit template per language. */
export function markupTexts(): Plugin {
  return {
    name: "velmora:markup-texts",
    enforce: "pre",
    transform(code, id) {
      const file = id.split("?")[0]!;
      if (!file.endsWith(".ts") || file.includes("/node_modules/") || file === markupModule) return null;
      if (!code.includes("markup`")) return null;
      for (const name of readdirSync(dictionaryFolder)) this.addWatchFile(resolve(dictionaryFolder, name));
      const out = transformMarkup(code, readDictionaries(), markupModule);
      return out === null ? null : { code: out, map: null };
    },
  };
}
