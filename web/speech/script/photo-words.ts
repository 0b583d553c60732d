// Words the photo reader puts in its sentences.
import { inApp } from "../../base/platform";
import { t } from "../../i18n/index";

/** What the user reads in: "device" inside the program, "browser" elsewhere. */
export function onlyBrowser(): string {
  return inApp() ? t("device") : t("browser");
}

/** A size for people: one decimal under 10 MB, none from there on. */
export function megabytes(bytes: number): string {
  const mb = bytes / 1_000_000;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb).toString()} MB`;
}
