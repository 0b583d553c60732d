import { html, nothing } from "lit";
import { t } from "../../i18n/index";
import { WHISPER_SIZE } from "../../speech/whisper/model";
import type { EngineInfo } from "../../speech/listen/types";
import { inApp } from "../../base/platform";
import {
  appSettings,
  followCoastChoices,
  followDefaults,
  followHeadStartChoices,
  followLeadChoices,
  followNextLineChoices,
  followSettleChoices,
  updateSettings,
  type AppSettings,
} from "../../base/settings";
import { numberOptions, secondsLabel } from "./choices";
import "../../base/settings/option-select";

const followKeys = Object.keys(followDefaults) as (keyof typeof followDefaults)[];

/** Whether any voice-follow timing differs from its default. */
export const followChanged = (settings: Readonly<AppSettings> = appSettings) => followKeys.some((key) => settings[key] !== followDefaults[key]);

function engineHelp(shown: EngineInfo | undefined): string {
  if (!inApp())
    return t(
      "Used by voice follow and dictation. Whisper runs on this device, so what you say stays here. It downloads a {WHISPER_SIZE} speech model the first time. Your browser's own speech recognition may send what you say to its maker's servers (Chrome sends it to Google).",
      [WHISPER_SIZE],
    );
  if (shown?.defaultMicOnly)
    return t(
      "Used by voice follow and dictation. Windows speech recognition only uses the default microphone (Windows Settings › System › Sound › Input). Whisper can use any microphone.",
    );
  return t("Used by voice follow and dictation.");
}

function engineChoice(engines: readonly EngineInfo[]) {
  if (engines.length === 0) return nothing;
  if (engines.length === 1)
    return html`<p class="note">${t("Voice follow and dictation use {engines[0].name}, the only speech engine on this device.", [engines[0]!.name])}</p>`;
  const shownId = appSettings.speechEngine ?? engines[0]!.id;
  return html`<section>
    <h3>${t("Speech recognition")}</h3>
    <velmora-option-select
      class="engine"
      label=${t("Engine")}
      help=${engineHelp(engines.find((engine) => engine.id === shownId))}
      .value=${shownId}
      .options=${engines.map((engine) => ({ value: engine.id, label: engine.name }))}
      .onChange=${(id: string) => updateSettings({ speechEngine: id })}
    ></velmora-option-select>
  </section>`;
}

/** The Speech tab: the engine, and how voice follow keeps pace. */
export function speechTab(engines: readonly EngineInfo[]) {
  const s = appSettings;
  const off = s.followLead === 0;
  return html`${engineChoice(engines)}
    <section>
      <h3>${t("Voice follow timing")}</h3>
      <p class="note">
        ${t(
          "Speech recognition hears each word a moment after you say it. While you read steadily, the highlight keeps pace with you in between, but never moves past the end of a sentence.",
        )}
      </p>
      <div class="pairs">
        <velmora-option-select
          class="follow-lead"
          label=${t("Runs ahead of the words heard")}
          .value=${s.followLead}
          .options=${numberOptions(followLeadChoices, (n) => (n === 0 ? t("Not at all") : n === 1 ? t("Up to {n} word", [n]) : t("Up to {n} words", [n])))}
          .onChange=${(followLead: AppSettings["followLead"]) => updateSettings({ followLead })}
        ></velmora-option-select>
        <velmora-option-select
          class="follow-head-start"
          label=${t("The recognizer is behind you by")}
          help=${t("How long speech recognition takes to hear a word. A longer delay moves the highlight further ahead.")}
          ?disabled=${off}
          .value=${s.followHeadStartMs}
          .options=${numberOptions(followHeadStartChoices, secondsLabel)}
          .onChange=${(followHeadStartMs: AppSettings["followHeadStartMs"]) => updateSettings({ followHeadStartMs })}
        ></velmora-option-select>
        <velmora-option-select
          class="follow-coast"
          label=${t("Keeps going with nothing heard for")}
          ?disabled=${off}
          .value=${s.followCoastMs}
          .options=${numberOptions(followCoastChoices, secondsLabel)}
          .onChange=${(followCoastMs: AppSettings["followCoastMs"]) => updateSettings({ followCoastMs })}
        ></velmora-option-select>
        <velmora-option-select
          class="follow-settle"
          label=${t("Back to the last word heard after")}
          help=${t("After a pause, so you know where to pick up again.")}
          ?disabled=${off}
          .value=${s.followSettleMs}
          .options=${numberOptions(followSettleChoices, (ms) => (ms === 0 ? t("Never") : secondsLabel(ms)))}
          .onChange=${(followSettleMs: AppSettings["followSettleMs"]) => updateSettings({ followSettleMs })}
        ></velmora-option-select>
        <velmora-option-select
          class="follow-next-line"
          label=${t("The next line moves up")}
          .value=${s.followNextLineAt}
          .options=${[
            { value: 1, label: t("As you start it") },
            { value: 0.9, label: t("Near the end of a line") },
            { value: 0.75, label: t("Three-quarters along a line") },
            { value: 0.5, label: t("Halfway along a line") },
          ].filter((option) => (followNextLineChoices as readonly number[]).includes(option.value))}
          .onChange=${(followNextLineAt: AppSettings["followNextLineAt"]) => updateSettings({ followNextLineAt })}
        ></velmora-option-select>
      </div>
      <sl-button class="follow-reset" size="small" ?disabled=${!followChanged(s)} @click=${() => updateSettings({ ...followDefaults })}
        >${t("Reset to defaults")}</sl-button
      >
    </section>`;
}
