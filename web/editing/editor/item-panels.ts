// The selected item's panels: timing, sound and transitions here; picture,
// position and text in their own files. Each change is one "update" of the
// item unless a timing operation says otherwise.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/range/range.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { duckingFor } from "../project/ducking";
import { assetById, isMuted, itemById, itemEnd, sourceEnd, speedOf } from "../project/items";
import { US, type Item, type Project, type SceneStep, type Track } from "../project/model";
import { transitionRoom } from "../project/edits/timeline-rules";
import { volumeAt } from "../project/keyframes";
import { keyChanges, localTime } from "./picture-edits";
import { picturePanel, pickScreenColor } from "./picture-panel";
import { positionPanel } from "./position-panel";
import { textPanels } from "./text-panel";
import { formatTime } from "./time-text";
import { addPointChanges, levelChanges, MOST_VOLUME, movePointChanges, pointVolumeChanges, removePointChanges } from "./volume-points";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;
const checkedOf = (e: Event) => (e.target as HTMLInputElement).checked;
const seconds = (e: Event) => Math.max(0, Number(valueOf(e)) || 0) * US;

const speedPresets = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 4];

/** The speed as the timing panel sends it: two decimals, within 0.25× to 4×. */
export const tidySpeed = (value: number): number => Math.min(4, Math.max(0.25, Math.round(value * 100) / 100));

function nextStart(track: Track, item: Item): number {
  return Math.min(Infinity, ...track.items.filter((o) => o.id !== item.id && o.start >= itemEnd(item)).map((o) => o.start));
}

function timing(project: Project, track: Track, item: Item) {
  const update = (op: Record<string, unknown>) => projectEditor.apply({ op: String(op["op"]), ...op });
  const asset = assetById(project, item.asset);
  const held = item.kind === "clip" && speedOf(item) === 0;
  const media = item.kind === "clip" || item.kind === "sound";
  const limit = nextStart(track, item);
  return html`<fieldset>
    <legend>${t("Timing")}</legend>
    <div class="row">
      <sl-input type="number" step="0.1" min="0" label=${t("Starts at")} .value=${(item.start / US).toFixed(2)} @sl-change=${(e: Event) =>
        update({ op: "move", item: item.id, start: Math.min(seconds(e), limit === Infinity ? Infinity : limit - item.duration) })}></sl-input>
      ${held
        ? html`<sl-input type="number" step="0.1" min="0.04" label=${t("Holds for")} .value=${(item.duration / US).toFixed(2)} @sl-change=${(e: Event) =>
            update({ op: "trim", item: item.id, edge: "end", to: item.start + Math.max(1, seconds(e)), ripple: true })}></sl-input>`
        : html`<sl-input type="number" step="0.1" min="0.04" label=${t("Lasts")} .value=${(item.duration / US).toFixed(2)} @sl-change=${(e: Event) =>
            update({ op: "trim", item: item.id, edge: "end", to: Math.min(item.start + Math.max(1, seconds(e)), limit) })}></sl-input>`}
    </div>
    ${item.kind === "image"
      ? html`<sl-checkbox ?checked=${!!item.fitScene} @sl-change=${(e: Event) => update({ op: "update", item: item.id, changes: { fitScene: checkedOf(e) } })}>${t("As long as the step's clips and sound")}</sl-checkbox>`
      : nothing}
    ${media && !held
      ? html`<div class="row">
            <sl-input type="number" step="0.1" min="0" label=${t("From")} .value=${((item.sourceIn ?? 0) / US).toFixed(2)} @sl-change=${(e: Event) => update({ op: "slip", item: item.id, sourceIn: seconds(e) })}></sl-input>
            <sl-input type="number" step="0.1" min="0" label=${t("To")} .value=${(sourceEnd(item) / US).toFixed(2)} @sl-change=${(e: Event) =>
              update({ op: "trim", item: item.id, edge: "end", to: item.start + Math.max(1, Math.round((seconds(e) - (item.sourceIn ?? 0)) / speedOf(item))) })}></sl-input>
          </div>
          <p class="help">${t("Plays {formatTime(item.sourceIn)}–{formatTime(sourceOut(item))} of {formatTime(asset.duration)}.", [formatTime(item.sourceIn ?? 0), formatTime(sourceEnd(item)), formatTime(asset?.duration ?? 0)])}</p>
          <sl-select label=${t("Speed")} .value=${speedPresets.includes(speedOf(item)) ? String(speedOf(item)) : "other"} @sl-change=${(e: Event) => {
            const v = valueOf(e);
            if (v !== "other") update({ op: "speed", item: item.id, speed: tidySpeed(Number(v)), ripple: true });
          }}>
            ${speedPresets.map((s) => html`<sl-option value=${String(s)}>${s === 1 ? t("Normal (1×)") : `${s}×`}</sl-option>`)}
            <sl-option value="other">${t("Other…")}</sl-option>
          </sl-select>
          <sl-input type="number" step="0.05" min="0.25" max="4" label=${t("Times as fast")} .value=${String(speedOf(item))} @sl-change=${(e: Event) =>
            update({ op: "speed", item: item.id, speed: tidySpeed(Number(valueOf(e)) || 1), ripple: true })}></sl-input>
          <p class="help">${t("Faster makes the item shorter and slower makes it longer. The pitch stays the same.")}</p>`
      : nothing}
    <sl-button size="small" @click=${() => projectEditor.apply({ op: "remove", items: [item.id] })}>${t("Remove")}</sl-button>
  </fieldset>`;
}

function sound(project: Project, scene: SceneStep, item: Item, at: number) {
  const update = (changes: Record<string, unknown>) => projectEditor.apply({ op: "update", item: item.id, changes });
  const level = Math.round(volumeAt(item, at) * 100);
  const points = item.volumeChanges ?? [];
  // A point goes where the playhead is, so only while it is over the item.
  const over = projectEditor.playhead >= item.start && projectEditor.playhead <= itemEnd(item);
  const adding = over ? addPointChanges(item, at) : null;
  const others = [...scene.timeline.video, ...scene.timeline.audio].some((track) => track.items.some((o) => o.id !== item.id && (o.kind === "sound" || o.kind === "clip")));
  return html`<fieldset class="sound">
    <legend>${t("Sound")}</legend>
    <sl-checkbox ?checked=${!isMuted(item)} @sl-change=${(e: Event) => update(checkedOf(e) ? { volume: 1 } : { volume: 0, volumeChanges: null })}>${t("Play sound")}</sl-checkbox>
    ${item.kind === "clip"
      ? html`<sl-button size="small" @click=${() => projectEditor.apply({ op: "detach-audio", item: item.id })}>${t("Detach audio")}</sl-button>
          <p class="help">${t("Moves the sound to its own audio track, so you can edit it separately.")}</p>
          <sl-input type="number" step="10" label=${t("Audio alignment (ms)")} help-text=${t("Use this if the sound is out of sync with the video. Positive numbers play the sound later.")} .value=${String(Math.round((item.audioOffset ?? 0) / 1000))} @sl-change=${(e: Event) =>
            update({ audioOffset: Math.round(Number(valueOf(e)) || 0) * 1000 || null })}></sl-input>`
      : nothing}
    <sl-range class="level" label=${t("Volume ({level}%)", [level])} min="0" max=${MOST_VOLUME * 100} step="5" .value=${level} @sl-change=${(e: Event) => update(levelChanges(item, at, Number(valueOf(e)) / 100))}></sl-range>
    ${points.map(
      (point, i) => html`<div class="fields point">
        <sl-input type="number" size="small" step="0.1" min="0" max=${(item.duration / US).toFixed(2)} label=${t("At")} .value=${(point.at / US).toFixed(2)} @sl-change=${(e: Event) => update(movePointChanges(item, i, seconds(e)))}></sl-input>
        <sl-input type="number" size="small" step="5" min="0" max=${MOST_VOLUME * 100} label=${t("Volume (%)")} .value=${String(Math.round(point.volume * 100))} @sl-change=${(e: Event) => update(pointVolumeChanges(item, i, Number(valueOf(e)) / 100))}></sl-input>
        <sl-icon-button name="x-lg" label=${t("Remove the volume change at {removeAt}", [formatTime(point.at)])} @click=${() => update(removePointChanges(item, i))}></sl-icon-button>
      </div>`,
    )}
    <div class="buttons">
      <sl-button size="small" ?disabled=${!adding} @click=${() => adding && update(adding)}>${t("Add point at playhead")}</sl-button>
      ${points.length ? html`<sl-button size="small" @click=${() => update({ volumeChanges: null })}>${t("Remove all volume points")}</sl-button>` : nothing}
    </div>
    ${item.kind === "sound" && others
      ? html`<sl-button size="small" title=${t("Drops to 25% while the step's other audio plays, then comes back up. This replaces any volume points.")} @click=${() => {
          const ducked = duckingFor(project, scene, item, 0.25);
          update({ volume: ducked.volume, volumeChanges: ducked.volumeChanges ?? null });
        }}>${t("Lower volume under speech")}</sl-button>`
      : nothing}
  </fieldset>`;
}

const itemTransitions: readonly [string, string][] = [
  ["cut", "Cut"],
  ["dissolve", "Dissolve"],
  ["dip-black", "Dip to black"],
  ["dip-white", "Dip to white"],
  ["wipe-left", "Wipe left"],
  ["wipe-right", "Wipe right"],
  ["slide-left", "Slide left"],
  ["slide-right", "Slide right"],
];

/** "Into the next item": a transition to the item that starts where this one ends. */
function transitions(project: Project, track: Track, item: Item) {
  if (!track.items.some((other) => other.id !== item.id && other.start === itemEnd(item))) return nothing;
  const current = track.transitions.find((tr) => tr.from === item.id);
  const room = transitionRoom(project, track, item);
  const send = (spec: { kind: string; duration: number } | undefined) => projectEditor.apply({ op: "transition", from: item.id, ...(spec ? { spec } : {}) });
  return html`<fieldset>
    <legend>${t("Transitions")}</legend>
    <sl-select label=${t("Into the next item")} .value=${current?.kind ?? "cut"} @sl-change=${(e: Event) => {
      const kind = valueOf(e);
      send(kind === "cut" ? undefined : { kind, duration: current?.duration ?? Math.min(US, room) });
    }}>
      ${itemTransitions.map(([value, label]) => html`<sl-option value=${value}>${t(label)}</sl-option>`)}
    </sl-select>
    ${current
      ? html`<sl-input type="number" step="0.1" min="0.1" label=${t("Length")} .value=${(current.duration / US).toFixed(1)} @sl-change=${(e: Event) =>
          send({ kind: current.kind, duration: Math.max(0.1, Number(valueOf(e)) || 1) * US })}></sl-input>`
      : nothing}
    <p class="help">${room > 0 ? t("Up to {upTo}, using extra footage on each side.", [formatTime(room)]) : t("There's no extra footage on either side for a transition.")}</p>
  </fieldset>`;
}

/** The selected item's panels, for the time inside it that the playhead shows. */
@customElement("velmora-item-panels")
export class ItemPanels extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(300px, 1fr));
      gap: 0.5rem;
      align-items: start;
    }
    fieldset {
      margin: 0;
      min-width: 0;
      display: flex;
      flex-direction: column;
      gap: 0.4rem;
      border: 1px solid var(--sl-color-neutral-200);
      border-radius: var(--sl-border-radius-medium);
      padding: 0.4rem 0.6rem 0.6rem;
    }
    legend {
      font-weight: var(--sl-font-weight-semibold);
      padding: 0 0.25rem;
    }
    .fields {
      display: grid;
      gap: 0.4rem;
      align-items: end;
    }
    .fields.two {
      grid-template-columns: repeat(2, minmax(0, 1fr));
    }
    .fields.four {
      grid-template-columns: repeat(4, minmax(0, 1fr));
    }
    .fields.point {
      grid-template-columns: minmax(0, 1fr) minmax(0, 1fr) auto;
    }
    .buttons,
    .row {
      display: flex;
      flex-wrap: wrap;
      gap: 0.3rem;
      align-items: center;
    }
    .help {
      margin: 0;
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    label.color {
      display: flex;
      gap: 0.4rem;
      align-items: center;
      font-size: var(--sl-font-size-small);
    }
    input[type="color"] {
      width: 2.2rem;
      height: 1.8rem;
      padding: 0;
      border: 1px solid var(--sl-color-neutral-300);
      background: none;
    }
    .edit {
      grid-column: 1 / -1;
      justify-self: start;
    }
  `;

  @property() itemId = "";
  @state() private picking = false;

  async #pickKey(screen: "green" | "blue"): Promise<void> {
    const project = projectEditor.project;
    const found = project ? itemById(project, this.itemId) : undefined;
    if (!project || !found) return;
    this.picking = true;
    try {
      const color = await pickScreenColor(project, found.item, localTime(found.item, projectEditor.playhead), screen);
      // The item as it is now: other edits may have come while the picture was read.
      const now = projectEditor.project ? itemById(projectEditor.project, this.itemId)?.item : undefined;
      if (now) projectEditor.apply({ op: "update", item: now.id, changes: keyChanges(now, { color }) });
    } finally {
      this.picking = false;
    }
  }

  override render() {
    const project = projectEditor.project;
    const found = project ? itemById(project, this.itemId) : undefined;
    if (!project || !found) return nothing;
    const { scene, track, item } = found;
    const at = localTime(item, projectEditor.playhead);
    const asset = assetById(project, item.asset);
    const editLabel = asset?.kind === "audio" ? t("Edit audio") : asset?.kind === "image" ? t("Edit image") : t("Edit clip");
    const edit = () => asset && this.dispatchEvent(new CustomEvent("edit-asset", { detail: asset, bubbles: true, composed: true }));
    return html`${asset?.local && asset.kind !== "image" ? html`<sl-button class="edit" size="small" @click=${edit}>${editLabel}</sl-button>` : nothing}
      ${timing(project, track, item)} ${item.kind === "clip" || item.kind === "sound" ? sound(project, scene, item, at) : nothing}
      ${item.kind !== "sound" ? picturePanel(project, item, at, { pick: (screen) => void this.#pickKey(screen), busy: this.picking }) : nothing}
      ${item.kind !== "sound" ? positionPanel(project, item, at) : nothing} ${item.kind === "title" ? textPanels(scene, track, item) : nothing}
      ${transitions(project, track, item)}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-item-panels": ItemPanels;
  }
}
