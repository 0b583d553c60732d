// Build step for texts that hold markup: each markup`…` tagged template in the
// source becomes a choice between one Lit template per language, made from the
// dictionaries. Runs in Node (the Vite build), not in the pages.
import { placeholdersOf, replacePlaceholders } from "../placeholders";

export type Dictionaries = Record<string, Record<string, string>>;

interface MarkupSite {
  start: number; // of "markup`"
  end: number; // just past the closing backtick
  parts: string[]; // raw text between the values
  expressions: string[]; // source text of each value
}

/** Reads the template literal that begins at `open` (a backtick). */
function readTemplate(source: string, open: number): { end: number; parts: string[]; expressions: string[] } {
  const parts: string[] = [];
  const expressions: string[] = [];
  let text = "";
  let i = open + 1;
  while (i < source.length) {
    const c = source[i]!;
    if (c === "\\") {
      text += source.slice(i, i + 2);
      i += 2;
    } else if (c === "`") {
      parts.push(text);
      return { end: i + 1, parts, expressions };
    } else if (c === "$" && source[i + 1] === "{") {
      parts.push(text);
      text = "";
      const close = skipExpression(source, i + 2);
      expressions.push(source.slice(i + 2, close).trim());
      i = close + 1;
    } else {
      text += c;
      i++;
    }
  }
  throw new Error("unterminated markup text");
}

/** The index of the "}" that ends the expression starting at `from`. */
function skipExpression(source: string, from: number): number {
  let depth = 0;
  let i = from;
  while (i < source.length) {
    const c = source[i]!;
    if (c === "'" || c === '"') {
      i++;
      while (i < source.length && source[i] !== c) i += source[i] === "\\" ? 2 : 1;
    } else if (c === "`") {
      i = readTemplate(source, i).end - 1;
    } else if (c === "{") {
      depth++;
    } else if (c === "}") {
      if (depth === 0) return i;
      depth--;
    }
    i++;
  }
  throw new Error("unterminated expression in a markup text");
}

function findSites(source: string): MarkupSite[] {
  const sites: MarkupSite[] = [];
  const pattern = /(?<![\w$.])markup`/g;
  for (let match = pattern.exec(source); match; match = pattern.exec(source)) {
    const open = match.index + "markup".length;
    const { end, parts, expressions } = readTemplate(source, open);
    sites.push({ start: match.index, end, parts, expressions });
    pattern.lastIndex = end;
  }
  return sites;
}

/** The dictionary key of a markup text: its English wording with "{expression}" for each value. */
export function markupKey(parts: readonly string[], expressions: readonly string[]): string {
  return parts.map((part, i) => (i < expressions.length ? `${part}{${expressions[i]}}` : part)).join("");
}

const tagPattern = /<\/?([a-zA-Z][\w-]*)/g;
const tagsOf = (text: string) => Array.from(text.matchAll(tagPattern), (m) => m[0].toLowerCase()).sort();

/**
 * Checks a translation of a markup key: the same tags as the English text and
 * only the key's placeholders. Returns the problem, or null.
 */
export function markupProblem(key: string, translation: string): string | null {
  const known = new Set(placeholdersOf(key));
  const stranger = placeholdersOf(translation).find((name) => !known.has(name));
  if (stranger !== undefined) return `uses {${stranger}}, which the English text doesn't have`;
  if (tagsOf(key).join() !== tagsOf(translation).join()) return "doesn't keep the markup of the English text";
  if (translation.includes("`") || /\$\{/.test(translation)) return "holds a backtick or ${";
  return null;
}

/** A fragment as the body of a Lit template, with each placeholder bound to its value. */
function fragmentTemplate(text: string, names: readonly string[]): string {
  let out = "";
  let last = 0;
  const escape = (s: string) => s.replace(/\\/g, "\\\\").replace(/`/g, "\\`").replace(/\$\{/g, "\\${");
  replacePlaceholders(text, (name, whole) => {
    // replacePlaceholders gives no offsets; find this occurrence after the last one.
    const at = text.indexOf(whole, last);
    out += escape(text.slice(last, at));
    const index = names.indexOf(name);
    out += index < 0 ? escape(whole) : "${v[" + index + "]}";
    last = at + whole.length;
    return whole;
  });
  return out + escape(text.slice(last));
}

/**
 * Rewrites every markup text of `source`; returns null when it has none.
 * `markupImport` is the module that exports `pickMarkup`.
 */
export function transformMarkup(source: string, dictionaries: Dictionaries, markupImport: string): string | null {
  const sites = findSites(source);
  if (sites.length === 0) return null;
  let out = "";
  let last = 0;
  for (const site of sites) {
    const key = markupKey(site.parts, site.expressions);
    // Each value is evaluated once, in source order; a name used twice takes its first value.
    const names = [...new Set(site.expressions)];
    const fragments = [`en: (v) => __markupHtml\`${site.parts.map((p, i) => (i < site.expressions.length ? p + "${v[" + names.indexOf(site.expressions[i]!) + "]}" : p)).join("")}\``];
    for (const [language, entries] of Object.entries(dictionaries)) {
      const translation = entries[key];
      if (translation === undefined) continue;
      const problem = markupProblem(key, translation);
      if (problem) throw new Error(`The ${language} translation of "${key}" ${problem}.`);
      fragments.push(`${JSON.stringify(language)}: (v) => __markupHtml\`${fragmentTemplate(translation, names)}\``);
    }
    const values = names.map((expression) => `(${expression})`).join(", ");
    out += source.slice(last, site.start) + `__pickMarkup([${values}], { ${fragments.join(", ")} })`;
    last = site.end;
  }
  out += source.slice(last);
  const imports =
    `import { html as __markupHtml } from "lit"; ` + `import { pickMarkup as __pickMarkup } from ${JSON.stringify(markupImport)};\n`;
  return imports + out;
}
