import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { refreshCaptureStatus, sourceProblem } from "../../base/devices/capture-status";
import type { DeviceKind } from "../../base/devices/device-errors";
import { listMicrophones, stopTracks, type MicrophoneChoice } from "../../base/devices/microphone";
import { Tracking } from "../../base/reactive";
import { appSettings, audioKbpsChoices, countdownChoices, updateSettings, videoMbpsChoices, type AppSettings } from "../../base/settings";
import { numberOptions } from "./choices";
import "../../base/settings/option-select";
import "../../recording/devices/permission-fix";
import { sectionStyles } from "./styles";

const cameraFpsChoices = [24, 25, 30, 60] as const;

async function webviewDevices(): Promise<MediaDeviceInfo[]> {
  try {
    return (await navigator.mediaDevices?.enumerateDevices()) ?? [];
  } catch {
    return [];
  }
}

/**
 * The kinds to ask for so that the webview shows device names: only the kinds
 * it lists, since asking for a kind that isn't there fails the whole request.
 */
export function nameRequest(devices: readonly MediaDeviceInfo[]): MediaStreamConstraints | null {
  const video = devices.some((device) => device.kind === "videoinput");
  const audio = devices.some((device) => device.kind === "audioinput");
  return video || audio ? { video, audio } : null;
}

/** The Recording tab's panel: devices, quality and the countdown. */
@customElement("velmora-recording-settings")
export class RecordingSettingsPanel extends Tracking(LitElement) {
  static override styles = sectionStyles;

  @state() private cameras: MediaDeviceInfo[] = [];
  @state() private webviewMicrophones: MediaDeviceInfo[] = [];
  @state() private microphones: MicrophoneChoice[] = [];

  async #listDevices(): Promise<void> {
    const devices = await webviewDevices();
    this.cameras = devices.filter((device) => device.kind === "videoinput");
    this.webviewMicrophones = devices.filter((device) => device.kind === "audioinput");
    this.microphones = await listMicrophones().catch(() => [] as MicrophoneChoice[]);
  }

  /** Lists the devices again and refreshes what is known of them. */
  async refresh(): Promise<void> {
    await Promise.all([this.#listDevices(), refreshCaptureStatus()]);
  }

  async #showNames(): Promise<void> {
    const wanted = nameRequest([...this.cameras, ...this.webviewMicrophones]);
    if (!wanted) return;
    try {
      stopTracks(await navigator.mediaDevices.getUserMedia(wanted));
    } catch {
      // Refused: the lists stay as they were.
      return;
    }
    await this.refresh();
  }

  #problem(device: DeviceKind) {
    const problem = sourceProblem(device === "camera" ? "camera" : "audio");
    if (!problem) return nothing;
    return html`<p class="problem ${device}-problem">
      ${problem.reason}
      ${problem.permission
        ? html`<velmora-permission-fix .device=${device} .onGranted=${() => void this.#listDevices()}></velmora-permission-fix>`
        : nothing}
    </p>`;
  }

  override render() {
    const s = appSettings;
    const hidden = [...this.cameras, ...this.webviewMicrophones];
    const namesHidden = hidden.length > 0 && hidden.every((device) => device.label === "");
    const chosenMic = this.microphones.find((mic) => mic.id === s.microphoneDevice);
    return html`<section>
        <h3>${t("Camera and microphone")}</h3>
        <velmora-option-select
          class="camera"
          label=${t("Camera")}
          .value=${s.cameraDevice}
          .options=${[
            { value: "", label: t("Default camera") },
            ...this.cameras.map((camera, i) => ({ value: camera.deviceId, label: camera.label || t("Camera {i + 1}", [i + 1]) })),
          ]}
          .onChange=${(cameraDevice: string) => updateSettings({ cameraDevice })}
        ></velmora-option-select>
        ${this.#problem("camera")}
        <velmora-option-select
          class="microphone"
          label=${t("Microphone")}
          help=${chosenMic?.note ?? nothing}
          .value=${s.microphoneDevice}
          .options=${[{ value: "", label: t("Default microphone") }, ...this.microphones.map((mic) => ({ value: mic.id, label: mic.name }))]}
          .onChange=${(microphoneDevice: string) => updateSettings({ microphoneDevice })}
        ></velmora-option-select>
        ${this.#problem("microphone")}
        ${namesHidden
          ? html`<div><sl-button class="show-names" size="small" @click=${() => void this.#showNames()}>${t("Show device names")}</sl-button></div>`
          : nothing}
      </section>
      <section>
        <h3>${t("Quality")}</h3>
        <div class="pairs">
          <velmora-option-select
            class="camera-resolution"
            label=${t("Camera resolution")}
            .value=${s.cameraResolution}
            .options=${[
              { value: "480p", label: "480p" },
              { value: "720p", label: "720p" },
              { value: "1080p", label: "1080p" },
              { value: "source", label: t("Camera default") },
            ]}
            .onChange=${(cameraResolution: AppSettings["cameraResolution"]) => updateSettings({ cameraResolution })}
          ></velmora-option-select>
          <velmora-option-select
            class="camera-fps"
            label=${t("Frame rate")}
            .value=${s.cameraFps}
            .options=${numberOptions(cameraFpsChoices, (fps) => t("{fps} fps", [fps]))}
            .onChange=${(cameraFps: number) => updateSettings({ cameraFps })}
          ></velmora-option-select>
          <velmora-option-select
            class="video-mbps"
            label=${t("Video bitrate")}
            .value=${s.videoMbps}
            .options=${numberOptions(videoMbpsChoices, (b) => t("{b} Mb/s", [b]))}
            .onChange=${(videoMbps: AppSettings["videoMbps"]) => updateSettings({ videoMbps })}
          ></velmora-option-select>
          <velmora-option-select
            class="audio-kbps"
            label=${t("Microphone-only bitrate")}
            .value=${s.audioKbps}
            .options=${numberOptions(audioKbpsChoices, (b) => t("{b} kb/s", [b]))}
            .onChange=${(audioKbps: AppSettings["audioKbps"]) => updateSettings({ audioKbps })}
          ></velmora-option-select>
        </div>
      </section>
      <section>
        <h3>${t("Starting")}</h3>
        <velmora-option-select
          class="countdown"
          label=${t("Countdown before recording")}
          .value=${s.countdownSeconds}
          .options=${numberOptions(countdownChoices, (c) => (c === 0 ? t("Off") : t("{c} seconds", [c])))}
          .onChange=${(countdownSeconds: AppSettings["countdownSeconds"]) => updateSettings({ countdownSeconds })}
        ></velmora-option-select>
      </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-recording-settings": RecordingSettingsPanel;
  }
}
