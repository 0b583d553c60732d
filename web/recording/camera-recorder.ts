import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import { LitElement, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { Tracking, watch } from "../base/reactive";
import { CountdownCancelled, recordingActivity, recordingCountdown } from "../base/recording";
import { screens } from "../base/screens";
import { appSettings } from "../base/settings";
import { t } from "../i18n/index";
import { libraryStore } from "../library/library-store";
import { cameraPreset, openCamera, type Facing, type OpenedCamera } from "./devices/camera";
import { markDevice, wording } from "../base/devices/capture-status";
import { deviceErrorText } from "../base/devices/device-errors";
import { permissionFixFor } from "./devices/permission-fix";
import { recordDeviceProfile } from "../base/devices/device-profiles";
import { openMicrophone, stopStream } from "../base/devices/microphone";
import { message } from "../base/errors";
import { ensureSpaceToRecord } from "../library/free-space";
import { cameraPreview, chosenJoinedCamera, offerControls, type RecorderControls } from "../base/recorder-controls";
import { liveLabels, startLive, type LiveRun } from "../base/live-hooks";
import { JoinedRecording, joinedCameraSwitch } from "./joined-camera";
import { clock, recorderStyles } from "./recorder-styles";
import { recordingBaseName } from "./recording-names";
import { showSaved } from "./saved-notice";
import { askBeforeUnload, askToStop, cameraStopTexts } from "./stop-guard";
import { AudioRecorder, StreamRecorder } from "../library/recorder/stream-recorder";

/** Records the camera with the microphone, or the microphone alone. */
@customElement("velmora-camera-recorder")
export class CameraRecorder extends Tracking(LitElement) {
  static override styles = recorderStyles;

  @property({ type: Boolean, attribute: "audio-only" }) audioOnly = false;
  @property() name = "";
  @property({ attribute: false }) live: unknown[] = [];
  @property({ type: Boolean, attribute: "prompter-controls" }) prompterControls = false;
  @property({ type: Boolean }) compact = false;
  @property() folder = "";
  @property({ attribute: false }) onsaved: ((path: string) => void) | null = null;
  @property({ attribute: false }) oncancelled: (() => void) | null = null;

  @state() private opening = false;
  @state() private starting = false;
  @state() private recording = false;
  @state() private stopping = false;
  @state() private error = "";
  @state() private micProblem = "";
  @state() private elapsed = 0;
  @state() private camera: OpenedCamera | null = null;
  @state() private facing: Facing = "user";
  @state() private cameraCount = 0;

  #mic: MediaStream | null = null;
  #recorder: StreamRecorder | AudioRecorder | null = null;
  #problem: string | null = null;
  #startedAt = 0;
  #tick: ReturnType<typeof setInterval> | undefined;
  #stops: (() => void)[] = [];
  #opens = 0;
  #joined: JoinedRecording | null = null;
  @state() private liveRun: LiveRun | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    const guard = () => this.#guard();
    screens.leaveGuard = guard;
    this.#stops.push(() => {
      if (screens.leaveGuard === guard) screens.leaveGuard = null;
    });
    this.#stops.push(askBeforeUnload(() => this.recording));
    // While not recording, a change of device or preset reopens what it touches.
    this.#stops.push(
      watch(
        () => [appSettings.cameraDevice, appSettings.cameraResolution, appSettings.cameraFps, this.audioOnly].join("|"),
        () => {
          if (!this.#busy) void this.#openDevices();
        },
      ),
      // A joined camera that appears, changes or goes reopens the camera.
      watch(chosenJoinedCamera, () => {
        if (!this.#busy && !this.audioOnly) void this.#openDevices();
      }),
      watch(
        () => appSettings.microphoneDevice,
        () => {
          if (this.#busy) return;
          stopStream(this.#mic);
          this.#mic = null;
          void this.#openMic();
        },
      ),
    );
    this.#stops.push(() => this.#withdraw?.());
    void this.#openDevices();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    for (const stop of this.#stops.splice(0)) stop();
    if (recordingCountdown.active) recordingCountdown.cancel();
    // A camera or microphone still opening is closed when it arrives: nothing here shows it any more.
    this.#opens++;
    if (this.recording) void this.stop();
    else this.#closeDevices();
    recordingActivity.set("camera", false);
  }

  get #busy(): boolean {
    return this.starting || this.recording || this.stopping;
  }

  async #openDevices(): Promise<void> {
    const open = ++this.#opens;
    this.#closeDevices();
    if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia) {
      this.error = t("This system's web view can't use a {device}.", [this.audioOnly ? t("microphone") : t("camera")]);
      return;
    }
    if (!this.audioOnly) {
      this.opening = true;
      try {
        const joined = chosenJoinedCamera();
        const camera = joined
          ? joinedCameraOpened(joined.stream)
          : await openCamera(cameraPreset(appSettings.cameraResolution), { deviceId: appSettings.cameraDevice || undefined, facing: this.facing });
        if (open !== this.#opens) {
          camera.close();
          return;
        }
        this.camera = camera;
        markDevice("camera", null);
        const track = camera.stream.getVideoTracks()[0];
        if (track && !joined) recordDeviceProfile("camera", track, `preset=${appSettings.cameraResolution}, fps=${appSettings.cameraFps}`);
        const devices = await navigator.mediaDevices.enumerateDevices().catch(() => []);
        this.cameraCount = devices.filter((device) => device.kind === "videoinput").length;
      } catch (error) {
        markDevice("camera", error);
        if (open === this.#opens) this.error = deviceErrorText(error, "camera", wording());
      } finally {
        if (open === this.#opens) this.opening = false;
      }
    }
    if (open === this.#opens) await this.#openMic();
  }

  /** After a permission was given: open what the refusal had closed. */
  #retryDevices(): void {
    if (this.#busy) return;
    this.error = "";
    void this.#openDevices();
  }

  async #openMic(): Promise<void> {
    if (this.#mic) return;
    try {
      const mic = await openMicrophone();
      if (!this.isConnected || this.#mic) {
        stopStream(mic);
        return;
      }
      this.#mic = mic;
      this.micProblem = "";
    } catch (error) {
      this.micProblem = message(error);
    }
  }

  #closeDevices(): void {
    // The preview lets go of the camera before its tracks stop: the web view's media pipeline can
    // hang the page when a track stops under a video element that is still showing it.
    const preview = this.renderRoot?.querySelector<HTMLVideoElement>("video.camera");
    if (preview) preview.srcObject = null;
    this.camera?.close();
    this.camera = null;
    stopStream(this.#mic);
    this.#mic = null;
  }

  /** Starts a recording; ignored while one starts, runs or stops. */
  async record(): Promise<void> {
    if (this.#busy) return;
    this.error = "";
    this.#problem = null;
    this.liveRun = null;
    this.starting = true;
    let recorder: StreamRecorder | AudioRecorder | null = null;
    try {
      const base = recordingBaseName(this.name, this.audioOnly ? "Audio" : "Recording");
      await ensureSpaceToRecord();
      if (!this.#mic) {
        try {
          this.#mic = await openMicrophone();
          this.micProblem = "";
        } catch (error) {
          if (this.audioOnly) throw error;
          this.micProblem = message(error);
        }
      }
      const joined = chosenJoinedCamera();
      const sound = joined?.microphone ? joined.stream.getAudioTracks().map((track) => track.clone()) : (this.#mic?.getAudioTracks() ?? []);
      const onProblem = (text: string) => {
        this.#problem = text;
        void this.stop();
      };
      if (this.audioOnly) {
        recorder = await AudioRecorder.create({
          stream: new MediaStream(sound),
          audioBitsPerSecond: appSettings.audioKbps * 1000,
          timeslice: 1000,
          folder: this.folder,
          baseName: base,
          onProblem,
        });
      } else {
        if (!this.camera) throw new Error(t("The camera isn't on."));
        // Going live: the broadcast reads the recorder's own chunks on its standard input.
        const run = this.live.length > 0 ? await startLive(this.live, { kind: "stdin" }) : null;
        this.liveRun = run;
        recorder = await StreamRecorder.create({
          stream: new MediaStream([...this.camera.recorded.getVideoTracks(), ...sound]),
          bitsPerSecond: appSettings.videoMbps * 1_000_000,
          timeslice: run ? 250 : 1000,
          ...(run ? { onChunk: (chunk: Blob) => void run.write(chunk) } : {}),
          folder: this.folder,
          baseName: base,
          onProblem,
        });
      }
      await recordingCountdown.run();
      await recordingCountdown.cleared();
      if (!this.isConnected) throw new CountdownCancelled();
      if (joined && !this.audioOnly) this.#joined = new JoinedRecording(joined, recorder.mimeType);
      // The file's clock starts as the recorder starts, not once its devices have given media.
      const startedAt = Date.now();
      await recorder.start();
      this.#recorder = recorder;
      this.#startedAt = startedAt;
      this.#joined?.watch(this.#startedAt);
      this.elapsed = 0;
      this.#tick = setInterval(() => (this.elapsed = Math.floor((Date.now() - this.#startedAt) / 1000)), 500);
      this.recording = true;
      cameraPreview.stream = this.camera?.stream ?? null;
      recordingActivity.set("camera", true);
    } catch (error) {
      if (!(error instanceof CountdownCancelled)) this.error = message(error);
      if (recorder && recorder !== this.#recorder) void recorder.stop().catch(() => undefined);
      const run = this.liveRun;
      this.liveRun = null;
      void run?.stop().catch(() => undefined);
      this.#joined?.finish(null);
      this.#joined = null;
      if (this.audioOnly) {
        stopStream(this.#mic);
        this.#mic = null;
      }
    } finally {
      this.starting = false;
    }
  }

  async stop(): Promise<void> {
    if (!this.recording || this.stopping || !this.#recorder) return;
    this.stopping = true;
    this.recording = false;
    clearInterval(this.#tick);
    recordingActivity.set("camera", false);
    cameraPreview.stream = null;
    const recorder = this.#recorder;
    this.#recorder = null;
    const joined = this.#joined;
    this.#joined = null;
    joined?.stopTake();
    const run = this.liveRun;
    try {
      // The recording and the broadcast's own recorder end together; then the broadcast, once it has every chunk.
      const [result] = await Promise.all([recorder.stop(), run?.stopRecording()]);
      if (run) await run.stop().catch((error: unknown) => (this.error = message(error)));
      joined?.finish(result.filePath);
      showSaved(result.filePath, this.#problem);
      this.onsaved?.(result.filePath);
      void libraryStore.refresh();
    } catch (error) {
      joined?.finish(null);
      this.error = message(error);
    } finally {
      stopStream(this.#mic);
      this.#mic = null;
      this.stopping = false;
      if (this.isConnected) void this.#openMic();
      else this.#closeDevices();
    }
  }

  cancel(): void {
    if (recordingCountdown.active) recordingCountdown.cancel();
    else if (!this.#busy) this.oncancelled?.();
  }

  async #guard(): Promise<boolean> {
    if (!this.recording) return true;
    if (!(await askToStop(cameraStopTexts()))) return false;
    await this.stop();
    return this.error === "";
  }

  #flip(): void {
    this.facing = this.facing === "user" ? "environment" : "user";
    void this.#openDevices();
  }

  /** The controls the prompter drives, as they are now. */
  #controls(): RecorderControls {
    const countdown = recordingCountdown.active;
    return {
      ready: !this.opening && !this.starting && !this.recording && !this.stopping && !countdown,
      recording: this.recording,
      busy: this.opening || this.starting || this.stopping || countdown,
      streaming: this.live.length > 0 && !this.audioOnly,
      onAir: this.liveRun?.onAir ?? false,
      elapsed: this.elapsed,
      ...(this.recording ? { statusText: liveLabels.status(this.liveRun?.onAir ?? false, this.liveRun?.relayed ?? false) } : {}),
      recordIcon: liveLabels.recordIcon(this.#goesLive),
      recordLabel: this.#recordLabel(),
      record: () => void this.record(),
      stop: () => void this.stop(),
      cancel: () => this.cancel(),
      canCancel: !this.recording && !this.stopping,
    };
  }

  get #goesLive(): boolean {
    return this.live.length > 0 && !this.audioOnly;
  }

  #recordLabel(): string {
    return liveLabels.record(this.#goesLive);
  }

  #withdraw: (() => void) | null = null;

  protected override updated(): void {
    if (this.prompterControls && this.isConnected) this.#withdraw = offerControls(this.#controls(), this.#withdraw);
    const video = this.renderRoot.querySelector<HTMLVideoElement>("video.camera");
    if (video && this.camera && video.srcObject !== this.camera.stream) {
      video.srcObject = this.camera.stream;
      void video.play().catch(() => undefined);
    }
  }

  override render() {
    const countdown = recordingCountdown.active;
    return html`
      <div class="preview">
        ${this.audioOnly
          ? html`<div class="placeholder"><sl-icon name="mic" style="font-size: 3rem"></sl-icon><div>${t("Microphone only")}</div></div>`
          : this.camera
            ? html`<video class="camera ${this.facing === "user" ? "mirrored" : ""}" muted playsinline autoplay></video>`
            : html`<div class="placeholder">${this.opening ? t("Opening the camera…") : t("The camera isn't on.")}</div>`}
      </div>
      ${!this.audioOnly && this.camera
        ? html`<div class="bar meta">
            <span class="size">${this.camera.width}×${this.camera.height}${this.camera.fps ? html`, ${Math.round(this.camera.fps)} fps` : nothing}</span>
            ${this.cameraCount > 1 || this.facing === "environment"
              ? html`<sl-button size="small" @click=${() => this.#flip()} ?disabled=${this.#busy}>${t("Flip camera")}</sl-button>`
              : nothing}
          </div>`
        : nothing}
      ${this.audioOnly ? nothing : joinedCameraSwitch(this.#busy)}
      <div class="bar">
        ${this.recording || this.stopping
          ? html`<sl-button variant="danger" class="stop" @click=${() => void this.stop()} ?loading=${this.stopping}>
                ${this.liveRun ? liveLabels.stop(true) : t("Stop recording")}
              </sl-button>
              <span class="elapsed">${this.liveRun ? html`<span class="live-label">${liveLabels.status(this.liveRun.onAir, this.liveRun.relayed)}</span> ` : nothing}${clock(this.elapsed)}</span>`
          : html`<sl-button variant="primary" class="record" @click=${() => void this.record()} ?loading=${this.starting && !countdown} ?disabled=${this.opening || this.starting}>
              ${this.#recordLabel()}
            </sl-button>`}
        ${this.oncancelled || countdown ? html`<sl-button class="cancel" @click=${() => this.cancel()} ?disabled=${this.recording || this.stopping}>${t("Cancel")}</sl-button>` : nothing}
      </div>
      ${this.liveRun ? html`<velmora-live-status .run=${this.liveRun}></velmora-live-status>` : nothing}
      ${this.micProblem && !this.audioOnly
        ? html`<div class="warning mic-problem">${t("Recording without sound: {micProblem}", [this.micProblem])} ${permissionFixFor("microphone", () => void this.#openMic())}</div>`
        : nothing}
      ${this.micProblem && this.audioOnly && !this.error ? html`<div class="error mic-problem">${this.micProblem} ${permissionFixFor("microphone", () => void this.#openMic())}</div>` : nothing}
      ${this.error
        ? html`<div class="error" role="alert">${this.error} ${permissionFixFor(this.audioOnly ? "microphone" : "camera", () => this.#retryDevices())}</div>`
        : nothing}
    `;
  }
}

/** A joined device's camera, used as it comes (cloned, so the session keeps its own). */
function joinedCameraOpened(stream: MediaStream): OpenedCamera {
  const copy = new MediaStream(stream.getVideoTracks().map((track) => track.clone()));
  const settings = copy.getVideoTracks()[0]?.getSettings() ?? {};
  return {
    stream: copy,
    recorded: copy,
    width: settings.width ?? 0,
    height: settings.height ?? 0,
    fps: settings.frameRate,
    close: () => stopStream(copy),
  };
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-camera-recorder": CameraRecorder;
  }
}
