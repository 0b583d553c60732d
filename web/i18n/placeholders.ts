// A placeholder is "{" content "}", where the content may hold whole inner
// pairs of braces that themselves hold none ("{size(plan.storage.usedBytes)}",
// "{possessive(o.name)}", "{{a}}"). The content names the placeholder.
const placeholderPattern = /\{((?:[^{}]|\{[^{}]*\})*)\}/g;

/** Every placeholder occurrence of `text`, by name, in order (repeats included). */
export function placeholdersOf(text: string): string[] {
  return Array.from(text.matchAll(placeholderPattern), (match) => match[1]!);
}

/** Replaces each placeholder of `text` by what `fill(name, whole)` gives. */
export function replacePlaceholders(text: string, fill: (name: string, whole: string) => string): string {
  return text.replace(placeholderPattern, (whole: string, name: string) => fill(name, whole));
}
