// The two ways a scene's captions reach the picture: "Text layer from captions"
// copies them onto a new top track as editable titles ("caption-text"), and
// "Burned-in captions" gives a caption track a look that every export, the
// preview and shared links draw ("caption-style").
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio-button/radio-button.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { sceneById } from "../project/items";
import type { CaptionTrack, Project, SceneStep } from "../project/model";
import { captionPresets, openStyle, sceneCaptionCues } from "../project/scene-captions";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;

/** The caption tracks with at least one cue in the scene. */
export const sceneCaptionTracks = (project: Project, scene: SceneStep): CaptionTrack[] =>
  project.captions.filter((captions) => sceneCaptionCues(project, captions, scene).length > 0);

/** The caption tracks with any cue at all. */
export const projectCaptionTracks = (project: Project): CaptionTrack[] =>
  project.captions.filter((captions) => [...Object.values(captions.byAsset), ...Object.values(captions.byScene)].some((cues) => cues.length > 0));

const lookName = (id: string): string =>
  ({ classic: t("Classic"), bold: t("Bold, word by word"), big: t("Big, one line"), shadow: t("Soft shadow") })[id] ?? id;

const trackName = (captions: CaptionTrack) => captions.label || captions.language;

const styles = css`
  p {
    margin: 0 0 0.75rem;
  }
  .help {
    color: var(--sl-color-neutral-600);
    font-size: var(--sl-font-size-small);
  }
  .error {
    color: var(--sl-color-danger-700);
  }
  .fields {
    display: flex;
    flex-direction: column;
    gap: 0.9rem;
  }
  .looks {
    display: grid;
    grid-template-columns: repeat(2, 1fr);
    gap: 0.4rem;
  }
  .word {
    display: flex;
    gap: 0.6rem;
    align-items: center;
  }
  input[type="color"] {
    width: 2.4rem;
    height: 1.8rem;
    padding: 0;
    border: 1px solid var(--sl-color-neutral-300);
    background: none;
  }
`;

function languageChoice(tracks: CaptionTrack[], value: string, choose: (id: string) => void) {
  if (tracks.length < 2) return nothing;
  return html`<sl-select label=${t("Language")} .value=${value} @sl-change=${(e: Event) => choose(valueOf(e))}>
    ${tracks.map((captions) => html`<sl-option value=${captions.id}>${trackName(captions)}</sl-option>`)}
  </sl-select>`;
}

abstract class CaptionDialog extends LitElement {
  static override styles = styles;
  @property() sceneId = "";
  @state() protected captionsId = "";
  @state() protected error = "";

  protected close(): void {
    this.dispatchEvent(new CustomEvent("close"));
  }

  protected send(op: Record<string, unknown> & { op: string }): void {
    if (projectEditor.apply(op)) this.close();
    else this.error = projectEditor.error ?? "";
  }

  protected abstract tracks(project: Project): CaptionTrack[];

  protected override willUpdate(changed: PropertyValues<this>): void {
    const project = projectEditor.project;
    if (project && !this.captionsId) this.captionsId = this.tracks(project)[0]?.id ?? "";
    super.willUpdate(changed);
  }

  protected frame(label: string, body: unknown, action: string, run: () => void) {
    return html`<sl-dialog label=${label} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && this.close()} @sl-after-hide=${(e: Event) => e.target === e.currentTarget && this.close()}>
      <div class="fields">${body} ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}</div>
      <sl-button slot="footer" @click=${() => this.close()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?disabled=${!this.captionsId} @click=${run}>${action}</sl-button>
    </sl-dialog>`;
  }
}

/** "Text layer from captions": the scene's captions as titles on a new top track. */
@customElement("velmora-caption-text-dialog")
export class CaptionTextDialog extends CaptionDialog {
  protected tracks(project: Project): CaptionTrack[] {
    const scene = sceneById(project, this.sceneId);
    return scene ? sceneCaptionTracks(project, scene) : [];
  }

  override render() {
    const project = projectEditor.project;
    if (!project) return nothing;
    const body = html`<p>${t("Each caption becomes editable text on a new top track. The text shows in exported videos and shared links.")}</p>
      <p class="help">${t("This is a copy. Later caption edits won't change it.")}</p>
      ${languageChoice(this.tracks(project), this.captionsId, (id) => (this.captionsId = id))}`;
    return this.frame(t("Text layer from captions"), body, t("Make text layer"), () => this.send({ op: "caption-text", scene: this.sceneId, captions: this.captionsId }));
  }
}

/** "Burned-in captions": whether a caption track is drawn into the picture, where, how many lines and in which look. */
@customElement("velmora-burned-captions-dialog")
export class BurnedCaptionsDialog extends CaptionDialog {
  @state() private on = true;
  @state() private where: "bottom" | "top" = "bottom";
  @state() private lines = 2;
  @state() private word: string | undefined;
  @state() private look = captionPresets[0]!.id;
  /** The style the track had, kept when its look is none of the presets. */
  #own: Record<string, unknown> | undefined;

  protected tracks(project: Project): CaptionTrack[] {
    return projectCaptionTracks(project);
  }

  #loaded: string | undefined;

  protected override willUpdate(changed: PropertyValues<this>): void {
    super.willUpdate(changed);
    if (this.captionsId !== this.#loaded) {
      this.#loaded = this.captionsId;
      this.#load();
    }
  }

  #load(): void {
    const captions = projectEditor.project?.captions.find((track) => track.id === this.captionsId);
    const open = captions?.open;
    // Opened from "Add", the dialog offers to burn in captions that aren't yet.
    this.on = true;
    if (!open) {
      this.#choose(captionPresets[0]!.id);
      this.#own = undefined;
      return;
    }
    const { position, maxLines, highlight } = openStyle(open);
    this.where = position;
    this.lines = maxLines >= 2 ? 2 : 1;
    this.word = highlight;
    const { position: _p, maxLines: _m, wordHighlight: _w, ...rest } = open;
    const same = captionPresets.find((preset) => {
      const { position: _pp, maxLines: _pm, wordHighlight: _pw, ...look } = preset.style;
      return JSON.stringify(look) === JSON.stringify(rest);
    });
    this.look = same?.id ?? "own";
    this.#own = same ? undefined : rest;
  }

  #choose(id: string): void {
    const preset = captionPresets.find((p) => p.id === id);
    if (!preset) return;
    this.look = id;
    const { position, maxLines, highlight } = openStyle(preset.style);
    this.where = position;
    this.lines = maxLines;
    this.word = highlight;
  }

  /** The style "Apply" sends: the look's, with this dialog's place, lines and word colour. */
  captionStyle(): Record<string, unknown> | undefined {
    if (!this.on) return undefined;
    const preset = captionPresets.find((p) => p.id === this.look);
    const { position: _p, maxLines: _m, wordHighlight: _w, ...look } = preset?.style ?? this.#own ?? captionPresets[0]!.style;
    return { ...look, position: this.where, maxLines: this.lines, ...(this.word ? { wordHighlight: this.word } : {}) };
  }

  override render() {
    const project = projectEditor.project;
    if (!project) return nothing;
    const off = !this.on;
    const body = html`${languageChoice(this.tracks(project), this.captionsId, (id) => (this.captionsId = id))}
      <sl-checkbox ?checked=${this.on} @sl-change=${(e: Event) => (this.on = (e.target as HTMLInputElement).checked)}>${t("Burn captions into the video")}</sl-checkbox>
      <sl-radio-group label=${t("Where")} .value=${this.where} ?disabled=${off} @sl-change=${(e: Event) => (this.where = valueOf(e) === "top" ? "top" : "bottom")}>
        <sl-radio-button value="bottom" ?disabled=${off}>${t("Bottom")}</sl-radio-button>
        <sl-radio-button value="top" ?disabled=${off}>${t("Top")}</sl-radio-button>
      </sl-radio-group>
      <sl-radio-group label=${t("Lines at a time")} .value=${String(this.lines)} @sl-change=${(e: Event) => (this.lines = valueOf(e) === "1" ? 1 : 2)}>
        <sl-radio-button value="1" ?disabled=${off}>${t("One")}</sl-radio-button>
        <sl-radio-button value="2" ?disabled=${off}>${t("Two")}</sl-radio-button>
      </sl-radio-group>
      <div class="word">
        <sl-checkbox ?checked=${!!this.word} ?disabled=${off} @sl-change=${(e: Event) => (this.word = (e.target as HTMLInputElement).checked ? (this.word ?? "#ffd60a") : undefined)}>${t("Word color")}</sl-checkbox>
        ${this.word ? html`<input type="color" aria-label=${t("Word color")} .value=${this.word.slice(0, 7)} ?disabled=${off} @change=${(e: Event) => (this.word = valueOf(e))} />` : nothing}
      </div>
      <div>
        <p>${t("Looks")}</p>
        <div class="looks" role="radiogroup" aria-label=${t("Looks")}>
          ${captionPresets.map(
            (preset) => html`<sl-button size="small" role="radio" aria-checked=${this.look === preset.id ? "true" : "false"} variant=${this.look === preset.id ? "primary" : "default"} ?disabled=${off} @click=${() => this.#choose(preset.id)}
              >${lookName(preset.id)}</sl-button
            >`,
          )}
        </div>
      </div>
      <p class="help">${t("Burned-in captions show in exported videos, the preview and shared links, and viewers can't turn them off. Caption edits show up in them too.")}</p>`;
    return this.frame(t("Burned-in captions"), body, t("Apply"), () => this.send({ op: "caption-style", captions: this.captionsId, ...(this.on ? { style: this.captionStyle() } : {}) }));
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-caption-text-dialog": CaptionTextDialog;
    "velmora-burned-captions-dialog": BurnedCaptionsDialog;
  }
}
