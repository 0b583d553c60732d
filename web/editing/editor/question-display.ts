// How a question looks ("Display", with the card drawn as it will show) and
// how an exported video shows it ("In the video"). Each change is one
// "put-node" of the step.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { cardStyle, isReadable } from "../player/card-style";
import { drawCard } from "../player/draw";
import { projectEditor } from "../project-editor";
import { isScorable } from "../project/flow/questions";
import { assetById } from "../project/items";
import { US, type Project, type QuestionStep } from "../project/model";
import { textFonts } from "../project/tables";
import { pickMedia } from "./media-picker";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;
const put = (step: QuestionStep, changes: Partial<QuestionStep>) => projectEditor.apply({ op: "put-node", node: { ...step, ...changes } });
const putStyle = (step: QuestionStep, changes: Record<string, unknown>) => put(step, { style: { ...(step.style ?? {}), ...changes } });

const positions: readonly [string, string][] = [
  ["center", "Middle"],
  ["top", "Top"],
  ["bottom", "Bottom"],
  ["left", "Left"],
  ["right", "Right"],
  ["top-left", "Top left"],
  ["top-right", "Top right"],
  ["bottom-left", "Bottom left"],
  ["bottom-right", "Bottom right"],
];
const widths: readonly [number, string][] = [
  [0.5, "Narrow"],
  [0.65, "Medium"],
  [0.8, "Wide"],
  [1, "Full width"],
];
const layouts: readonly [string, string][] = [
  ["list", "One under another"],
  ["grid", "Two to a row"],
  ["row", "All in one row"],
];
const sizes: readonly [number, string][] = [
  [0.8, "Small"],
  [1, "Medium"],
  [1.25, "Large"],
  [1.5, "Larger"],
  [2, "Largest"],
];
const aligns: readonly [string, string][] = [
  ["left", "Left"],
  ["center", "Center"],
  ["right", "Right"],
];
export const cardPalette = "#ffffff;#111827;#000000;#fef3c7;#dbeafe;#ffd60a;#0a84ff;#32d74b".split(";");
/** The preview's stand-in for the previous step's last frame. */
const HOLD_GRAY = "#808080";

const nearest = <T>(value: number, table: readonly [number, T][]): number =>
  table.reduce((best, [v]) => (Math.abs(v - value) < Math.abs(best - value) ? v : best), table[0]![0]);

@customElement("velmora-question-display")
export class QuestionDisplay extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      padding: 0 0.75rem 0.75rem;
    }
    .row {
      display: flex;
      flex-wrap: wrap;
      gap: 0.5rem;
      align-items: end;
    }
    .row > sl-select {
      width: 11rem;
    }
    .swatches {
      display: flex;
      gap: 0.3rem;
      flex-wrap: wrap;
    }
    .swatch {
      width: 1.6rem;
      height: 1.6rem;
      border-radius: 50%;
      border: 1px solid var(--sl-color-neutral-400);
      cursor: pointer;
      padding: 0;
    }
    .swatch[aria-pressed="true"] {
      outline: 3px solid var(--sl-color-primary-600);
      outline-offset: 1px;
    }
    .warning {
      color: var(--sl-color-warning-800);
      margin: 0;
    }
    .help {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
      margin: 0;
    }
    .card {
      width: 640px;
      max-width: 100%;
      border: 1px solid var(--sl-color-neutral-200);
    }
    fieldset {
      border: 1px solid var(--sl-color-neutral-200);
      border-radius: var(--sl-border-radius-medium);
    }
  `;

  @property({ attribute: false }) step: QuestionStep | undefined;
  @property({ attribute: false }) project: Project | undefined;
  @state() private picture = "";
  @state() private error = "";
  #drawn = "";
  #drawing = 0;

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (this.picture) URL.revokeObjectURL(this.picture);
    this.picture = "";
    this.#drawn = "";
  }

  protected override updated(changed: PropertyValues): void {
    if (changed.has("step") || changed.has("project")) void this.#draw();
  }

  /** Draws the card at 640 pixels wide over its backdrop; gray stands for the previous frame. */
  async #draw(): Promise<void> {
    const step = this.step;
    const project = this.project;
    if (!step || !project) return;
    const key = JSON.stringify([step.interaction, step.style, step.backdrop, project.settings.width, project.settings.height]);
    if (key === this.#drawn) return;
    this.#drawn = key;
    const run = ++this.#drawing;
    const width = 640;
    const height = Math.round((640 * project.settings.height) / project.settings.width);
    const backdrop = step.backdrop ?? "hold";
    let image: ImageBitmap | undefined;
    if (typeof backdrop === "object" && "image" in backdrop) {
      const path = assetById(project, backdrop.image)?.local?.path;
      if (path) {
        const media = await library().mediaUrl(path).catch(() => undefined);
        try {
          if (media) image = await createImageBitmap(await (await fetch(media.url)).blob());
        } catch {
          image = undefined;
        } finally {
          media?.revoke();
        }
      }
    }
    const color = typeof backdrop === "object" && "color" in backdrop ? backdrop.color : backdrop === "hold" ? HOLD_GRAY : project.settings.background;
    try {
      const blob = await drawCard(step, false, width, height, image, color, false);
      if (run !== this.#drawing) return;
      if (this.picture) URL.revokeObjectURL(this.picture);
      this.picture = URL.createObjectURL(blob);
    } catch {
      // The fields still work without the drawing.
    }
  }

  async #pickImage(step: QuestionStep): Promise<void> {
    this.error = "";
    const picked = await pickMedia({ title: t("Image behind the question"), kinds: ["image"], imagesOnly: true }, this.project ?? null);
    if (!picked) return;
    const asset = await projectEditor.assetFor(picked.path);
    if (!asset) return;
    if (asset.kind !== "image") {
      this.error = t("Pick an image.");
      return;
    }
    put(step, { backdrop: { image: asset.id } });
  }

  #colors(step: QuestionStep, key: "color" | "panel", label: string, current: string) {
    return html`<fieldset>
      <legend>${label}</legend>
      <div class="swatches">
        ${cardPalette.map(
          (color) => html`<button class="swatch" style="background:${color}" aria-label=${color} aria-pressed=${current.toLowerCase() === color ? "true" : "false"} @click=${() => putStyle(step, { [key]: color })}></button>`,
        )}
      </div>
    </fieldset>`;
  }

  override render() {
    const step = this.step;
    if (!step) return nothing;
    const style = cardStyle(step.style);
    const backdrop = step.backdrop ?? "hold";
    const kind = backdrop === "hold" ? "hold" : "image" in backdrop ? "image" : "color";
    const dim = Math.round(style.dim * 100);
    return html`
      <div class="row">
        <sl-select label=${t("Position")} .value=${style.position} @sl-change=${(e: Event) => putStyle(step, { position: valueOf(e) })}>
          ${positions.map(([v, label]) => html`<sl-option value=${v}>${t(label)}</sl-option>`)}
        </sl-select>
        <sl-select label=${t("Width")} .value=${String(nearest(style.width, widths))} @sl-change=${(e: Event) => putStyle(step, { width: Number(valueOf(e)) })}>
          ${widths.map(([v, label]) => html`<sl-option value=${String(v)}>${t(label)}</sl-option>`)}
        </sl-select>
        ${step.interaction.kind === "multiple-choice"
          ? html`<sl-select label=${t("Choices")} .value=${style.choices} @sl-change=${(e: Event) => putStyle(step, { choices: valueOf(e) })}>
              ${layouts.map(([v, label]) => html`<sl-option value=${v}>${t(label)}</sl-option>`)}
            </sl-select>`
          : nothing}
      </div>
      <div class="row">
        <sl-select label=${t("Font")} .value=${String(textFonts.findIndex((f) => f.value === style.font))} @sl-change=${(e: Event) => putStyle(step, { font: textFonts[Number(valueOf(e))]?.value ?? "" })}>
          <sl-option value="-1">${t("This device's sans serif")}</sl-option>
          ${textFonts.map((f, i) => html`<sl-option value=${String(i)}>${f.label}</sl-option>`)}
        </sl-select>
        <sl-select label=${t("Size")} .value=${String(nearest(style.scale, sizes))} @sl-change=${(e: Event) => putStyle(step, { scale: Number(valueOf(e)) })}>
          ${sizes.map(([v, label]) => html`<sl-option value=${String(v)}>${t(label)}</sl-option>`)}
        </sl-select>
        <sl-select label=${t("Alignment")} .value=${style.align} @sl-change=${(e: Event) => putStyle(step, { align: valueOf(e) })}>
          ${aligns.map(([v, label]) => html`<sl-option value=${v}>${t(label)}</sl-option>`)}
        </sl-select>
      </div>
      <div class="row">${this.#colors(step, "color", t("Text color"), style.color)} ${this.#colors(step, "panel", t("Panel color"), style.panel)}</div>
      ${isReadable(style) ? nothing : html`<p class="warning contrast" role="alert">${t("The text and panel colors are too similar. Some viewers won't be able to read it.")}</p>`}
      <div class="row"><sl-button size="small" ?disabled=${!step.style} @click=${() => put(step, { style: undefined })}>${t("Reset look")}</sl-button></div>
      <sl-radio-group
        label=${t("Background")}
        .value=${kind}
        @sl-change=${(e: Event) => {
          const value = valueOf(e);
          if (value === "hold") put(step, { backdrop: "hold" });
          else if (value === "color") put(step, { backdrop: { color: "#000000" } });
          else void this.#pickImage(step);
        }}
      >
        <sl-radio value="hold" title=${t("The last frame of the previous step")}>${t("Last frame")}</sl-radio>
        <sl-radio value="image">${t("Image…")}</sl-radio>
        <sl-radio value="color">${t("Color")}</sl-radio>
      </sl-radio-group>
      ${kind === "image" ? html`<sl-button size="small" @click=${() => void this.#pickImage(step)}>${t("Image…")}</sl-button>` : nothing}
      ${typeof backdrop === "object" && "color" in backdrop
        ? html`<label>${t("Color")} <input type="color" .value=${backdrop.color} @change=${(e: Event) => put(step, { backdrop: { color: valueOf(e) } })} /></label>`
        : nothing}
      ${this.error ? html`<p class="warning" role="alert">${this.error}</p>` : nothing}
      <label>${t("Darken ({dim}%)", [dim])}
        <input type="range" min="0" max="90" step="5" .value=${String(dim)} @change=${(e: Event) => putStyle(step, { dim: Number(valueOf(e)) / 100 })} />
      </label>
      <figure>
        <figcaption>${t("How the question looks")} ${backdrop === "hold" ? html`<span class="help">${t("(gray stands for the previous step's last frame)")}</span>` : nothing}</figcaption>
        ${this.picture ? html`<img class="card" alt=${t("How the question looks")} src=${this.picture} />` : nothing}
      </figure>
    `;
  }
}

/** "In the video": whether and how long an exported video shows the question as a card. */
export function inVideoPanel(project: Project, step: QuestionStep) {
  const bake = project.bakes[0];
  const mode = step.baked ?? bake?.interactions.mode ?? "card";
  const times = step.card ?? bake?.interactions.card ?? { question: 5 * US };
  const seconds = (us: number) => String(Math.round((us / US) * 10) / 10);
  const atLeastHalf = (text: string) => Math.max(0.5, Number(text) || 0.5) * US;
  const setCard = (card: NonNullable<QuestionStep["card"]>) => put(step, { card });
  return html`<div class="panel in-video">
    <sl-select label=${t("Show the question")} .value=${step.baked ?? "publish"} @sl-change=${(e: Event) => {
      const value = valueOf(e);
      put(step, { baked: value === "publish" ? undefined : (value as "card" | "skip") });
    }}>
      <sl-option value="publish">${t("Same as Publish › Questions")}</sl-option>
      <sl-option value="card">${t("On cards")}</sl-option>
      <sl-option value="skip">${t("Not at all")}</sl-option>
    </sl-select>
    ${mode === "card"
      ? html`<sl-input type="number" min="0.5" step="0.5" label=${t("Question shows for")} .value=${seconds(times.question)} @sl-change=${(e: Event) => setCard({ ...times, question: atLeastHalf(valueOf(e)) })}></sl-input>
          ${isScorable(step.interaction)
            ? html`<sl-checkbox ?checked=${times.answer !== undefined} @sl-change=${(e: Event) => {
                  const { answer: _answer, ...rest } = times;
                  setCard((e.target as HTMLInputElement).checked ? { ...rest, answer: bake?.interactions.card.answer ?? 4 * US } : rest);
                }}>${t("Then reveal the answer")}</sl-checkbox>
                ${times.answer !== undefined
                  ? html`<sl-input type="number" min="0.5" step="0.5" label=${t("Answer shows for")} .value=${seconds(times.answer)} @sl-change=${(e: Event) => setCard({ ...times, answer: atLeastHalf(valueOf(e)) })}></sl-input>`
                  : nothing}`
            : nothing}
          <p class="help">${step.card ? t("Timing for this question only.") : t("Uses Publish › Questions until you change it here.")}</p>
          ${step.card ? html`<sl-button size="small" @click=${() => put(step, { card: undefined })}>${t("Use the timing from Publish")}</sl-button>` : nothing}`
      : nothing}
  </div>`;
}
