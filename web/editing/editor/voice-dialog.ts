// "Record a voiceover": records the microphone while the scene plays in the
// preview from the playhead, and places the take as one sound item there.
// "Record again" replaces the take it made before.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { listMicrophones, openMicrophone, stopTracks, type MicrophoneChoice } from "../../base/devices/microphone";
import { message } from "../../base/errors";
import { Tracking } from "../../base/reactive";
import { CountdownCancelled, recordingActivity, recordingCountdown } from "../../base/recording";
import { screens } from "../../base/screens";
import { appSettings, updateSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import { displayPath } from "../../library/display-path";
import { ensureSpaceToRecord } from "../../library/free-space";
import { library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { baseName, parentPath } from "../../library/paths";
import { AudioRecorder } from "../../library/recorder/stream-recorder";
import { projectEditor, projectsUsingMedia } from "../project-editor";
import { sceneById, snapToFrame } from "../project/items";
import { stepLabels } from "../project/labels";
import { probeAsset } from "../project/media";
import { newId, US, type Asset, type Item, type Project } from "../project/model";
import type { EditOperation } from "../project/edits/apply";
import type { PreviewPanel } from "./preview-panel";
import { placeOnFreeTrack } from "./timeline-helpers";
import { formatTime } from "./time-text";
import { mayTrashPrevious, narrationParts, narrationStarts, videoLine, voiceFolder, voiceTakeName } from "./voice-take";

type Phase = "ready" | "opening" | "counting" | "recording" | "saving";

/** The take this dialog placed last, and the record its placement undoes to, for Record again. */
interface Placed {
  path: string;
  name: string;
  before: Project;
}

/** The last take placed, so Record again works after the dialog was closed and opened again. */
let lastTake: (Placed & { project: string | null; scene: string }) | null = null;

const clock = (seconds: number) => `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, "0")}`;

@customElement("velmora-voice-dialog")
export class VoiceDialog extends Tracking(LitElement) {
  static override styles = css`
    .help {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
    .status {
      font-size: var(--sl-font-size-large);
      font-variant-numeric: tabular-nums;
    }
    sl-select,
    sl-checkbox {
      display: block;
      margin-bottom: 0.6rem;
    }
  `;

  @property() sceneId = "";
  @property() kind: "voiceover" | "narration" = "voiceover";
  /** The editor's preview, which plays the scene while the voice records. */
  @property({ attribute: false }) preview: () => PreviewPanel | null = () => null;

  @state() private microphones: MicrophoneChoice[] = [];
  @state() private microphone = "";
  @state() private phase: Phase = "ready";
  @state() private elapsed = 0;
  @state() private error = "";
  @state() private result = "";
  @state() private asking: ((stop: boolean) => void) | null = null;
  /** Narration's start: "" for the video's start, else a step. */
  @state() private startStep = "";
  #placed: Placed | null = null;
  #stopRequested: (() => void) | null = null;
  readonly #guard = (): Promise<boolean> => this.#askToStop();

  override connectedCallback(): void {
    super.connectedCallback();
    this.microphone = appSettings.microphoneDevice;
    if (lastTake && lastTake.scene === this.sceneId && lastTake.project === projectEditor.path) this.#placed = lastTake;
    void listMicrophones().then((list) => (this.microphones = list));
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stopRequested?.();
    if (screens.leaveGuard === this.#guard) screens.leaveGuard = null;
  }

  /** While recording, leaving asks first; answers whether to leave (after stopping and saving). */
  #askToStop(): Promise<boolean> {
    if (this.phase !== "recording" && this.phase !== "counting") return Promise.resolve(true);
    return new Promise((resolve) => {
      this.asking = (stop) => {
        this.asking = null;
        if (stop) this.#stop();
        resolve(stop);
      };
    });
  }

  #stop(): void {
    if (this.phase === "counting") recordingCountdown.cancel();
    this.#stopRequested?.();
  }

  async #close(): Promise<void> {
    if (!(await this.#askToStop())) return;
    this.dispatchEvent(new CustomEvent("voice-close"));
  }

  async record(): Promise<void> {
    if (this.phase !== "ready") return;
    const project = projectEditor.project;
    const narration = this.kind === "narration";
    const scene = project && sceneById(project, this.sceneId);
    const preview = this.preview();
    if (!project || (!narration && !scene) || !preview) return;
    this.error = "";
    this.result = "";
    if (narration && !videoLine(project)) {
      this.error = t("This project has no video to narrate (see Publish).");
      return;
    }
    const previous = this.#placed;
    const start = narration ? (narrationStarts(project).find((s) => s.node === this.startStep)?.at ?? 0) : snapToFrame(projectEditor.playhead, project.settings.fps);
    this.phase = "opening";
    let stream: MediaStream | null = null;
    try {
      stream = await openMicrophone(this.microphone || undefined);
    } catch (error) {
      this.error = message(error) || t("The microphone can't be used.");
      this.phase = "ready";
      return;
    }
    try {
      await ensureSpaceToRecord();
      this.phase = "counting";
      screens.leaveGuard = this.#guard;
      await recordingCountdown.run();
      const folder = voiceFolder(projectEditor.project ?? project);
      const inFolder = await library()
        .list(folder)
        .catch(() => []);
      const used = [...inFolder.map((entry) => entry.name), ...(projectEditor.project ?? project).assets.map((a) => a.name), ...(previous ? [previous.name] : [])];
      const name = voiceTakeName(projectEditor.path, used);
      const recorder = await AudioRecorder.create({ stream, folder, fileName: name, timeslice: 1000, audioBitsPerSecond: appSettings.audioKbps * 1000, onProblem: (text) => (this.error = text) });
      // The take's clock starts with the recorder's, before its microphone has given sound.
      const began = performance.now();
      await recorder.start();
      recordingActivity.set("voiceover", true);
      this.phase = "recording";
      preview.muted = !appSettings.voiceoverSound;
      void preview.playFrom(start, narration ? "video" : "step");
      // The time from Record to the preview passing the start is cut from the take's beginning.
      let passedAt: number | null = null;
      let started = false;
      await new Promise<void>((resolve) => {
        const timer = setInterval(() => {
          const now = performance.now();
          this.elapsed = (now - began) / 1000;
          const playing = projectEditor.previewing;
          if (playing) started = true;
          if (passedAt === null && playing && preview.time > start) passedAt = now - (preview.time - start) / 1000;
          if (started && !playing) finish();
        }, 50);
        const finish = () => {
          clearInterval(timer);
          this.#stopRequested = null;
          resolve();
        };
        this.#stopRequested = finish;
      });
      this.phase = "saving";
      preview.pause();
      const taken = await recorder.stop();
      recordingActivity.set("voiceover", false);
      stopTracks(stream);
      stream = null;
      const cut = Math.max(0, Math.round(((passedAt ?? began) - began) * 1000));
      await this.#place(taken.filePath, taken.durationMs, start, cut, previous);
    } catch (error) {
      if (!(error instanceof CountdownCancelled)) this.error = message(error);
    } finally {
      recordingActivity.set("voiceover", false);
      stopTracks(stream);
      preview.muted = false;
      if (screens.leaveGuard === this.#guard) screens.leaveGuard = null;
      this.phase = "ready";
    }
  }

  async #place(path: string, recordedMs: number, start: number, cut: number, previous: Placed | null): Promise<void> {
    const measured = await probeAsset(path, baseName(path)).catch(() => null);
    // Record again: the take before is undone when its placement is still the last thing done.
    let undone = false;
    // (Saving replaces the open record with the written one, so the undo history is what tells.)
    if (previous && projectEditor.undoesTo === previous.before) {
      projectEditor.undo();
      undone = true;
    }
    const length = measured?.duration && Number.isFinite(measured.duration) && measured.duration > 0 ? measured.duration : Math.round(recordedMs * 1000);
    const asset: Asset = { id: measured?.id ?? newId(), kind: "audio", name: baseName(path), local: { path }, duration: length };
    const project = projectEditor.project;
    if (!project) return;
    let where: string;
    if (this.kind === "narration") {
      if (!videoLine(project)) {
        this.error = t("This project has no video to narrate anymore.");
        return;
      }
      const parts = narrationParts(project, asset, start, cut, Math.round(US / project.settings.fps));
      if (parts.length === 0) {
        this.error = t("None of the recording was over a scene, so it couldn't be placed.");
        return;
      }
      const edits: EditOperation[] = [{ op: "put-asset", asset }];
      for (const part of parts) edits.push(...placeOnFreeTrack(sceneById(project, part.scene)!, part.item));
      if (!projectEditor.apply({ op: "batch", edits })) {
        this.error = [t("The narration couldn't be placed."), projectEditor.error].filter(Boolean).join(" ");
        return;
      }
      const steps = new Set(parts.map((p) => p.scene)).size;
      const startLabel = this.startStep ? (stepLabels(project.flow.nodes).get(this.startStep) ?? "") : t("The start");
      where = steps === 1 ? t("on one step from {startLabel}", [startLabel]) : t("on {n} steps from {startLabel}", [steps, startLabel]);
    } else {
      const scene = sceneById(project, this.sceneId);
      if (!scene) {
        this.error = t("This scene isn't in the project anymore.");
        return;
      }
      const item: Item = { id: newId(), kind: "sound", start, asset: asset.id, sourceIn: Math.min(cut, length), duration: length - Math.min(cut, length) };
      if (item.duration <= 0 || !projectEditor.apply({ op: "batch", edits: [{ op: "put-asset", asset }, ...placeOnFreeTrack(scene, item)] })) {
        this.error = [t("The voiceover couldn't be placed."), item.duration > 0 ? projectEditor.error : ""].filter(Boolean).join(" ");
        return;
      }
      const placedScene = sceneById(projectEditor.project!, this.sceneId);
      const n = (placedScene?.timeline.audio.findIndex((track) => track.items.some((i) => i.id === item.id)) ?? -1) + 1;
      where = n > 0 ? t("on Audio track {n} at {at}", [n, formatTime(start)]) : t("on Audio track at {at}", [formatTime(start)]);
    }
    this.#placed = { path, name: asset.name, before: project };
    lastTake = { ...this.#placed, project: projectEditor.path, scene: this.sceneId };
    this.result = t("Saved “{take.name}” in {folderTrail(take.path.split(\"/\").slice(0, -1).join(\"/\"))}, {take.where}. Record again to replace it.", [asset.name, displayPath(parentPath(path)), where]);
    if (previous && mayTrashPrevious(undone, await projectsUsingMedia(previous.path))) await libraryStore.trash(previous.path).catch(() => undefined);
  }

  #status() {
    switch (this.phase) {
      case "counting":
        return html`<p class="status">${t("Recording in {countdown.remaining}…", [recordingCountdown.remaining])}</p>`;
      case "recording":
        return html`<p class="status" role="status">${t("Recording · {clock(elapsed)}", [clock(this.elapsed)])}</p>`;
      case "saving":
        return html`<p class="status">${t("Saving…")}</p>`;
      default:
        return nothing;
    }
  }

  override render() {
    const busy = this.phase !== "ready";
    const narration = this.kind === "narration";
    const source = narration ? t("video") : t("scene");
    const project = projectEditor.project;
    const labels = project ? stepLabels(project.flow.nodes) : new Map<string, string>();
    return html`<sl-dialog label=${narration ? t("Record narration") : t("Record a voiceover")} open @sl-request-close=${(e: Event) => {
        if (e.target !== e.currentTarget) return;
        e.preventDefault();
        void this.#close();
      }}>
        <sl-select label=${t("Microphone")} .value=${this.microphone} ?disabled=${busy} @sl-change=${(e: Event) => (this.microphone = (e.target as HTMLSelectElement).value)}>
          <sl-option value="">${t("Default microphone")}</sl-option>
          ${this.microphones.filter((m) => m.id).map((m) => html`<sl-option value=${m.id}>${m.name}</sl-option>`)}
        </sl-select>
        ${narration && project
          ? html`<sl-select label=${t("Start at")} .value=${this.startStep} ?disabled=${busy} @sl-change=${(e: Event) => (this.startStep = (e.target as HTMLSelectElement).value)}>
              <sl-option value="">${t("The start")}</sl-option>
              ${narrationStarts(project).map((s) => html`<sl-option value=${s.node}>${labels.get(s.node)}</sl-option>`)}
            </sl-select>`
          : nothing}
        <sl-checkbox ?checked=${appSettings.voiceoverSound} ?disabled=${busy} @sl-change=${(e: Event) => updateSettings({ voiceoverSound: (e.target as HTMLInputElement).checked })}>
          ${t("Play the {source}'s sound while recording", [source])}
        </sl-checkbox>
        <p class="help">${appSettings.voiceoverSound ? t("Wear headphones, or the microphone will pick up the {source}'s sound from your speakers.", [source]) : t("without its sound")}</p>
        ${narration ? html`<p class="help">${t("Anything recorded over a question card is left out.")}</p>` : nothing}
        ${this.#status()}
        ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
        ${this.result ? html`<p class="result">${this.result}</p>` : nothing}
        ${this.phase === "recording" || this.phase === "counting"
          ? html`<sl-button slot="footer" variant="danger" @click=${() => this.#stop()}>${t("Stop")}</sl-button>`
          : html`<sl-button slot="footer" ?disabled=${busy} @click=${() => void this.#close()}>${t("Close")}</sl-button>
              <sl-button slot="footer" variant="primary" class="record" ?loading=${busy} @click=${() => void this.record()}>${this.#placed ? t("Record again") : t("Record")}</sl-button>`}
      </sl-dialog>
      ${this.asking
        ? html`<sl-dialog label=${t("Stop recording?")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && this.asking?.(false)}>
            <p>${t("The {what} is still recording. Stop now and save it, or keep recording?", [narration ? t("narration") : t("voiceover")])}</p>
            <sl-button slot="footer" @click=${() => this.asking?.(false)}>${t("Keep recording")}</sl-button>
            <sl-button slot="footer" variant="primary" @click=${() => this.asking?.(true)}>${t("Stop and save")}</sl-button>
          </sl-dialog>`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-voice-dialog": VoiceDialog;
  }
}
