// The recognition languages offered, and the default one.

export const speechLanguageTags = [
  "ar-SA", "ca-ES", "cs-CZ", "da-DK", "de-AT", "de-CH", "de-DE", "el-GR", "en-AE", "en-AU", "en-CA", "en-GB", "en-ID", "en-IE",
  "en-IN", "en-NZ", "en-PH", "en-SA", "en-SG", "en-US", "en-ZA", "es-CL", "es-CO", "es-ES", "es-MX", "es-US", "fi-FI", "fr-BE",
  "fr-CA", "fr-CH", "fr-FR", "he-IL", "hi-IN", "hr-HR", "hu-HU", "id-ID", "it-CH", "it-IT", "ja-JP", "ko-KR", "ms-MY", "nb-NO",
  "nl-BE", "nl-NL", "pl-PL", "pt-BR", "pt-PT", "ro-RO", "ru-RU", "sk-SK", "sv-SE", "th-TH", "tr-TR", "uk-UA", "vi-VN", "yue-CN",
  "zh-CN", "zh-HK", "zh-TW",
] as const;

/** The choices with their names in `displayLanguage`; a current tag not in the list is added at the end. */
export function speechLanguageChoices(current: string, displayLanguage: string): { tag: string; name: string }[] {
  const tags: string[] = [...speechLanguageTags];
  if (current && !tags.includes(current)) tags.push(current);
  let names: Intl.DisplayNames | null = null;
  try {
    names = new Intl.DisplayNames([displayLanguage], { type: "language", languageDisplay: "standard" });
  } catch {
    names = null;
  }
  return tags.map((tag) => {
    let name = tag;
    try {
      name = names?.of(tag) ?? tag;
    } catch {
      name = tag;
    }
    return { tag, name };
  });
}

// A language tag: a primary language of two or three letters, then subtags. A system without a
// locale reports "C" or "POSIX", which no recogniser takes.
const languageTag = /^[a-z]{2,3}(-[a-z0-9]{2,8})*$/i;

/** The first preferred language with a region, else the first, else "en-US". */
export function defaultSpeechLanguage(preferred: readonly string[] = typeof navigator === "undefined" ? [] : navigator.languages ?? []): string {
  const tags = preferred.filter((tag) => languageTag.test(tag));
  return tags.find((tag) => tag.includes("-")) ?? tags[0] ?? "en-US";
}
