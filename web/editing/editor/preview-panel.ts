// The editor's preview: the project player showing the selected step, the
// exported video's plan, or a live play-through. In step preview it plays the
// selected scene from the playhead, and the playhead follows it while it plays.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { ref } from "lit/directives/ref.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import type { MediaUrl } from "../../library/backend";
import { library } from "../../library/library";
import type { PlayTimeline } from "../player/frame-state";
import type { ProjectPlayer } from "../player/project-player";
import "../player/project-player";
import { projectEditor } from "../project-editor";
import { bakePlan, planTimeline } from "../project/bake-plan";
import { assetById, isScene, sceneLength, stepById } from "../project/items";
import { stepLabels } from "../project/labels";
import { US, type Project, type QuestionStep } from "../project/model";

export type PreviewMode = "step" | "video" | "interactive";

/** What a preview plays in each mode, or the sentence saying why it can't. */
export function previewShow(project: Project, mode: PreviewMode, step: string | null): { show?: PlayTimeline; message?: string } {
  if (mode === "interactive") return {};
  if (mode === "video") {
    const bake = project.bakes[0];
    if (!bake) return { message: t("This project has no settings for its video (on Publish).") };
    try {
      return { show: planTimeline(bakePlan(project, bake)) };
    } catch (error) {
      return { message: error instanceof Error ? error.message : String(error) };
    }
  }
  const selected = stepById(project, step);
  if (isScene(selected)) {
    const duration = sceneLength(selected);
    return { show: { visits: [{ kind: "scene", key: "step", node: selected.id, start: 0, duration }], runs: [], duration } };
  }
  if (selected?.type === "interaction") {
    const times = (selected as QuestionStep).card ?? project.bakes[0]?.interactions.card;
    const duration = times?.question ?? 4 * US;
    return { show: { visits: [{ kind: "card", key: "step", node: selected.id, start: 0, duration, showAnswer: false }], runs: [], duration } };
  }
  return { show: { visits: [], runs: [], duration: 0 } };
}

/** The step preview that is showing, so the timeline's Play can drive it instead of its own clock. */
export const stepPreview: { toggle: ((scene: string) => boolean) | null } = { toggle: null };

@customElement("velmora-preview-panel")
export class PreviewPanel extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: 0.35rem;
      padding: 0.5rem 0.75rem;
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    .head {
      display: flex;
      gap: 0.5rem;
      align-items: center;
    }
    h2 {
      flex: 1;
      margin: 0;
      font-size: var(--sl-font-size-medium);
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .frame {
      position: relative;
      flex: none;
      width: 100%;
    }
    velmora-project-player {
      position: absolute;
      inset: 0;
      border-radius: var(--sl-border-radius-medium);
    }
    .controls {
      display: flex;
      flex-wrap: wrap;
      gap: 0.35rem;
      align-items: center;
    }
    .controls sl-select {
      width: 9.5rem;
    }
    .note {
      margin: 0;
      font-size: var(--sl-font-size-small);
      color: var(--sl-color-neutral-700);
    }
    .sound {
      all: unset;
      cursor: pointer;
      color: var(--sl-color-primary-700);
      text-decoration: underline;
      font-size: var(--sl-font-size-small);
    }
  `;

  @state() mode: PreviewMode = "step";
  @state() private follow = false;
  @state() private captions = "off";
  @state() private playing = false;
  @state() private score = 0;
  @state() private soundBlocked = false;
  @state() private missing: string[] = [];
  /** Mutes the preview (a voiceover recorded without the video's sound). */
  @state() muted = false;

  #player: ProjectPlayer | undefined;
  #urls = new Map<string, Promise<MediaUrl | undefined>>();
  #frame = 0;
  #checked: Project | null = null;
  #showFor = "";
  #show: { show?: PlayTimeline; message?: string } = {};

  override connectedCallback(): void {
    super.connectedCallback();
    stepPreview.toggle = (scene) => {
      if (this.mode !== "step" || projectEditor.selectedNode !== scene) return false;
      this.toggle();
      return true;
    };
    this.#sync();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    cancelAnimationFrame(this.#frame);
    stepPreview.toggle = null;
    for (const url of this.#urls.values()) void url.then((u) => u?.revoke());
    this.#urls.clear();
    projectEditor.nowPlaying = null;
    projectEditor.previewing = false;
  }

  /** The player's address of an asset's file, asked of the library once per file. */
  readonly #urlOf = (id: string): Promise<string | undefined> | undefined => {
    const project = projectEditor.project;
    const path = project ? assetById(project, id)?.local?.path : undefined;
    if (!path) return undefined;
    let url = this.#urls.get(path);
    if (!url) {
      url = library()
        .mediaUrl(path)
        .catch(() => undefined);
      this.#urls.set(path, url);
    }
    return url.then((u) => u?.url);
  };

  // The player runs on its own clock; this keeps the store's playhead and play state in step with it.
  readonly #sync = (): void => {
    // Scheduled first: whatever a store listener does with the news below, the loop goes on, or
    // the play state would stay as it was last told.
    this.#frame = requestAnimationFrame(this.#sync);
    const player = this.#player;
    if (player) {
      // The frame it stops on counts too: at the scene's end the playhead lands on the end.
      if ((player.playing || this.playing) && this.mode === "step") {
        const scene = stepById(projectEditor.project!, projectEditor.selectedNode);
        if (isScene(scene) && projectEditor.playhead !== player.time) projectEditor.playhead = Math.min(player.time, sceneLength(scene));
      }
      if (player.playing !== this.playing) this.playing = player.playing;
      if (projectEditor.previewing !== player.playing) projectEditor.previewing = player.playing;
      if (player.score !== this.score) this.score = player.score;
      if (player.soundBlocked !== this.soundBlocked) this.soundBlocked = player.soundBlocked;
    }
  };

  /** Plays from the playhead, or pauses. */
  toggle(): void {
    const player = this.#player;
    if (!player) return;
    if (player.playing) player.playing = false;
    else {
      if (this.mode === "step") player.time = projectEditor.playhead;
      player.play();
    }
    this.playing = player.playing;
  }

  /** Plays the selected scene, or the exported video, from a time, for recording over it. */
  async playFrom(time: number, mode: "step" | "video" = "step"): Promise<void> {
    if (this.mode !== mode) {
      this.#setMode(mode);
      await this.updateComplete;
    }
    const player = this.#player;
    if (!player) return;
    // The panel's own state follows at once, as for Play: until it does, a render would hand the
    // player the playhead's old time (the end, after a take) and stop it there.
    if (mode === "step") projectEditor.playhead = time;
    player.time = time;
    player.play();
    this.playing = player.playing;
  }

  pause(): void {
    if (this.#player) this.#player.playing = false;
  }

  get time(): number {
    return this.#player?.time ?? 0;
  }

  async #checkMissing(project: Project): Promise<void> {
    this.#checked = project;
    const names: string[] = [];
    for (const asset of project.assets) {
      const path = asset.local?.path;
      if (!path) continue;
      if (!(await library().exists(path).catch(() => false))) names.push(asset.name);
    }
    if (this.#checked === project) this.missing = names;
  }

  #setMode(mode: PreviewMode): void {
    this.#player?.reset();
    if (this.#player) this.#player.playing = false;
    this.mode = mode;
    projectEditor.nowPlaying = null;
  }

  #heading(project: Project): string {
    if (this.mode === "interactive") return t("Preview: {previewName} (interactive)", [project.name]);
    if (this.mode === "video") return t("Preview: {previewName} (video)", [project.name]);
    const label = stepLabels(project.flow.nodes).get(projectEditor.selectedNode ?? "") ?? "";
    return t("Preview: {previewStep}", [label]);
  }

  override render() {
    const project = projectEditor.project;
    if (!project) return nothing;
    if (project !== this.#checked) void this.#checkMissing(project);
    const key = `${this.mode}\u0000${projectEditor.selectedNode ?? ""}`;
    // A new plan only when what is shown changed: a new object would send the player back.
    if (key !== this.#showFor || this.mode !== "interactive") {
      const next = previewShow(project, this.mode, projectEditor.selectedNode);
      const same = this.#show.show && next.show && JSON.stringify(next.show) === JSON.stringify(this.#show.show);
      if (!same || next.message !== this.#show.message) this.#show = next;
      this.#showFor = key;
    }
    const stepMode = this.mode === "step";
    const { width, height } = project.settings;
    return html`
      <div class="head">
        <h2>${this.#heading(project)}</h2>
        <sl-button size="small" @click=${() => this.dispatchEvent(new CustomEvent("preview-close"))}>${t("Close")}</sl-button>
      </div>
      <div class="frame" style="aspect-ratio:${width} / ${height}">
      <velmora-project-player
        ${ref((el) => (this.#player = el as ProjectPlayer | undefined))}
        .project=${project}
        ?live=${this.mode === "interactive"}
        .show=${this.#show.show}
        .time=${stepMode && !this.playing ? projectEditor.playhead : (this.#player?.time ?? 0)}
        .captionTrack=${this.captions}
        ?muted=${this.muted}
        .message=${this.#show.message ?? ""}
        .urlOf=${this.#urlOf}
        .onnowplaying=${(now: { node: string; at: number } | null) => {
          projectEditor.nowPlaying = now ? { node: now.node, at: now.at } : null;
          if (now && this.follow && !stepMode && now.node !== projectEditor.selectedNode) projectEditor.select(now.node);
        }}
      ></velmora-project-player>
      </div>
      <div class="controls">
        <sl-select size="small" label=${t("What to preview")} .value=${this.mode} @sl-change=${(e: Event) => this.#setMode((e.target as HTMLSelectElement).value as PreviewMode)}>
          <sl-option value="step">${t("This step")}</sl-option>
          <sl-option value="video">${t("The video")}</sl-option>
          <sl-option value="interactive">${t("Interactive")}</sl-option>
        </sl-select>
        <sl-button size="small" variant="primary" class="play" @click=${() => this.toggle()}>${this.playing ? t("Pause") : t("Play")}</sl-button>
        <sl-button size="small" @click=${() => {
          this.#player?.restart();
          if (stepMode) projectEditor.playhead = 0;
        }}>${t("From the start")}</sl-button>
        ${stepMode ? nothing : html`<sl-button size="small" @click=${() => this.#player?.next()}>${t("Next step")}</sl-button>`}
        <sl-select size="small" label=${t("Captions")} .value=${this.captions} @sl-change=${(e: Event) => (this.captions = (e.target as HTMLSelectElement).value)}>
          <sl-option value="off">${t("Off")}</sl-option>
          ${project.captions.map((track) => html`<sl-option value=${track.id}>${track.label}</sl-option>`)}
        </sl-select>
        ${stepMode ? nothing : html`<sl-checkbox size="small" ?checked=${this.follow} @sl-change=${(e: Event) => (this.follow = (e.target as HTMLInputElement).checked)}>${t("Follow along")}</sl-checkbox>`}
        ${this.mode === "interactive" ? html`<span class="score">${t("Score: {score}", [this.score])}</span>` : nothing}
      </div>
      ${this.soundBlocked ? html`<button class="sound" @click=${() => this.#player?.unlock()}>${t("Sound is off. Click to turn it on.")}</button>` : nothing}
      ${this.missing.length ? html`<p class="note missing">${t("Missing: {missing.join(\", \")}.", [this.missing.join(", ")])}</p>` : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-preview-panel": PreviewPanel;
  }
}
