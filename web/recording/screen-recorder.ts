import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dropdown/dropdown.js";
import "@shoelace-style/shoelace/dist/components/menu/menu.js";
import "@shoelace-style/shoelace/dist/components/menu-item/menu-item.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import { LitElement, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { Tracking } from "../app/reactive";
import { CountdownCancelled, recordingActivity, recordingCountdown } from "../app/recording";
import { screens } from "../app/screens";
import { appSettings, updateSettings, type AppSettings } from "../app/settings";
import { t } from "../i18n/index";
import { libraryStore } from "../library/library-store";
import { sectionFolders } from "../library/paths";
import { markTakePending, unmarkTakePending, type PendingTake } from "../library/pending-work";
import { revealFile } from "../library/recovery";
import { library } from "../library/library";
import { cameraPreset, openCamera, type OpenedCamera } from "./devices/camera";
import { markDevice, noteCapability, wording } from "./devices/capture-status";
import { deviceErrorText } from "./devices/device-errors";
import { openScreenMicrophone, stopStream } from "./devices/microphone";
import { message } from "./errors";
import { ensureSpaceToRecord } from "./free-space";
import { cameraPreview, chosenJoinedCamera, offerControls, type RecorderControls } from "./recorder-controls";
import { clock, recorderStyles } from "./recorder-styles";
import { recordingBaseName, takeFileNames } from "./recording-names";
import "./region-selector";
import { showSaved } from "./saved-notice";
import { screenCapability, type ScreenCapability } from "./sources/capability";
import { modeLabel, type CaptureMode } from "./sources/labels";
import { effectiveRegion, type Region } from "./sources/region";
import type { ScreenSource, Selection, StopResult } from "./sources/screen-source";
import { createScreenSource } from "./sources/source-factory";
import { askToStop, cameraStopTexts, takeStopTexts } from "./stop-guard";
import { StreamRecorder, type RecordingResult } from "./stream-recorder";

/** How long the camera keeps recording after the screen was asked to stop, so its file ends after the screen's. */
export const CAMERA_TAIL_MS = 2000;

const corners: [AppSettings["cameraCorner"], string][] = [
  ["top-left", "Upper left"],
  ["top-right", "Upper right"],
  ["bottom-left", "Lower left"],
  ["bottom-right", "Lower right"],
];

/** Records a display, window or region, with the camera beside it when asked. */
@customElement("velmora-screen-recorder")
export class ScreenRecorder extends Tracking(LitElement) {
  static override styles = recorderStyles;

  @property({ type: Boolean, attribute: "include-camera" }) includeCamera = false;
  @property() folder = sectionFolders.video;
  @property() name = "";
  @property({ attribute: false }) live: unknown[] = [];
  @property({ type: Boolean, attribute: "prompter-controls" }) prompterControls = false;
  @property({ attribute: false }) onsaved: ((path: string) => void) | null = null;
  @property({ attribute: false }) oncancelled: (() => void) | null = null;

  @state() private capability: ScreenCapability | null = null;
  @state() private mode: CaptureMode = "screen";
  @state() private selection: Selection | null = null;
  @state() private region: Region | null = null;
  @state() private status = "";
  @state() private error = "";
  @state() private micWarning = "";
  @state() private microphone = true;
  @state() private systemAudio = false;
  @state() private recording = false;
  @state() private elapsed = 0;
  @state() private camera: OpenedCamera | null = null;

  #source: ScreenSource | null = null;
  #mic: MediaStream | null = null;
  #cameraRecorder: StreamRecorder | null = null;
  #problem: string | null = null;
  #startedAt = 0;
  #tick: ReturnType<typeof setInterval> | undefined;
  #take: PendingTake | null = null;
  #base = "";
  #stops: (() => void)[] = [];
  #withdraw: (() => void) | null = null;
  #gone = false;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#gone = false;
    const guard = () => this.#guard();
    screens.leaveGuard = guard;
    this.#stops.push(() => {
      if (screens.leaveGuard === guard) screens.leaveGuard = null;
    });
    this.#stops.push(() => this.#withdraw?.());
    void this.#startUp();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#gone = true;
    for (const stop of this.#stops.splice(0)) stop();
    if (recordingCountdown.active) recordingCountdown.cancel();
    if (this.recording) void this.stop();
    else void this.#releaseAll();
    recordingActivity.set("screen", false);
  }

  async #startUp(): Promise<void> {
    const capability = await screenCapability();
    noteCapability(capability);
    this.capability = capability;
    this.mode = capability.modes[0] ?? "screen";
    if (capability.kind !== "none") this.#source = createScreenSource(capability);
    if (this.#source) this.#source.onEnded = () => this.#ended();
    if (this.includeCamera && appSettings.showCamera) await this.#openCamera();
  }

  #ended(): void {
    if (this.recording) void this.stop();
    else void this.#forgetPick();
  }

  async #openCamera(): Promise<void> {
    if (this.camera) return;
    const joined = chosenJoinedCamera();
    try {
      if (joined) {
        const copy = new MediaStream(joined.stream.getVideoTracks().map((track) => track.clone()));
        const settings = copy.getVideoTracks()[0]?.getSettings() ?? {};
        this.camera = { stream: copy, recorded: copy, width: settings.width ?? 0, height: settings.height ?? 0, fps: settings.frameRate, close: () => stopStream(copy) };
        return;
      }
      this.camera = await openCamera(cameraPreset("1080p"), { deviceId: appSettings.cameraDevice || undefined });
      markDevice("camera", null);
    } catch (error) {
      markDevice("camera", error);
      throw new Error(deviceErrorText(error, "camera", wording()));
    }
  }

  #closeCamera(): void {
    this.camera?.close();
    this.camera = null;
  }

  get #needsPick(): boolean {
    return this.capability?.needsChoose === true && !this.selection;
  }

  async choose(mode: CaptureMode = this.mode): Promise<void> {
    if (!this.#source || this.recording || this.status) return;
    await this.#forgetPick();
    this.mode = mode;
    this.status = t("Waiting for you to choose…");
    this.error = "";
    try {
      const wantsSound = this.systemAudio && this.capability?.systemAudio === true;
      const picked = await this.#source.choose(mode, wantsSound);
      if (picked) {
        this.selection = picked;
        this.region = null;
      }
    } catch (error) {
      this.error = message(error);
    } finally {
      this.status = "";
    }
  }

  async #forgetPick(): Promise<void> {
    this.selection = null;
    this.region = null;
    await this.#source?.release();
  }

  /** Starts a recording of the pick (and the camera beside it). */
  async record(): Promise<void> {
    if (this.recording || this.status) return;
    this.error = "";
    this.micWarning = "";
    this.#problem = null;
    this.status = t("Starting…");
    let cameraRecorder: StreamRecorder | null = null;
    let sourceStarted = false;
    try {
      if (!this.capability) throw new Error(t("Still checking screen recording support."));
      const base = recordingBaseName(this.name, this.includeCamera ? "Take" : "Screen");
      await ensureSpaceToRecord();
      // The source that holds the pick records it.
      const active = this.#source ?? createScreenSource(this.capability);
      if (this.#needsPick) throw new Error(t("Choose a screen or window first."));
      const region = this.mode === "region" ? effectiveRegion(this.region) : null;
      if (this.mode === "region" && !region) throw new Error(t("Drag on the preview to select a region first."));
      const names = this.includeCamera ? takeFileNames(base) : null;
      this.#base = base;

      // Sound: the joined camera's microphone, or ours when the page records it.
      const joined = chosenJoinedCamera();
      let sound: MediaStreamTrack[] = [];
      if (this.includeCamera && joined?.microphone) sound = joined.stream.getAudioTracks().map((track) => track.clone());
      else if (this.microphone && !this.capability.recordsCamera && (this.includeCamera || active.kind === "webview")) {
        try {
          this.#mic = await openScreenMicrophone();
          sound = this.#mic.getAudioTracks();
        } catch (error) {
          this.micWarning = t("Recording without sound: {why}", [message(error)]);
        }
      }

      const onProblem = (text: string) => {
        this.#problem = text;
        void this.stop();
      };
      if (this.includeCamera && !this.capability.recordsCamera) {
        await this.#openCamera();
        cameraRecorder = await StreamRecorder.create({
          stream: new MediaStream([...this.camera!.recorded.getVideoTracks(), ...sound]),
          timeslice: 1000,
          bitsPerSecond: appSettings.videoMbps * 1_000_000,
          folder: this.folder,
          baseName: names!.camera,
          onProblem,
        });
      }
      const systemAudio = this.systemAudio && this.capability.systemAudio;

      this.status = t("Get ready…");
      if (!this.capability.systemStarts) {
        await recordingCountdown.run();
        await recordingCountdown.cleared();
      }
      if (this.#gone) throw new CountdownCancelled();

      this.status = t("Starting…");
      if (names) {
        this.#take = { dir: this.folder, names: [names.screen, names.camera] };
        markTakePending(this.#take);
      }
      const pageRecordsCamera = cameraRecorder !== null;
      await active.start({
        dir: this.folder,
        baseName: names ? names.screen : base,
        region,
        microphone: this.microphone && !pageRecordsCamera,
        microphoneDevice: appSettings.microphoneDevice || undefined,
        micTrack: active.kind === "webview" && !this.includeCamera ? (sound[0] ?? null) : null,
        systemAudio,
        bitsPerSecond: appSettings.videoMbps * 1_000_000,
        onProblem,
      });
      sourceStarted = true;
      this.#source = active;
      await cameraRecorder?.start();
      this.#cameraRecorder = cameraRecorder;
      this.#startedAt = Date.now();
      this.elapsed = 0;
      this.#tick = setInterval(() => (this.elapsed = Math.floor((Date.now() - this.#startedAt) / 1000)), 500);
      this.recording = true;
      cameraPreview.stream = this.camera?.stream ?? null;
      recordingActivity.set("screen", true);
      this.status = "";
    } catch (error) {
      this.status = "";
      if (!(error instanceof CountdownCancelled)) this.error = message(error);
      if (sourceStarted) await this.#source?.stop().catch(() => undefined);
      if (this.#take) {
        unmarkTakePending(this.#take);
        this.#take = null;
      }
      if (!appSettings.showCamera) this.#closeCamera();
      stopStream(this.#mic);
      this.#mic = null;
    }
  }

  async stop(): Promise<void> {
    if (!this.recording) return;
    this.status = t("Saving…");
    this.recording = false;
    recordingActivity.set("screen", false);
    cameraPreview.stream = null;
    clearInterval(this.#tick);
    const source = this.#source!;
    const cameraRecorder = this.#cameraRecorder;
    this.#cameraRecorder = null;
    const take = this.#take;
    this.#take = null;
    const cameraStopped: Promise<PromiseSettledResult<RecordingResult> | null> = cameraRecorder
      ? new Promise((resolve) => setTimeout(resolve, CAMERA_TAIL_MS)).then(() =>
          cameraRecorder.stop().then(
            (value) => ({ status: "fulfilled" as const, value }),
            (reason: unknown) => ({ status: "rejected" as const, reason }),
          ),
        )
      : Promise.resolve(null);
    try {
      let screen: StopResult;
      try {
        screen = await source.stop();
      } catch (error) {
        this.error = message(error);
        await cameraStopped;
        return;
      }
      const camera = await cameraStopped;
      const cameraFile = screen.cameraPath ?? (camera?.status === "fulfilled" ? camera.value.filePath : undefined);
      if (cameraFile) {
        // Until takes have their chooser, a take is saved at once as two visible files.
        const shown = await this.#revealTake([screen.path, cameraFile]);
        if (take) unmarkTakePending(take);
        showSaved(shown[0]!, this.#problem);
        this.onsaved?.(shown[0]!);
      } else {
        if (camera?.status === "rejected") this.error = t("The camera recording failed: {message(camera.reason)}", [message(camera.reason)]);
        else if (this.includeCamera && this.capability?.recordsCamera) this.error = t("The camera's recording wasn't saved.");
        const [shown] = this.includeCamera ? await this.#revealTake([screen.path]) : [screen.path];
        if (take) unmarkTakePending(take);
        showSaved(shown!, this.#problem);
        this.onsaved?.(shown!);
      }
      void libraryStore.changed();
    } finally {
      this.status = "";
      await this.#releaseAll();
    }
  }

  async #revealTake(paths: string[]): Promise<string[]> {
    const shown: string[] = [];
    for (const path of paths) shown.push(await revealFile(library(), path).catch(() => path));
    return shown;
  }

  async #releaseAll(): Promise<void> {
    stopStream(this.#mic);
    this.#mic = null;
    this.selection = null;
    this.region = null;
    if (!appSettings.showCamera || this.#gone) this.#closeCamera();
    await this.#source?.release().catch(() => undefined);
  }

  cancel(): void {
    if (recordingCountdown.active) recordingCountdown.cancel();
    else if (!this.recording && !this.status) this.oncancelled?.();
  }

  async #guard(): Promise<boolean> {
    if (!this.recording) return true;
    if (!(await askToStop(this.includeCamera ? takeStopTexts() : cameraStopTexts()))) return false;
    await this.stop();
    return this.error === "";
  }

  #controls(): RecorderControls {
    const idle = !this.status && !this.recording;
    const known = this.capability !== null && this.capability.kind !== "none";
    return {
      ready: !this.status && known && !this.#needsPick,
      notReady: known && this.#needsPick ? t("Choose what to record first") : undefined,
      recording: this.recording,
      busy: this.status !== "",
      streaming: false,
      onAir: false,
      elapsed: this.elapsed,
      statusText: this.status || undefined,
      recordLabel: this.#recordLabel(),
      record: () => void this.record(),
      stop: () => void this.stop(),
      cancel: () => this.cancel(),
      canCancel: !this.recording && (idle || recordingCountdown.active || this.status === t("Waiting for you to choose…")),
    };
  }

  #recordLabel(): string {
    return this.live.length > 0 ? t("Go live and record") : t("Record");
  }

  protected override updated(): void {
    if (this.prompterControls && this.isConnected) this.#withdraw = offerControls(this.#controls(), this.#withdraw);
    for (const [selector, stream] of [
      ["video.live", this.selection?.preview ?? null],
      ["video.camera", this.camera?.stream ?? null],
    ] as const) {
      const video = this.renderRoot.querySelector<HTMLVideoElement>(selector);
      if (video && video.srcObject !== stream) {
        video.srcObject = stream;
        void video.play().catch(() => undefined);
      }
    }
  }

  #renderPreview() {
    const selection = this.selection;
    if (this.mode === "region" && selection) {
      return html`<velmora-region-selector
        .stream=${selection.preview}
        .snapshot=${selection.snapshotUrl}
        .region=${this.region}
        .mediaSize=${{ width: selection.width, height: selection.height }}
        ?editable=${!this.recording}
        @region-change=${(event: CustomEvent<Region | null>) => (this.region = event.detail)}
      ></velmora-region-selector>`;
    }
    if (selection?.preview) return html`<video class="live" muted playsinline autoplay></video>`;
    if (selection?.snapshotUrl) return html`<img src=${selection.snapshotUrl} alt=${t("Selected screen")} />`;
    const text = this.recording
      ? t("Recording. Go to what you're showing, then come back here (or use the notification) to stop.")
      : this.#needsPick
        ? t("Choose what to record, above.")
        : t("Ready. Press Record, then go to what you're showing.");
    return html`<div class="placeholder">${text}</div>`;
  }

  override render() {
    const capability = this.capability;
    const countdown = recordingCountdown.active;
    const selection = this.selection;
    const regionBase = selection ? { width: selection.width, height: selection.height } : null;
    return html`
      ${capability?.notes.map((note) => html`<div class="warning note">${note}</div>`)}
      <div class="bar">
        ${capability && capability.kind !== "none" && capability.needsChoose
          ? capability.modes.length === 1
            ? html`<sl-button class="choose" @click=${() => void this.choose(capability.modes[0])} ?disabled=${this.recording || !!this.status}>
                ${selection ? t("Record something else") : modeLabel(capability.modes[0]!)}
              </sl-button>`
            : html`<sl-dropdown>
                <sl-button slot="trigger" caret class="choose" ?disabled=${this.recording || !!this.status}>${selection ? t("Record something else") : modeLabel(this.mode)}</sl-button>
                <sl-menu @sl-select=${(event: CustomEvent<{ item: { value: string } }>) => void this.choose(event.detail.item.value as CaptureMode)}>
                  ${capability.modes.map((mode) => html`<sl-menu-item value=${mode}>${modeLabel(mode)}</sl-menu-item>`)}
                </sl-menu>
              </sl-dropdown>`
          : nothing}
        <sl-switch ?checked=${this.microphone} ?disabled=${this.recording} @sl-change=${(event: Event) => (this.microphone = (event.target as HTMLInputElement).checked)}>${t("Microphone")}</sl-switch>
        ${capability?.systemAudio
          ? html`<sl-switch
              ?checked=${this.systemAudio}
              ?disabled=${this.recording}
              @sl-change=${(event: Event) => {
                this.systemAudio = (event.target as HTMLInputElement).checked;
                if (capability.kind === "webview" && this.selection) void this.choose(this.mode);
              }}
              >${capability.kind === "webview" ? t("Tab/system audio") : t("System audio")}</sl-switch
            >`
          : nothing}
        ${this.includeCamera
          ? html`<sl-switch
                ?checked=${appSettings.showCamera}
                @sl-change=${(event: Event) => {
                  const on = (event.target as HTMLInputElement).checked;
                  updateSettings({ showCamera: on });
                  if (on) void this.#openCamera().catch((error: unknown) => (this.error = message(error)));
                  else if (!this.recording) this.#closeCamera();
                }}
                >${t("Show camera")}</sl-switch
              >
              ${appSettings.showCamera
                ? html`<sl-select
                    size="small"
                    label=${t("Where the camera shows")}
                    value=${appSettings.cameraCorner}
                    @sl-change=${(event: Event) => updateSettings({ cameraCorner: (event.target as HTMLSelectElement).value as AppSettings["cameraCorner"] })}
                  >
                    ${corners.map(([value, label]) => html`<sl-option value=${value}>${t(label)}</sl-option>`)}
                  </sl-select>`
                : nothing}`
          : nothing}
      </div>
      <div class="preview">
        ${this.#renderPreview()}
        ${this.includeCamera && appSettings.showCamera && this.camera
          ? html`<div class="floating-camera ${appSettings.cameraCorner}"><video class="camera mirrored" muted playsinline autoplay></video></div>`
          : nothing}
      </div>
      ${selection
        ? html`<div class="meta caption">
            ${selection.label}, ${selection.width}×${selection.height}${this.mode === "region" && this.region && regionBase
              ? html`, ${t("region")} ${Math.round(this.region.width * regionBase.width)}×${Math.round(this.region.height * regionBase.height)}`
              : nothing}
          </div>`
        : nothing}
      <div class="bar">
        ${this.recording
          ? html`<sl-button variant="danger" class="stop" @click=${() => void this.stop()}>${this.live.length > 0 ? t("End stream and recording") : t("Stop Recording")}</sl-button>
              <span class="elapsed">${clock(this.elapsed)}</span>`
          : html`<sl-button variant="primary" class="record" @click=${() => void this.record()} ?loading=${!!this.status && !countdown} ?disabled=${!capability || capability.kind === "none"}>
              ${this.#recordLabel()}
            </sl-button>`}
        ${this.oncancelled || countdown ? html`<sl-button class="cancel" @click=${() => this.cancel()} ?disabled=${this.recording}>${t("Cancel")}</sl-button>` : nothing}
        ${this.status ? html`<span class="status">${this.status}</span>` : nothing}
      </div>
      ${this.micWarning ? html`<div class="warning mic-problem">${this.micWarning}</div>` : nothing}
      ${this.error ? html`<div class="error" role="alert">${this.error}</div>` : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-screen-recorder": ScreenRecorder;
  }
}
