import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import "@shoelace-style/shoelace/dist/components/radio-button/radio-button.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { notHereShort } from "../../base/platform";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { appSettings, updateSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { nameProblem } from "../../library/names";
import { message } from "../../base/errors";
import { canCombine, combineTake } from "../layouts/combine-take";
import { layoutSchematic, layoutSchematicStyles } from "../layouts/layout-chooser";
import { arrangeTake, cameraSizeLabel, isStackLayout, takeLayouts, type CameraSize, type Size, type TakeLayout } from "../layouts/take-layouts";
import { clock } from "../recorder-styles";
import { askAmong } from "../stop-guard";
import { cameraFollow } from "./camera-follow";
import { discardTake, keepTakeAsFiles, type Take } from "./take-files";

type Keep = "combined" | "separate";
type Group = "corner" | "beside" | "tall";

const groupLayouts: Record<Group, TakeLayout[]> = {
  corner: ["corner-br", "corner-bl", "corner-tr", "corner-tl"],
  beside: ["beside-br", "beside-bl", "side-right", "side-left"],
  tall: ["stack-above", "stack-below"],
};
const groupTexts: Record<Group, [string, string]> = {
  corner: ["Corner", "One video with the camera in a corner of the screen"],
  beside: ["Side by side", "One video with the camera beside the screen"],
  tall: ["Tall", "One tall video for phones, with the camera above or below the screen"],
};
const groupOf = (layout: TakeLayout): Group => (Object.keys(groupLayouts) as Group[]).find((group) => groupLayouts[group].includes(layout))!;
const sizes: CameraSize[] = ["small", "medium", "large"];
const SCREEN_UNTIL_KNOWN: Size = { width: 1920, height: 1080 };
const CAMERA_UNTIL_KNOWN: Size = { width: 1280, height: 720 };

const layoutDescription = (layout: TakeLayout) => takeLayouts.find((info) => info.id === layout)?.description ?? layout;
const pct = (part: number, whole: number) => `${(part / whole) * 100}%`;
const isAbort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

/**
 * How to keep a take: one video in a layout, two files, or the trash. Plays both
 * files as they would be kept; saving one video runs as a job that can be cancelled.
 */
@customElement("velmora-take-chooser")
export class TakeChooser extends Tracking(LitElement) {
  static override styles = [
    layoutSchematicStyles,
    css`
      :host {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-small);
      }
      .choices {
        display: flex;
        flex-wrap: wrap;
        gap: var(--sl-spacing-x-small);
      }
      .tile {
        display: flex;
        flex-direction: column;
        align-items: flex-start;
        gap: 2px;
        flex: 1 1 10rem;
        max-width: 16rem;
        text-align: start;
        padding: var(--sl-spacing-x-small) var(--sl-spacing-small);
        border: 2px solid var(--sl-color-neutral-200);
        border-radius: var(--sl-border-radius-medium);
        background: var(--sl-color-neutral-0);
        color: inherit;
        font: inherit;
        cursor: pointer;
      }
      .tile[aria-pressed="true"] {
        border-color: var(--sl-color-primary-600);
      }
      .tile:disabled {
        cursor: default;
        opacity: 0.5;
      }
      .tile .title {
        font-weight: var(--sl-font-weight-semibold);
      }
      .tile .description {
        font-size: var(--sl-font-size-small);
        color: var(--sl-color-neutral-600);
      }
      .layouts {
        display: flex;
        gap: var(--sl-spacing-2x-small);
        align-items: center;
      }
      .layouts button {
        padding: 2px;
        border: 2px solid transparent;
        border-radius: var(--sl-border-radius-small);
        background: none;
        cursor: pointer;
        line-height: 0;
      }
      .layouts button[aria-pressed="true"] {
        border-color: var(--sl-color-primary-600);
      }
      svg.schematic {
        height: 2rem;
      }
      .stage {
        position: relative;
        background: #000;
        width: 100%;
        max-height: 40vh;
        margin: 0 auto;
        overflow: hidden;
      }
      .stage video {
        position: absolute;
        object-fit: fill;
      }
      .stage.separate {
        display: flex;
        gap: var(--sl-spacing-x-small);
        aspect-ratio: auto;
        background: none;
        max-height: none;
      }
      .stage.separate video {
        position: static;
        flex: 1;
        min-width: 0;
        max-height: 36vh;
        object-fit: contain;
        background: #000;
      }
      .bar {
        display: flex;
        flex-wrap: wrap;
        align-items: center;
        gap: var(--sl-spacing-small);
      }
      .time {
        font-variant-numeric: tabular-nums;
      }
      .note {
        font-size: var(--sl-font-size-small);
        color: var(--sl-color-neutral-600);
      }
      .error {
        color: var(--sl-color-danger-700);
      }
      .job {
        display: flex;
        align-items: center;
        gap: var(--sl-spacing-small);
      }
      .job sl-progress-bar {
        flex: 1;
      }
      sl-input.name {
        width: min(24rem, 100%);
      }
    `,
  ];

  @property({ attribute: false }) take: Take | null = null;
  @property() folder = "";
  @property() name = "";
  /** Asks before leaving the screen while the take waits. */
  @property({ type: Boolean }) guard = false;
  @property({ attribute: false }) onsaved: ((path: string, leaving: boolean) => void) | null = null;
  @property({ attribute: false }) ondiscard: ((leaving: boolean) => void) | null = null;

  @state() private keep: Keep = canCombine() ? appSettings.takeKeep : "separate";
  @state() private layout: TakeLayout = appSettings.takeLayout;
  @state() private cameraSize: CameraSize = appSettings.takeCameraSize;
  @state() private remembered: Record<Group, TakeLayout> = { corner: "corner-br", beside: "beside-br", tall: "stack-above" };
  @state() private typedName = "";
  @state() private error = "";
  @state() private job: { fraction: number | undefined; stop: AbortController } | null = null;
  @state() private busy = false;
  @state() private screenSize: Size = SCREEN_UNTIL_KNOWN;
  @state() private cameraPicture: Size = CAMERA_UNTIL_KNOWN;
  @state() private position = 0;
  @state() private playing = false;
  @state() private urls: { screen: string; camera: string } | null = null;

  #revokes: (() => void)[] = [];
  #guardFn: (() => Promise<boolean>) | null = null;
  #follow: number | undefined;

  override connectedCallback(): void {
    super.connectedCallback();
    this.remembered = { ...this.remembered, [groupOf(appSettings.takeLayout)]: appSettings.takeLayout };
    this.typedName = this.name;
    if (this.guard) {
      this.#guardFn = () => this.askBeforeLeaving();
      screens.leaveGuard = this.#guardFn;
    }
    void this.#loadMedia();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (this.#guardFn && screens.leaveGuard === this.#guardFn) screens.leaveGuard = null;
    this.#guardFn = null;
    this.job?.stop.abort();
    cancelAnimationFrame(this.#follow ?? 0);
    for (const revoke of this.#revokes.splice(0)) revoke();
  }

  protected override willUpdate(changed: Map<string, unknown>): void {
    if (changed.has("name") && this.name !== changed.get("name")) this.typedName = this.name;
  }

  async #loadMedia(): Promise<void> {
    const take = this.take;
    if (!take) return;
    try {
      const [screen, camera] = await Promise.all([library().mediaUrl(take.screen), library().mediaUrl(take.camera)]);
      this.#revokes.push(screen.revoke, camera.revoke);
      if (this.isConnected) this.urls = { screen: screen.url, camera: camera.url };
    } catch (error) {
      console.warn("Couldn't show the take.", error);
    }
  }

  get #screenVideo() {
    return this.renderRoot.querySelector<HTMLVideoElement>("video.screen");
  }
  get #cameraVideo() {
    return this.renderRoot.querySelector<HTMLVideoElement>("video.camera");
  }

  #chooseGroup(group: Group): void {
    this.keep = "combined";
    this.layout = this.remembered[group];
  }

  #chooseLayout(layout: TakeLayout): void {
    this.keep = "combined";
    this.layout = layout;
    this.remembered = { ...this.remembered, [groupOf(layout)]: layout };
  }

  // ---- preview ----

  #onMetadata(which: "screen" | "camera", video: HTMLVideoElement): void {
    if (video.videoWidth > 0 && video.videoHeight > 0) {
      const size = { width: video.videoWidth, height: video.videoHeight };
      if (which === "screen") this.screenSize = size;
      else this.cameraPicture = size;
    }
    // A video still at its start shows its first picture only a little later.
    if (video.paused && video.currentTime === 0) video.currentTime = 0.04;
  }

  #togglePlay(): void {
    const screen = this.#screenVideo;
    const camera = this.#cameraVideo;
    if (!screen || !camera) return;
    if (!screen.paused) {
      screen.pause();
      camera.pause();
      return;
    }
    const length = Number.isFinite(screen.duration) ? screen.duration : (this.take?.durationMs ?? 0) / 1000;
    if (length > 0 && screen.currentTime >= length - 0.1) {
      screen.currentTime = 0;
      camera.currentTime = 0;
    }
    void screen.play().catch(() => undefined);
    void camera.play().catch(() => undefined);
  }

  #followLoop = () => {
    const screen = this.#screenVideo;
    const camera = this.#cameraVideo;
    if (screen && camera) {
      const step = cameraFollow(screen.currentTime, camera.currentTime, !screen.paused);
      if (camera.playbackRate !== step.rate) camera.playbackRate = step.rate;
      if (step.seekTo !== undefined) camera.currentTime = step.seekTo;
      if (screen.paused && !camera.paused) camera.pause();
      this.position = screen.currentTime;
      this.playing = !screen.paused;
    }
    this.#follow = this.playing ? requestAnimationFrame(this.#followLoop) : undefined;
  };

  #onPlayState(): void {
    cancelAnimationFrame(this.#follow ?? 0);
    this.#follow = requestAnimationFrame(this.#followLoop);
  }

  // ---- saving ----

  get #name(): string {
    return this.typedName.trim() || this.take?.name || "";
  }

  /** Saves the take as chosen; answers whether it was saved. */
  async save(leaving = false, keep: Keep = this.keep): Promise<boolean> {
    const take = this.take;
    if (!take || this.busy) return false;
    this.error = "";
    const name = this.#name;
    const bad = nameProblem(name);
    if (bad) {
      this.error = t("Check the name. {bad}", [bad]);
      return false;
    }
    this.busy = true;
    try {
      if (keep === "separate") {
        const kept = await keepTakeAsFiles(take, this.folder, name);
        updateSettings({ takeKeep: "separate" });
        this.onsaved?.(kept.screen, leaving);
        return true;
      }
      const stop = new AbortController();
      this.job = { fraction: 0, stop };
      this.#screenVideo?.pause();
      this.#cameraVideo?.pause();
      let path: string;
      try {
        const arrangement = arrangeTake(this.layout, this.cameraSize, this.screenSize, this.cameraPicture);
        path = await combineTake(take.screen, take.camera, arrangement, this.folder, name, {
          signal: stop.signal,
          durationSecs: take.durationMs / 1000,
          onProgress: (fraction) => {
            if (this.job) this.job = { ...this.job, fraction };
          },
        });
      } finally {
        this.job = null;
      }
      // The video is whole; the take's own files are no longer needed.
      await discardTake(take).catch((error: unknown) => console.warn("Couldn't put the take's files in the trash.", error));
      updateSettings({ takeKeep: "combined", takeLayout: this.layout, takeCameraSize: this.cameraSize });
      this.onsaved?.(path, leaving);
      return true;
    } catch (error) {
      if (!isAbort(error)) this.error = message(error);
      return false;
    } finally {
      this.busy = false;
    }
  }

  async #discard(leaving: boolean): Promise<boolean> {
    const take = this.take;
    if (!take) return false;
    this.busy = true;
    try {
      await discardTake(take);
      this.ondiscard?.(leaving);
      return true;
    } catch (error) {
      this.error = message(error);
      return false;
    } finally {
      this.busy = false;
    }
  }

  async #askDiscard(): Promise<void> {
    const answer = await askAmong(t("Discard this recording?"), t("The screen and camera recordings go to the trash."), [
      { label: t("Cancel"), value: false },
      { label: t("Discard"), value: true, variant: "danger" },
    ]);
    if (answer) await this.#discard(false);
  }

  /** The question before leaving with the take undecided; answers whether leaving may go on. */
  async askBeforeLeaving(): Promise<boolean> {
    if (!this.take) return true;
    const combine = canCombine();
    const answer = await askAmong<"discard" | "separate" | "combined">(
      t("Save this recording first?"),
      combine
        ? t("This recording isn't saved yet. Save it as one video with the layout you picked, keep the screen and camera as two files, or discard them?")
        : t("This recording isn't saved yet. Keep the screen and camera as two files, or discard them?"),
      [
        { label: t("Discard"), value: "discard", variant: "danger" },
        { label: t("Keep two files"), value: "separate" },
        ...(combine ? [{ label: t("Save as one video"), value: "combined" as const, variant: "primary" as const }] : []),
      ],
    );
    if (answer === null) return false;
    if (answer === "discard") return this.#discard(true);
    return this.save(true, answer);
  }

  // ---- view ----

  #renderStage() {
    if (!this.urls) return html`<div class="stage separate"></div>`;
    const media = (which: "screen" | "camera", style: string) =>
      html`<video
        class=${which}
        style=${style}
        src=${which === "screen" ? this.urls!.screen : this.urls!.camera}
        preload="auto"
        playsinline
        ?muted=${which === "camera"}
        @loadedmetadata=${(event: Event) => this.#onMetadata(which, event.target as HTMLVideoElement)}
        @play=${() => which === "screen" && this.#onPlayState()}
        @pause=${() => which === "screen" && this.#onPlayState()}
        @seeked=${() => which === "screen" && this.#onPlayState()}
        @ended=${() => which === "screen" && this.#onPlayState()}
      ></video>`;
    if (this.keep === "separate") return html`<div class="stage separate">${media("screen", "")}${media("camera", "")}</div>`;
    const a = arrangeTake(this.layout, this.cameraSize, this.screenSize, this.cameraPicture);
    const at = (r: { x: number; y: number; width: number; height: number }) =>
      `left:${pct(r.x, a.width)};top:${pct(r.y, a.height)};width:${pct(r.width, a.width)};height:${pct(r.height, a.height)}`;
    // The camera's crop: the video is scaled so the crop fills the rectangle.
    const k = a.cameraCrop;
    const cameraBox = {
      x: a.camera.x - (k.x / k.width) * a.camera.width,
      y: a.camera.y - (k.y / k.height) * a.camera.height,
      width: a.camera.width / k.width,
      height: a.camera.height / k.height,
    };
    const clip = `clip-path: inset(${pct(k.y, 1)} ${pct(1 - k.x - k.width, 1)} ${pct(1 - k.y - k.height, 1)} ${pct(k.x, 1)})`;
    return html`<div class="stage" style="aspect-ratio: ${a.width} / ${a.height}; max-width: calc(40vh * ${a.width / a.height})">
      ${media("screen", at(a.screen))}${media("camera", `${at(cameraBox)};${clip}`)}
    </div>`;
  }

  override render() {
    const take = this.take;
    if (!take) return nothing;
    const combine = canCombine();
    const separate = this.keep === "separate";
    const group = groupOf(this.layout);
    const tall = isStackLayout(this.layout);
    const locked = this.busy;
    const length = take.durationMs / 1000;
    return html`
      <div class="choices" role="group" aria-label=${t("How to keep this recording")}>
        <button class="tile keep-separate" aria-pressed=${separate ? "true" : "false"} ?disabled=${locked} @click=${() => (this.keep = "separate")}>
          <span class="title">${t("Two files")}</span>
          <span class="description">${t("The screen and the camera as two files")}</span>
        </button>
        ${(Object.keys(groupLayouts) as Group[]).map(
          (g) => html`<button
            class="tile group-${g}"
            aria-pressed=${!separate && group === g ? "true" : "false"}
            ?disabled=${!combine || locked}
            @click=${() => this.#chooseGroup(g)}
          >
            <span class="title">${t(groupTexts[g][0])}</span>
            <span class="description">${t(groupTexts[g][1])}</span>
          </button>`,
        )}
      </div>
      ${combine
        ? nothing
        : html`<div class="note combine-note">${t('One video: {notHereShort("combine").toLowerCase()}.', [notHereShort("combine").toLowerCase()])}</div>`}
      <div class="bar">
        ${!separate
          ? html`<div class="layouts" role="group" aria-label=${t("Layout")}>
              ${groupLayouts[group].map(
                (layout) => html`<button
                  type="button"
                  data-layout=${layout}
                  aria-pressed=${this.layout === layout ? "true" : "false"}
                  title=${t(layoutDescription(layout))}
                  aria-label=${t(layoutDescription(layout))}
                  ?disabled=${locked}
                  @click=${() => this.#chooseLayout(layout)}
                >
                  ${layoutSchematic(layout, this.cameraSize)}
                </button>`,
              )}
            </div>`
          : nothing}
        <sl-radio-group
          class="camera-size"
          size="small"
          label=${t("Camera size")}
          help-text=${tall ? t("In a tall video, the camera fills the space the screen leaves") : t("How big the camera is")}
          value=${this.cameraSize}
          @sl-change=${(event: Event) => (this.cameraSize = (event.target as HTMLInputElement).value as CameraSize)}
        >
          ${sizes.map((size) => html`<sl-radio-button value=${size} ?disabled=${tall || separate || locked}>${cameraSizeLabel(size)}</sl-radio-button>`)}
        </sl-radio-group>
      </div>
      <div class="bar">
        <sl-input class="name" size="small" label=${t("Name")} .value=${this.typedName} ?disabled=${locked} @sl-input=${(event: Event) => (this.typedName = (event.target as HTMLInputElement).value)}></sl-input>
      </div>
      ${this.job
        ? html`<div class="job">
            <span>${t("Making the video…")}</span>
            ${this.job.fraction === undefined ? html`<sl-progress-bar indeterminate></sl-progress-bar>` : html`<sl-progress-bar value=${Math.round(this.job.fraction * 100)}></sl-progress-bar>`}
            <sl-button size="small" class="cancel-job" @click=${() => this.job?.stop.abort()}>${t("Cancel")}</sl-button>
          </div>`
        : html`<div class="bar">
            <sl-button variant="primary" class="save" ?disabled=${locked} @click=${() => void this.save()}>${separate ? t("Save two files") : t("Save video")}</sl-button>
            <sl-button class="discard" ?disabled=${locked} @click=${() => void this.#askDiscard()}>${t("Discard…")}</sl-button>
          </div>`}
      ${this.error ? html`<div class="error" role="alert">${this.error}</div>` : nothing}
      ${this.#renderStage()}
      <div class="bar">
        <sl-button size="small" class="play" @click=${() => this.#togglePlay()} ?disabled=${!this.urls}>${this.playing ? t("Pause") : t("Play")}</sl-button>
        <span class="time">${clock(this.position)} / ${clock(length)}</span>
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-take-chooser": TakeChooser;
  }
}
