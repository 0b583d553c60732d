// The text-recognition language code for a language tag.

const codes: Record<string, string> = {
  ar: "ara", ca: "cat", cs: "ces", da: "dan", de: "deu", el: "ell", en: "eng", es: "spa", fi: "fin",
  fr: "fra", he: "heb", hi: "hin", hr: "hrv", hu: "hun", id: "ind", it: "ita", ja: "jpn", ko: "kor",
  ms: "msa", nb: "nor", no: "nor", nl: "nld", pl: "pol", pt: "por", ro: "ron", ru: "rus", sk: "slk",
  sv: "swe", th: "tha", tr: "tur", uk: "ukr", vi: "vie", zh: "chi_sim",
};

export function ocrLanguage(tag: string): string {
  const parts = tag.toLowerCase().split("-");
  const primary = parts[0] ?? "";
  if (primary === "yue") return "chi_tra";
  if (primary === "zh" && parts.slice(1).some((p) => p === "tw" || p === "hk" || p === "mo" || p === "hant")) {
    return "chi_tra";
  }
  return Object.hasOwn(codes, primary) ? codes[primary]! : "eng";
}
