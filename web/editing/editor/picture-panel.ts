// The picture panel of an item: crop and turn, colour and effects with the
// background key, opacity and fades. Each change is one "update" of the item.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/range/range.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { html, nothing } from "lit";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { framePixels } from "../player/frame-pixels";
import { pickKeyColor } from "../player/key-color";
import { projectEditor } from "../project-editor";
import { assetById, sourceAt, speedOf } from "../project/items";
import { US, type Item, type Project } from "../project/model";
import { clearTurn, mirrorItem, turnItem } from "../project/shapes";
import {
  cropChanges,
  KEY_DEFAULTS,
  keyChanges,
  lookChanges,
  opacityAt,
  opacityChanges,
  removeCropChanges,
  resetLookChanges,
  screenOf,
  type AdjustName,
  type Changes,
  type CropSide,
  type EffectName,
} from "./picture-edits";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;
const numberOf = (e: Event) => Number(valueOf(e)) || 0;

const update = (item: Item, changes: Changes) => Object.keys(changes).length > 0 && projectEditor.apply({ op: "update", item: item.id, changes });

/** The key colour of the item's picture where the playhead is: a frame of a clip, or the image. */
export async function pickScreenColor(project: Project, item: Item, at: number, screen: "green" | "blue"): Promise<string> {
  const asset = assetById(project, item.asset);
  const path = asset?.local?.path;
  if (!asset || !path) return KEY_DEFAULTS[screen];
  const media = await library()
    .mediaUrl(path)
    .catch(() => undefined);
  if (!media) return KEY_DEFAULTS[screen];
  try {
    const time = item.kind === "clip" ? (speedOf(item) === 0 ? (item.sourceIn ?? 0) : sourceAt(item, item.start + at)) / US : 0;
    const pixels = await framePixels(media.url, asset.kind === "image" ? "image" : "video", time);
    return (pixels && pickKeyColor(pixels, screen)) ?? KEY_DEFAULTS[screen];
  } finally {
    media.revoke();
  }
}

function cropAndTurn(project: Project, item: Item) {
  const crop = item.transform?.crop ?? { top: 0, right: 0, bottom: 0, left: 0 };
  const frame = project.settings;
  const turned = !!item.transform?.turns || !!item.transform?.mirrored;
  const side = (name: CropSide, label: string) =>
    html`<sl-input type="number" size="small" min="0" max="90" step="1" label=${label} .value=${String(Math.round(crop[name] * 100))} @sl-change=${(e: Event) =>
      update(item, cropChanges(item, name, numberOf(e) / 100))}></sl-input>`;
  const send = (next: Item) => update(item, { transform: next.transform ?? null });
  return html`<fieldset class="crop">
    <legend>${t("Crop and turn")}</legend>
    <div class="fields four">${side("top", t("Top"))} ${side("bottom", t("Bottom"))} ${side("left", t("Left"))} ${side("right", t("Right"))}</div>
    <div class="buttons">
      <sl-button size="small" @click=${() => send(turnItem(item, false, frame))}>${t("Turn left")}</sl-button>
      <sl-button size="small" @click=${() => send(turnItem(item, true, frame))}>${t("Turn right")}</sl-button>
      <sl-button size="small" @click=${() => send(mirrorItem(item, false))}>${t("Flip left to right")}</sl-button>
      <sl-button size="small" @click=${() => send(mirrorItem(item, true))}>${t("Flip top to bottom")}</sl-button>
      <sl-button size="small" ?disabled=${!turned} @click=${() => send(clearTurn(item))}>${t("Not turned")}</sl-button>
      <sl-button size="small" ?disabled=${!item.transform?.crop} @click=${() => update(item, removeCropChanges(item))}>${t("Remove crop")}</sl-button>
    </div>
  </fieldset>`;
}

function colorAndEffects(item: Item, pickKey: (screen: "green" | "blue") => void, picking: boolean) {
  const look = item.look ?? {};
  const slider = (name: AdjustName | EffectName, label: string, value: number, min: number) =>
    html`<sl-range label=${label} min=${min} max="100" step="1" .value=${value} @sl-change=${(e: Event) => update(item, lookChanges(item, name, numberOf(e)))}></sl-range>`;
  const key = look.key;
  const screen = key ? screenOf(key.color) : "off";
  return html`<fieldset class="look">
    <legend>${t("Color and effects")}</legend>
    <div class="fields two">
      ${slider("brightness", t("Brightness"), look.adjust?.brightness ?? 0, -100)} ${slider("contrast", t("Contrast"), look.adjust?.contrast ?? 0, -100)}
      ${slider("saturation", t("Saturation"), look.adjust?.saturation ?? 0, -100)} ${slider("warmth", t("Warmth"), look.adjust?.warmth ?? 0, -100)}
      ${slider("blur", t("Blur"), look.blur ?? 0, 0)} ${slider("pixelate", t("Pixelate"), look.pixelate ?? 0, 0)} ${slider("vignette", t("Vignette"), look.vignette ?? 0, 0)}
    </div>
    <sl-select size="small" label=${t("Background")} .value=${screen} ?disabled=${picking} @sl-change=${(e: Event) => {
      const chosen = valueOf(e);
      if (chosen === "off") update(item, keyChanges(item, null));
      else if (chosen !== screen) pickKey(chosen as "green" | "blue");
    }}>
      <sl-option value="off">${t("Off")}</sl-option>
      <sl-option value="green">${t("Green screen")}</sl-option>
      <sl-option value="blue">${t("Blue screen")}</sl-option>
    </sl-select>
    ${picking ? html`<p class="help" role="status">${t("Finding the screen color in the picture…")}</p>` : nothing}
    ${key
      ? html`<div class="fields two">
          <label class="color">${t("Screen color")} <input type="color" .value=${key.color.slice(0, 7)} @change=${(e: Event) => update(item, keyChanges(item, { color: valueOf(e) }))} /></label>
          <sl-range label=${t("Strength: {key.strength}", [key.strength])} min="0" max="100" step="1" .value=${key.strength} @sl-change=${(e: Event) =>
            update(item, keyChanges(item, { color: key.color, strength: numberOf(e) }))}></sl-range>
        </div>`
      : nothing}
    <sl-button size="small" ?disabled=${!item.look || (!!key && Object.keys(item.look).length === 1)} @click=${() => update(item, resetLookChanges(item))}>${t("Reset color and effects")}</sl-button>
  </fieldset>`;
}

/** Opacity and fades, for every item with a picture; crop, turns and looks for clips and images. */
export function picturePanel(project: Project, item: Item, at: number, keying: { pick: (screen: "green" | "blue") => void; busy: boolean }) {
  const opacity = Math.round(opacityAt(item, at) * 100);
  const seconds = (e: Event) => Math.max(0, numberOf(e)) * US;
  const media = item.kind === "clip" || item.kind === "image";
  return html`${media ? cropAndTurn(project, item) : nothing} ${media ? colorAndEffects(item, keying.pick, keying.busy) : nothing}
    <fieldset class="opacity">
      <legend>${t("Picture")}</legend>
      <sl-range label=${t("Opacity ({opacity}%)", [opacity])} min="0" max="100" step="1" .value=${opacity} @sl-change=${(e: Event) => update(item, opacityChanges(item, at, numberOf(e) / 100))}></sl-range>
      <div class="fields two">
        <sl-input type="number" size="small" step="0.1" min="0" label=${t("Fade in")} .value=${((item.fadeIn ?? 0) / US).toFixed(1)} @sl-change=${(e: Event) => update(item, { fadeIn: Math.round(seconds(e)) || null })}></sl-input>
        <sl-input type="number" size="small" step="0.1" min="0" label=${t("Fade out")} .value=${((item.fadeOut ?? 0) / US).toFixed(1)} @sl-change=${(e: Event) => update(item, { fadeOut: Math.round(seconds(e)) || null })}></sl-input>
      </div>
    </fieldset>`;
}
