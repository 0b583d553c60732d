import { html, nothing } from "lit";
import { LANGUAGES, systemLanguage, t } from "../../i18n/index";
import { reloadPage } from "../../i18n/reload";
import { libraryStore } from "../../library/library-store";
import { crashReports, crashReportsOn } from "../crash-reports";
import { appTarget, isDesktopApp } from "../../base/platform";
import { appSettings, crashReportChoices, textSizes, trashDaysChoices, updateSettings, type AppSettings } from "../../base/settings";
import "../update-section";
import { numberOptions, percent } from "./choices";
import "../../base/settings/option-select";
import "./theme-switch";

/** Stores a new language and reloads the page in it; the language in force already changes nothing. */
export function chooseLanguage(language: string): void {
  if (language === appSettings.language) return;
  updateSettings({ language });
  reloadPage();
}

/** Stores the trash's keeping time and clears what is older at once. */
export function chooseTrashDays(trashDays: AppSettings["trashDays"]): void {
  updateSettings({ trashDays });
  libraryStore.deleteExpired(trashDays).catch(() => {
    // The hourly clean-up tries again.
  });
}

/** Stores the crash-report choice: "never" drops what waits, "always" sends it now. */
export function chooseCrashReports(choice: AppSettings["crashReports"]): void {
  updateSettings({ crashReports: choice });
  if (choice === "never") crashReports.discard();
  else if (choice === "always") void crashReports.send();
}

export function generalTab() {
  const automatic = LANGUAGES.find((l) => l.id === systemLanguage())?.name;
  return html`<section>
      <h3>${t("Language")}</h3>
      <velmora-option-select
        class="language"
        label=${t("Language")}
        help=${t("Also sets how numbers and dates are written.")}
        .value=${appSettings.language}
        .options=${[
          { value: "auto", label: t('Automatic ({LANGUAGES.find((l) => l.id === systemLanguage())?.name})', [automatic]) },
          ...LANGUAGES.map((language) => ({ value: language.id, label: language.name })),
        ]}
        .onChange=${chooseLanguage}
      ></velmora-option-select>
    </section>
    <section>
      <h3>${t("Appearance")}</h3>
      <velmora-theme-switch></velmora-theme-switch>
      <velmora-option-select
        class="text-size"
        label=${t("Text size")}
        help=${isDesktopApp()
          ? appTarget() === "macos"
            ? t("Makes text, icons and buttons bigger. Screens rearrange to fit, as they would in a smaller window. ⌘ with + and − also zooms, until you close Velmora.")
            : t("Makes text, icons and buttons bigger. Screens rearrange to fit, as they would in a smaller window. Ctrl with + and − also zooms, until you close Velmora.")
          : t("Makes text, icons and buttons bigger. Screens rearrange to fit.")}
        .value=${appSettings.textSize}
        .options=${numberOptions(textSizes, (size) => (size === 1 ? t("Standard (100%)") : percent(size)))}
        .onChange=${(textSize: AppSettings["textSize"]) => updateSettings({ textSize })}
      ></velmora-option-select>
    </section>
    <section>
      <h3>${t("Trash")}</h3>
      <velmora-option-select
        class="trash-days"
        label=${t("Keep deleted things for")}
        help=${t(
          "Deleted recordings, scripts and projects stay in the trash at the bottom of the library, on this device only. After this many days, they're deleted for good.",
        )}
        .value=${appSettings.trashDays}
        .options=${numberOptions(trashDaysChoices, (d) => t("{d} days", [d]))}
        .onChange=${chooseTrashDays}
      ></velmora-option-select>
    </section>
    ${crashReportsOn()
      ? html`<section>
          <h3>${t("Crash reports")}</h3>
          <velmora-option-select
            class="crash-reports"
            label=${t("When Velmora runs into a problem")}
            help=${t(
              "A report says what went wrong in Velmora's code, along with Velmora's version and your system. It doesn't include your recordings, scripts, file names or account.",
            )}
            .value=${appSettings.crashReports}
            .options=${[
              { value: "ask", label: t("Ask before sending a report") },
              { value: "always", label: t("Send a report without asking") },
              { value: "never", label: t("Don't keep or send reports") },
            ].filter((option) => (crashReportChoices as readonly string[]).includes(option.value))}
            .onChange=${chooseCrashReports}
          ></velmora-option-select>
        </section>`
      : nothing}
    <velmora-update-section></velmora-update-section>`;
}
