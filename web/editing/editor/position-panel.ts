// The position panel: the item's box on the frame in percent, preset places,
// a box to drag (arrow keys move it, with Alt they resize it) and keyframes.
// The box edited is the one the playhead shows; each change is one "update".
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { KEY_TOLERANCE } from "../project/keyframes";
import type { Box, Item, Project } from "../project/model";
import {
  addKeyframeChanges,
  boxAt,
  boxChanges,
  easeChanges,
  nearKeyframe,
  neighbourKeyframe,
  presetChanges,
  removeAllKeyframesChanges,
  removeKeyframeChanges,
  tidyBox,
  type Changes,
} from "./picture-edits";

const pct = (v: number) => Math.round(v * 1000) / 10;
const numberOf = (e: Event) => Number((e.target as HTMLInputElement).value) || 0;
const update = (item: Item, changes: Changes) => Object.keys(changes).length > 0 && projectEditor.apply({ op: "update", item: item.id, changes });

const presets = (): [string, Box][] => [
  [t("Full frame"), { x: 0, y: 0, width: 1, height: 1 }],
  [t("Corner: bottom right"), { x: 0.72, y: 0.7, width: 0.25, height: 0.25 }],
  [t("Corner: bottom left"), { x: 0.03, y: 0.7, width: 0.25, height: 0.25 }],
  [t("Corner: top right"), { x: 0.72, y: 0.05, width: 0.25, height: 0.25 }],
  [t("Corner: top left"), { x: 0.03, y: 0.05, width: 0.25, height: 0.25 }],
];

/** The frame in small with the item's box on it: drag the box to move it, its corner to resize it. */
@customElement("velmora-position-box")
export class PositionBox extends LitElement {
  static override styles = css`
    :host {
      display: block;
    }
    .frame {
      position: relative;
      width: 100%;
      max-width: 360px;
      background: var(--sl-color-neutral-800);
      border-radius: var(--sl-border-radius-small);
      overflow: hidden;
      touch-action: none;
    }
    .box {
      position: absolute;
      box-sizing: border-box;
      border: 2px solid var(--sl-color-primary-400);
      background: color-mix(in srgb, var(--sl-color-primary-400) 35%, transparent);
      cursor: move;
      outline: none;
    }
    .box:focus-visible {
      border-color: var(--sl-color-warning-400);
    }
    .corner {
      position: absolute;
      right: -5px;
      bottom: -5px;
      width: 12px;
      height: 12px;
      background: var(--sl-color-primary-400);
      cursor: nwse-resize;
    }
  `;

  @property({ attribute: false }) box: Box = { x: 0, y: 0, width: 1, height: 1 };
  /** Width over height of the project's frame. */
  @property({ type: Number }) ratio = 16 / 9;
  @state() private dragging: Box | null = null;

  #send(box: Box): void {
    this.dispatchEvent(new CustomEvent<Box>("box-change", { detail: tidyBox(box) }));
  }

  #down(event: PointerEvent, resize: boolean): void {
    event.preventDefault();
    event.stopPropagation();
    const frame = this.renderRoot.querySelector(".frame")!.getBoundingClientRect();
    const start = { x: event.clientX, y: event.clientY, box: { ...this.box } };
    const target = event.currentTarget as HTMLElement;
    target.setPointerCapture(event.pointerId);
    projectEditor.gesture = true;
    const move = (e: PointerEvent) => {
      const dx = (e.clientX - start.x) / frame.width;
      const dy = (e.clientY - start.y) / frame.height;
      const b = start.box;
      this.dragging = tidyBox(resize ? { ...b, width: b.width + dx, height: b.height + dy } : { ...b, x: b.x + dx, y: b.y + dy });
    };
    const up = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
      target.removeEventListener("pointercancel", up);
      const moved = this.dragging;
      this.dragging = null;
      projectEditor.gesture = false;
      if (moved) this.#send(moved);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
    target.addEventListener("pointercancel", up);
  }

  #key(event: KeyboardEvent): void {
    const steps: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const step = steps[event.key];
    if (!step) return;
    // The timeline's arrow keys move the playhead; here they move the box.
    event.preventDefault();
    event.stopPropagation();
    const d = event.shiftKey ? 0.05 : 0.01;
    const b = this.box;
    this.#send(event.altKey ? { ...b, width: b.width + step[0] * d, height: b.height + step[1] * d } : { ...b, x: b.x + step[0] * d, y: b.y + step[1] * d });
  }

  override render() {
    const b = this.dragging ?? this.box;
    return html`<div class="frame" style="aspect-ratio:${this.ratio}">
      <div
        class="box"
        tabindex="0"
        role="slider"
        aria-label=${t("{across}% across, {down}% down, {wide}% wide, {high}% high", [pct(b.x), pct(b.y), pct(b.width), pct(b.height)])}
        style="left:${b.x * 100}%;top:${b.y * 100}%;width:${b.width * 100}%;height:${b.height * 100}%"
        @pointerdown=${(e: PointerEvent) => this.#down(e, false)}
        @keydown=${(e: KeyboardEvent) => this.#key(e)}
      >
        <div class="corner" @pointerdown=${(e: PointerEvent) => this.#down(e, true)}></div>
      </div>
    </div>`;
  }
}

/** The position fieldset for the item, at `at` inside it. */
export function positionPanel(project: Project, item: Item, at: number) {
  const box = boxAt(item, at);
  const keys = item.keyframes ?? [];
  const onKey = nearKeyframe(item, at);
  const atStart = at < KEY_TOLERANCE;
  const previous = neighbourKeyframe(item, at, -1);
  const next = neighbourKeyframe(item, at, 1);
  const goTo = (time: number) => (projectEditor.playhead = item.start + time);
  const field = (name: keyof Box, label: string) =>
    html`<sl-input type="number" size="small" step="1" label=${label} .value=${String(pct(box[name]))} @sl-change=${(e: Event) =>
      update(item, boxChanges(item, at, { ...box, [name]: numberOf(e) / 100 }))}></sl-input>`;
  const key = onKey >= 0 ? keys[onKey] : undefined;
  return html`<fieldset class="position">
    <legend>${t("Position")}</legend>
    <p class="help summary">${t("{across}% across, {down}% down, {wide}% wide, {high}% high", [pct(box.x), pct(box.y), pct(box.width), pct(box.height)])}</p>
    <velmora-position-box .box=${box} .ratio=${project.settings.width / project.settings.height} @box-change=${(e: CustomEvent<Box>) => update(item, boxChanges(item, at, e.detail))}></velmora-position-box>
    <div class="fields four">${field("x", t("Across"))} ${field("y", t("Down"))} ${field("width", t("Width"))} ${field("height", t("Height"))}</div>
    <div class="buttons">${presets().map(([label, place]) => html`<sl-button size="small" @click=${() => update(item, presetChanges(item, at, place))}>${label}</sl-button>`)}</div>
    <div class="buttons keyframes">
      <sl-button size="small" ?disabled=${onKey >= 0 || atStart} @click=${() => update(item, addKeyframeChanges(item, at))}>${t("Add keyframe")}</sl-button>
      <sl-button size="small" ?disabled=${onKey < 0} @click=${() => update(item, removeKeyframeChanges(item, at))}>${t("Remove keyframe")}</sl-button>
      <sl-button size="small" ?disabled=${previous === undefined} @click=${() => previous !== undefined && goTo(previous)}>${t("Previous keyframe")}</sl-button>
      <sl-button size="small" ?disabled=${next === undefined} @click=${() => next !== undefined && goTo(next)}>${t("Next keyframe")}</sl-button>
      <sl-button size="small" ?disabled=${keys.length === 0} @click=${() => update(item, removeAllKeyframesChanges(item))}>${t("Remove all keyframes")}</sl-button>
    </div>
    ${atStart ? html`<p class="help">${t("The start is always a keyframe")}</p>` : nothing}
    ${key
      ? html`<sl-select size="small" label=${t("Into this keyframe")} .value=${key.ease === "linear" ? "even" : "smooth"} @sl-change=${(e: Event) =>
            update(item, easeChanges(item, at, (e.target as HTMLInputElement).value as "smooth" | "even"))}>
            <sl-option value="smooth">${t("Smooth")}</sl-option>
            <sl-option value="even">${t("Even")}</sl-option>
          </sl-select>
          <p class="help">${key.ease === "linear" ? t("Moves at one speed the whole way.") : t("Speeds up, then slows down into the keyframe.")}</p>`
      : nothing}
  </fieldset>`;
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-position-box": PositionBox;
  }
}
