import { html, type TemplateResult } from "lit";
import { appLanguage } from "./index";

/**
 * A text that holds markup, written in English with its values in place:
 * markup`Drop files <b>here</b> to add them to ${folder}.`
 * The build turns each such text into one Lit template per language from the
 * dictionaries (the dictionary key is the English text with each value written
 * as "{" + its expression + "}"), so every value is still bound by Lit as text
 * or as an attribute, never parsed as markup. Unbuilt code (unit tests) shows
 * the English text.
 */
export function markup(strings: TemplateStringsArray, ...values: unknown[]): TemplateResult {
  return html(strings, ...values);
}

export type MarkupFragment = (values: readonly unknown[]) => TemplateResult;

/** What the build puts in place of a markup text: the fragment of the page's language. */
export function pickMarkup(values: readonly unknown[], fragments: Record<string, MarkupFragment>): TemplateResult {
  return (fragments[appLanguage] ?? fragments["en"]!)(values);
}
