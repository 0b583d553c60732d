import { LitElement, html } from "lit";
import { customElement, property } from "lit/decorators.js";
import "../../base/settings/option-select";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import type { SpeechListener } from "./speech-listener";

/** The microphone a speech listener hears through; the first choice is the system's default. */
@customElement("velmora-speech-microphone-picker")
export class SpeechMicrophonePicker extends Tracking(LitElement) {
  @property({ attribute: false }) listener?: SpeechListener;
  @property() size: "small" | "medium" | "large" = "medium";
  @property({ type: Boolean }) inline = false;

  override render() {
    const listener = this.listener;
    if (!listener) return html``;
    const devices = listener.inputDevices;
    if (devices.length === 0 && listener.defaultMicOnly)
      return html`<p class="note">
        ${t(
          "Windows speech recognition only uses the default microphone, which you can set in Windows Settings › System › Sound › Input. Whisper (Settings › Speech) can use any microphone.",
        )}
      </p>`;
    const chosen = devices.find((device) => device.id === listener.inputDevice);
    return html`<velmora-option-select
      label=${t("Microphone")}
      help=${chosen?.note ?? ""}
      size=${this.size}
      ?inline=${this.inline}
      .value=${listener.inputDevice}
      .options=${[{ value: null, label: t("System default") }, ...devices.map((device) => ({ value: device.id, label: device.name }))]}
      .onChange=${(id: string | null) => void listener.useInputDevice(id)}
      @sl-show=${() => void listener.refreshInputDevices()}
    ></velmora-option-select>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-speech-microphone-picker": SpeechMicrophonePicker;
  }
}
