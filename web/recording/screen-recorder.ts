import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dropdown/dropdown.js";
import "@shoelace-style/shoelace/dist/components/menu/menu.js";
import "@shoelace-style/shoelace/dist/components/menu-item/menu-item.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import { LitElement, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { Tracking, watch } from "../base/reactive";
import { CountdownCancelled, recordingActivity, recordingCountdown } from "../base/recording";
import { screens } from "../base/screens";
import { appSettings, updateSettings, type AppSettings } from "../base/settings";
import { t } from "../i18n/index";
import { libraryStore } from "../library/library-store";
import { sectionFolders } from "../library/paths";
import { unmarkTakePending, type PendingTake } from "../library/pending-work";
import { joinPath } from "../library/paths";
import { library } from "../library/library";
import { cameraPreset, openCamera, type OpenedCamera } from "./devices/camera";
import { markDevice, noteCapability, wording } from "../base/devices/capture-status";
import { deviceErrorText } from "../base/devices/device-errors";
import { permissionFixFor } from "./devices/permission-fix";
import { openScreenMicrophone, stopStream } from "../base/devices/microphone";
import { message } from "../base/errors";
import { ensureSpaceToRecord } from "../library/free-space";
import { cameraPreview, chosenJoinedCamera, offerControls, type RecorderControls } from "../base/recorder-controls";
import { liveBox, liveLabels, startLive, type LiveInputPlan, type LiveRun } from "../base/live-hooks";
import { JoinedRecording, joinedCameraSwitch } from "./joined-camera";
import { clock, recorderStyles } from "./recorder-styles";
import { recordingBaseName, takeFileNames } from "./recording-names";
import { layoutSettings } from "./layouts/layout-chooser";
import { fitArrangement, isStackLayout, takeLayouts, type CameraSize, type TakeLayout } from "./layouts/take-layouts";
import "./takes/take-chooser";
import { hideTakeNames, keepTakeAsFiles, revealTakeFile, type Take } from "./takes/take-files";
import "./region-selector";
import { showSaved } from "./saved-notice";
import { screenCapability, type ScreenCapability } from "./sources/capability";
import { modeLabel, type CaptureMode } from "./sources/labels";
import { effectiveRegion, type Region } from "./sources/region";
import type { ScreenSource, Selection, StopResult } from "./sources/screen-source";
import { createScreenSource } from "./sources/source-factory";
import { askBeforeUnload, askToStop, cameraStopTexts, takeStopTexts } from "./stop-guard";
import { StreamRecorder, type RecordingResult } from "../library/recorder/stream-recorder";

/** How long the camera keeps recording after the screen was asked to stop, so its file ends after the screen's. */
export const CAMERA_TAIL_MS = 2000;

const corners: [AppSettings["cameraCorner"], string][] = [
  ["top-left", "Upper left"],
  ["top-right", "Upper right"],
  ["bottom-left", "Lower left"],
  ["bottom-right", "Lower right"],
];

/** Records a display, window or region, with the camera beside it when asked. */
/** How often a still preview of the picked screen or window is taken again. */
const SNAPSHOT_EVERY_MS = 1000;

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
  /** A take waiting in the chooser for the user to say how to keep it. */
  @state() private waiting: Take | null = null;
  @state() private liveRun: LiveRun | null = null;
  @state() private liveNote = "";

  #source: ScreenSource | null = null;
  #mic: MediaStream | null = null;
  #cameraRecorder: StreamRecorder | null = null;
  #problem: string | null = null;
  #startedAt = 0;
  #joined: JoinedRecording | null = null;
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
    this.#stops.push(askBeforeUnload(() => this.recording));
    this.#stops.push(() => this.#withdraw?.());
    // A joined camera that appears, changes or goes replaces the camera shown, unless it records.
    this.#stops.push(
      watch(chosenJoinedCamera, () => {
        if (this.recording || this.status || !this.camera) return;
        this.#closeCamera();
        void this.#openCamera().catch((error: unknown) => (this.error = message(error)));
      }),
    );
    // A source that shows a still picture of the pick has it taken again, so the preview moves.
    const refresh = setInterval(() => void this.#refreshSnapshot(), SNAPSHOT_EVERY_MS);
    this.#stops.push(() => clearInterval(refresh));
    void this.#startUp();
  }

  #snapshotting = false;

  async #refreshSnapshot(): Promise<void> {
    const picked = this.selection;
    const source = this.#source;
    if (!picked?.snapshotUrl || !source || this.recording || this.status || this.#snapshotting) return;
    this.#snapshotting = true;
    try {
      const url = await source.snapshot().catch(() => null);
      if (url && this.selection === picked && !this.recording) this.selection = { ...picked, snapshotUrl: url };
    } finally {
      this.#snapshotting = false;
    }
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#gone = true;
    for (const stop of this.#stops.splice(0)) stop();
    if (recordingCountdown.active) recordingCountdown.cancel();
    if (this.recording) void this.stop();
    else void this.#releaseAll();
    // Leaving with a take undecided keeps it, visible, as two files.
    if (this.waiting) void this.#keepAtOnce(this.waiting);
    this.waiting = null;
    recordingActivity.set("screen", false);
  }

  async #startUp(): Promise<void> {
    const capability = await screenCapability();
    noteCapability(capability);
    this.capability = capability;
    this.mode = capability.modes[0] ?? "screen";
    if (capability.kind !== "none") this.#source = createScreenSource(capability);
    if (this.#source) this.#source.onEnded = () => this.#ended();
    if (this.includeCamera && appSettings.showCamera && !this.#gone) await this.#openCamera();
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
      const camera = await openCamera(cameraPreset("1080p"), { deviceId: appSettings.cameraDevice || undefined });
      // The recorder left the screen while the camera opened: nothing would ever close it.
      if (this.#gone) {
        camera.close();
        return;
      }
      this.camera = camera;
      markDevice("camera", null);
    } catch (error) {
      markDevice("camera", error);
      throw new Error(deviceErrorText(error, "camera", wording()));
    }
  }

  #closeCamera(): void {
    // The preview lets go of the camera before its tracks stop (see the camera recorder).
    const preview = this.renderRoot?.querySelector<HTMLVideoElement>("video.camera");
    if (preview) preview.srcObject = null;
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
    this.liveRun = null;
    this.liveNote = "";
    this.status = t("Starting…");
    let cameraRecorder: StreamRecorder | null = null;
    let run: LiveRun | null = null;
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
      // Going live: the native source feeds the broadcast itself when it can; the web source's
      // picture is recorded by the page and sent. A native source without a feed records only.
      const goesLive = this.live.length > 0;
      const nativeFeed = goesLive && active.kind === "native" && this.capability.liveFeed === true;
      const pageStreams = goesLive && active.kind === "webview";
      if (goesLive && active.kind === "native" && !nativeFeed)
        this.liveNote = t("{notLive} Velmora will record without going live.", [this.capability.liveFeedReason ?? t("This computer can't stream the screen.")]);
      const pageCamera = this.includeCamera && !this.capability.recordsCamera;
      if (pageCamera) await this.#openCamera();
      const systemAudio = this.systemAudio && this.capability.systemAudio;
      if (nativeFeed || pageStreams) {
        // When the page records the camera, the microphone is in the camera's chunks, not in the feed.
        const feedSound = systemAudio || (this.microphone && !pageCamera);
        run = await startLive(this.live, nativeFeed ? this.#livePlan(feedSound, pageCamera, pageCamera && sound.length > 0) : { kind: "stdin" });
        this.liveRun = run;
      }
      if (pageCamera) {
        const feed = nativeFeed ? run : null;
        cameraRecorder = await StreamRecorder.create({
          stream: new MediaStream([...this.camera!.recorded.getVideoTracks(), ...sound]),
          // The camera's chunks are the broadcast's camera input when the native feed goes live.
          timeslice: feed ? 250 : 1000,
          ...(feed ? { onChunk: (chunk: Blob) => void feed.write(chunk) } : {}),
          bitsPerSecond: appSettings.videoMbps * 1_000_000,
          folder: this.folder,
          baseName: names!.camera,
          onProblem,
        });
      }

      this.status = t("Get ready…");
      if (!this.capability.systemStarts) {
        await recordingCountdown.run();
        await recordingCountdown.cleared();
      }
      if (this.#gone) throw new CountdownCancelled();

      this.status = t("Starting…");
      if (names) {
        hideTakeNames(this.folder, base);
        this.#take = { dir: joinPath(this.folder), names: [names.screen, names.camera] };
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
        ...(nativeFeed ? { live: true } : {}),
      });
      sourceStarted = true;
      this.#source = active;
      // The recording's clock starts as the recorders start, not once the camera has given a picture.
      const startedAt = Date.now();
      await cameraRecorder?.start();
      this.#cameraRecorder = cameraRecorder;
      this.#startedAt = startedAt;
      if (cameraRecorder && joined) {
        this.#joined = new JoinedRecording(joined, null);
        this.#joined.watch(this.#startedAt);
      }
      this.elapsed = 0;
      this.#tick = setInterval(() => (this.elapsed = Math.floor((Date.now() - this.#startedAt) / 1000)), 500);
      this.recording = true;
      cameraPreview.stream = this.camera?.stream ?? null;
      recordingActivity.set("screen", true);
      this.status = "";
      if (pageStreams && run) await this.#pageLive(run, sound);
    } catch (error) {
      this.status = "";
      if (!(error instanceof CountdownCancelled)) this.error = message(error);
      if (run) {
        this.liveRun = null;
        await run.stop().catch(() => undefined);
      }
      if (sourceStarted) await this.#discardBegun(cameraRecorder);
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
    this.#joined?.finish(null);
    this.#joined = null;
    const source = this.#source!;
    const cameraRecorder = this.#cameraRecorder;
    this.#cameraRecorder = null;
    this.#take = null;
    const durationMs = Date.now() - this.#startedAt;
    const run = this.liveRun;
    await run?.stopRecording().catch(() => undefined);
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
        await run?.stop().catch(() => undefined);
        return;
      }
      const camera = await cameraStopped;
      // The broadcast ends once the screen and camera have given it their last bytes.
      if (run) await run.stop().catch((error: unknown) => (this.liveNote = message(error)));
      const cameraFile = screen.cameraPath ?? (camera?.status === "fulfilled" ? camera.value.filePath : undefined);
      if (cameraFile) {
        const take: Take = { screen: screen.path, camera: cameraFile, durationMs, name: this.name.trim() || this.#base };
        // The screen was closed meanwhile: nobody is there to choose.
        if (this.#gone) await this.#keepAtOnce(take);
        else this.waiting = take;
      } else {
        if (camera?.status === "rejected") this.error = t("The camera recording failed: {message(camera.reason)}", [message(camera.reason)]);
        else if (this.includeCamera && this.capability?.recordsCamera) this.error = t("The camera's recording wasn't saved.");
        const shown = this.includeCamera ? await revealTakeFile(screen.path).catch(() => screen.path) : screen.path;
        showSaved(shown, this.#problem);
        this.onsaved?.(shown);
      }
      void libraryStore.changed();
    } finally {
      this.status = "";
      await this.#releaseAll();
    }
  }

  /**
   * Stops what a failed start had begun and removes its files: a take's files are hidden until
   * the take is saved, so left behind they would take space where nothing lists them.
   */
  async #discardBegun(cameraRecorder: StreamRecorder | null): Promise<void> {
    const screen = await this.#source?.stop().catch(() => undefined);
    const camera = cameraRecorder?.state === "recording" ? await cameraRecorder.stop().catch(() => undefined) : undefined;
    for (const path of [screen?.path, screen?.cameraPath, camera?.filePath]) if (path) await library().remove(path).catch(() => undefined);
  }

  /** Keeps a take as two visible files under its name, and says where. */
  async #keepAtOnce(take: Take): Promise<void> {
    try {
      const kept = await keepTakeAsFiles(take, this.folder, take.name);
      showSaved(kept.screen, this.#problem);
      this.onsaved?.(kept.screen);
    } catch (error) {
      console.warn("Couldn't keep the take.", error);
    }
  }

  /** The chooser is done with the take: the recorder is back, with its camera when shown. */
  #takeDone(saved: string | null, leaving: boolean): void {
    this.waiting = null;
    if (saved !== null) {
      showSaved(saved, this.#problem);
      this.onsaved?.(saved);
    }
    if (this.includeCamera && appSettings.showCamera && !this.#gone && !leaving) void this.#openCamera().catch((error: unknown) => (this.error = message(error)));
  }

  async #releaseAll(): Promise<void> {
    stopStream(this.#mic);
    this.#mic = null;
    this.selection = null;
    this.region = null;
    if (!appSettings.showCamera || this.#gone || this.waiting) this.#closeCamera();
    await this.#source?.release().catch(() => undefined);
  }

  cancel(): void {
    if (recordingCountdown.active) recordingCountdown.cancel();
    else if (!this.recording && !this.status) this.oncancelled?.();
  }

  async #guard(): Promise<boolean> {
    if (this.waiting) return this.renderRoot.querySelector("velmora-take-chooser")?.askBeforeLeaving() ?? false;
    if (!this.recording) return true;
    if (!(await askToStop(this.includeCamera ? takeStopTexts() : cameraStopTexts()))) return false;
    await this.stop();
    // A take now waits in the chooser, whose own question comes next time.
    return this.error === "" && !this.waiting;
  }

  #controls(): RecorderControls {
    const idle = !this.status && !this.recording;
    const known = this.capability !== null && this.capability.kind !== "none";
    return {
      ready: !this.status && known && !this.#needsPick && !this.waiting,
      notReady: known && this.#needsPick ? t("Choose what to record first") : undefined,
      recording: this.recording,
      busy: this.status !== "",
      streaming: this.#canGoLive,
      onAir: this.liveRun?.onAir ?? false,
      elapsed: this.elapsed,
      statusText: this.status || (this.recording ? liveLabels.status(this.liveRun?.onAir ?? false, this.liveRun?.relayed ?? false) : undefined),
      recordIcon: liveLabels.recordIcon(this.#canGoLive),
      recordLabel: this.#recordLabel(),
      record: () => void this.record(),
      stop: () => void this.stop(),
      cancel: () => this.cancel(),
      canCancel: !this.waiting && !this.recording && (idle || recordingCountdown.active || this.status === t("Waiting for you to choose…")),
    };
  }

  /** Destinations are chosen and this source can send them a stream. */
  get #canGoLive(): boolean {
    const c = this.capability;
    return this.live.length > 0 && c !== null && (c.kind === "webview" || c.liveFeed === true);
  }

  #recordLabel(): string {
    return liveLabels.record(this.#canGoLive);
  }

  /** The native feed's plan: its sound, tall for a stacked take, the camera fitted into the stream's picture. */
  #livePlan(sound: boolean, withCamera: boolean, cameraSound: boolean): LiveInputPlan {
    const tall = this.includeCamera && isStackLayout(appSettings.takeLayout);
    if (!withCamera || !this.camera) return { kind: "screen", sound, tall };
    const screenSize = this.selection && this.selection.width > 0 ? { width: this.selection.width, height: this.selection.height } : { width: window.screen.width, height: window.screen.height };
    const cameraSize = { width: this.camera.width || 1280, height: this.camera.height || 720 };
    const camera = fitArrangement(appSettings.takeLayout, appSettings.takeCameraSize, screenSize, cameraSize, liveBox(tall));
    return { kind: "screen", sound, tall, camera, cameraSound };
  }

  /** The page streams the picked screen itself; a failure ends only the broadcast. */
  async #pageLive(run: LiveRun, sound: MediaStreamTrack[]): Promise<void> {
    try {
      const screen = this.selection?.preview?.getVideoTracks() ?? [];
      if (screen.length === 0) throw new Error(t("There is no picture of the screen to send."));
      if (this.includeCamera) throw new Error(t("This screen source can't send the screen and camera together."));
      await run.record(new MediaStream([...screen, ...sound]));
    } catch (error) {
      this.liveNote = t("Couldn't go live: {why} Still recording.", [message(error)]);
      this.liveRun = null;
      await run.stop().catch(() => undefined);
    }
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

  #renderLiveLayout() {
    const layout = appSettings.takeLayout;
    const info = takeLayouts.find((entry) => entry.id === layout);
    return html`<div class="live-layout">
      <velmora-layout-chooser
        legend=${t("How the stream shows the screen and camera")}
        layout=${layout}
        camera-size=${appSettings.takeCameraSize}
        ?disabled=${this.recording}
        .onpick=${(picked: TakeLayout, size: CameraSize) => updateSettings(layoutSettings(picked, size))}
      ></velmora-layout-chooser>
      <div class="meta">${t("Live layout")}: ${info ? t(info.description) : layout}</div>
    </div>`;
  }

  override render() {
    if (this.waiting) {
      return html`<velmora-take-chooser
        .take=${this.waiting}
        .folder=${this.folder}
        .name=${this.waiting.name}
        .onsaved=${(path: string, leaving: boolean) => this.#takeDone(path, leaving)}
        .ondiscard=${(leaving: boolean) => this.#takeDone(null, leaving)}
      ></velmora-take-chooser>`;
    }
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
              ${this.live.length > 0
                ? this.#renderLiveLayout()
                : appSettings.showCamera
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
      ${this.includeCamera ? joinedCameraSwitch(this.recording || !!this.status) : nothing}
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
          ? html`<sl-button variant="danger" class="stop" @click=${() => void this.stop()}>${this.liveRun ? liveLabels.stop(true) : t("Stop recording")}</sl-button>
              <span class="elapsed">${this.liveRun ? html`<span class="live-label">${liveLabels.status(this.liveRun.onAir, this.liveRun.relayed)}</span> ` : nothing}${clock(this.elapsed)}</span>`
          : html`<sl-button variant="primary" class="record" @click=${() => void this.record()} ?loading=${!!this.status && !countdown} ?disabled=${!capability || capability.kind === "none"}>
              ${this.#recordLabel()}
            </sl-button>`}
        ${this.oncancelled || countdown ? html`<sl-button class="cancel" @click=${() => this.cancel()} ?disabled=${this.recording}>${t("Cancel")}</sl-button>` : nothing}
        ${this.status ? html`<span class="status">${this.status}</span>` : nothing}
      </div>
      ${this.liveRun ? html`<velmora-live-status .run=${this.liveRun}></velmora-live-status>` : nothing}
      ${this.liveNote ? html`<div class="warning live-note">${this.liveNote}</div>` : nothing}
      ${this.micWarning ? html`<div class="warning mic-problem">${this.micWarning} ${permissionFixFor("microphone", () => (this.micWarning = ""))}</div>` : nothing}
      ${this.error
        ? html`<div class="error" role="alert">${this.error} ${this.includeCamera ? permissionFixFor("camera", () => (this.error = "")) : nothing}</div>`
        : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-screen-recorder": ScreenRecorder;
  }
}
