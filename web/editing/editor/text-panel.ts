// A title's panels: its words and look ("Style all text…" gives the look to
// every title on the track), and how it comes in and goes out.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { html, nothing } from "lit";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { US, type Item, type SceneStep, type TitleStyle, type Track } from "../project/model";
import { textFonts } from "../project/tables";
import { behindOf, keepAlpha, withBehind, type Behind } from "./text-style";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;
const checkedOf = (e: Event) => (e.target as HTMLInputElement).checked;

function words(item: Item) {
  const style = item.style;
  const update = (changes: Record<string, unknown>) => projectEditor.apply({ op: "update", item: item.id, changes });
  const setStyle = (next: TitleStyle) => update({ style: next });
  const change = (changes: Partial<TitleStyle>) => style && setStyle({ ...style, ...changes });
  const behind = style ? behindOf(style) : "nothing";
  return html`<fieldset class="text">
    <legend>${t("Text")}</legend>
    <sl-textarea rows="2" label=${t("Text")} .value=${item.text ?? ""} @sl-change=${(e: Event) => update({ text: valueOf(e) })}></sl-textarea>
    ${style
      ? html`<div class="fields two">
            <sl-select size="small" label=${t("Font")} .value=${style.font} @sl-change=${(e: Event) => change({ font: valueOf(e) })}>
              ${textFonts.map((f, i) => html`<sl-option value=${f.value} data-index=${i}>${t(f.label)}</sl-option>`)}
            </sl-select>
            <sl-input type="number" size="small" step="1" min="1" max="40" label=${t("Size")} .value=${String(Math.round(style.size * 100))} @sl-change=${(e: Event) =>
              change({ size: Math.max(0.01, (Number(valueOf(e)) || 5) / 100) })}></sl-input>
            <sl-select size="small" label=${t("Alignment")} .value=${style.align} @sl-change=${(e: Event) => change({ align: valueOf(e) })}>
              <sl-option value="left">${t("Left")}</sl-option>
              <sl-option value="center">${t("Center")}</sl-option>
              <sl-option value="right">${t("Right")}</sl-option>
            </sl-select>
            <label class="color">${t("Color")} <input type="color" .value=${style.color.slice(0, 7)} @change=${(e: Event) => change({ color: keepAlpha(valueOf(e), style.color) })} /></label>
          </div>
          <div class="buttons">
            <sl-checkbox ?checked=${style.weight >= 600} @sl-change=${(e: Event) => change({ weight: checkedOf(e) ? 700 : 400 })}>${t("Bold")}</sl-checkbox>
            <sl-checkbox ?checked=${!!style.italic} @sl-change=${(e: Event) => {
              const next: TitleStyle = { ...style, italic: true };
              if (!checkedOf(e)) delete next.italic;
              setStyle(next);
            }}>${t("Italic")}</sl-checkbox>
          </div>
          <div class="fields two">
            <sl-select size="small" label=${t("Behind the text")} .value=${behind} @sl-change=${(e: Event) => setStyle(withBehind(style, valueOf(e) as Behind))}>
              <sl-option value="nothing">${t("Nothing")}</sl-option>
              <sl-option value="shadow">${t("A shadow")}</sl-option>
              <sl-option value="outline">${t("An outline")}</sl-option>
              <sl-option value="box">${t("A box")}</sl-option>
            </sl-select>
            ${behind === "outline"
              ? html`<label class="color">${t("Outline color")} <input type="color" .value=${(style.outline ?? "#000000").slice(0, 7)} @change=${(e: Event) =>
                  setStyle(withBehind(style, "outline", keepAlpha(valueOf(e), style.outline)))} /></label>`
              : behind === "box"
                ? html`<label class="color">${t("Box color")} <input type="color" .value=${style.background.slice(0, 7)} @change=${(e: Event) =>
                    setStyle(withBehind(style, "box", keepAlpha(valueOf(e), style.background)))} /></label>`
                : nothing}
          </div>`
      : nothing}
  </fieldset>`;
}

/** "Style all text…": this title's look for every title on its track. */
function styleAll(scene: SceneStep, track: Track, item: Item) {
  const titles = track.items.filter((other) => other.kind === "title").length;
  if (titles < 2 || !item.style) return nothing;
  const n = scene.timeline.video.indexOf(track) + 1;
  const label = t("Video track {n}", [n]);
  return html`<div class="buttons">
    <sl-button size="small" @click=${() => projectEditor.apply({ op: "style-text", track: track.id, style: item.style })}>${t("Style all text…")}</sl-button>
    <p class="help">${t("All {track.items.length} texts on {label.toLowerCase()} get this look.", [titles, label.toLowerCase()])}</p>
  </div>`;
}

const comesIn = (): [string, string][] => [
  ["none", t("Just appears")],
  ["fade", t("Fades in")],
  ["rise", t("Rises into place")],
  ["left", t("Slides in from the left")],
  ["right", t("Slides in from the right")],
  ["pop", t("Pops in")],
  ["typewriter", t("Types in, letter by letter")],
  ["words", t("Word by word")],
];
const goesOut = (): [string, string][] => [
  ["none", t("Just disappears")],
  ["fade", t("Fades out")],
  ["rise", t("Sinks away")],
  ["left", t("Slides out to the left")],
  ["right", t("Slides out to the right")],
  ["pop", t("Pops out")],
  ["typewriter", t("Erases letter by letter")],
  ["words", t("Erases word by word")],
];

/** How a title comes in and goes out; a side joined to a neighbour by a transition uses that instead. */
function animation(track: Track, item: Item) {
  const animate = item.animate ?? {};
  const side = (key: "in" | "out", label: string, kinds: [string, string][], joined: boolean, note: string) => {
    const current = animate[key];
    const set = (next: { kind: string; duration: number } | undefined) => {
      const changed = { ...animate, [key]: next };
      if (!next) delete changed[key];
      projectEditor.apply({ op: "update", item: item.id, changes: { animate: changed.in || changed.out ? changed : null } });
    };
    return html`<div class="fields two">
      <sl-select size="small" label=${label} .value=${current?.kind ?? "none"} @sl-change=${(e: Event) => {
        const kind = valueOf(e);
        set(kind === "none" ? undefined : { kind, duration: current?.duration ?? US / 2 });
      }}>
        ${kinds.map(([value, text]) => html`<sl-option value=${value}>${text}</sl-option>`)}
      </sl-select>
      ${current
        ? html`<sl-input type="number" size="small" step="0.1" min="0.1" label=${t("Length")} .value=${(current.duration / US).toFixed(1)} @sl-change=${(e: Event) =>
            set({ ...current, duration: Math.round(Math.max(0.1, Number(valueOf(e)) || 0.5) * US) })}></sl-input>`
        : nothing}
      ${joined ? html`<p class="help">${note}</p>` : nothing}
    </div>`;
  };
  return html`<fieldset class="animation">
    <legend>${t("Animation")}</legend>
    ${side("in", t("Comes in"), comesIn(), track.transitions.some((tr) => tr.to === item.id), t("The previous item's transition is used instead."))}
    ${side("out", t("Goes out"), goesOut(), track.transitions.some((tr) => tr.from === item.id), t("The transition into the next item is used instead."))}
  </fieldset>`;
}

export function textPanels(scene: SceneStep, track: Track, item: Item) {
  return html`${words(item)} ${styleAll(scene, track, item)} ${animation(track, item)}`;
}
