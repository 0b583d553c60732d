import "@shoelace-style/shoelace/dist/components/radio-button/radio-button.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import { LitElement, css, html, nothing, svg } from "lit";
import { customElement, property } from "lit/decorators.js";
import type { AppSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import { arrangeTake, cameraSizeLabel, isStackLayout, takeLayouts, type CameraSize, type TakeLayout } from "./take-layouts";

const sizes: CameraSize[] = ["small", "medium", "large"];

/** The corner a corner layout puts the camera in. */
const layoutCorners: Partial<Record<TakeLayout, AppSettings["cameraCorner"]>> = {
  "corner-tl": "top-left",
  "corner-tr": "top-right",
  "corner-bl": "bottom-left",
  "corner-br": "bottom-right",
};

/** The settings a chosen live layout writes: the layout, the camera size, and for a corner layout the camera's corner. */
export function layoutSettings(layout: TakeLayout, size: CameraSize): Pick<AppSettings, "takeLayout" | "takeCameraSize"> & Partial<Pick<AppSettings, "cameraCorner">> {
  const corner = layoutCorners[layout];
  return { takeLayout: layout, takeCameraSize: size, ...(corner ? { cameraCorner: corner } : {}) };
}
const groups = [...new Set(takeLayouts.map((layout) => layout.group))];

/** A small picture of where the screen and camera go in a layout. */
export function layoutSchematic(layout: TakeLayout, size: CameraSize) {
  const a = arrangeTake(layout, isStackLayout(layout) ? "medium" : size, { width: 1920, height: 1080 }, { width: 1280, height: 720 });
  const box = (r: { x: number; y: number; width: number; height: number }, cls: string) =>
    svg`<rect class=${cls} x=${r.x} y=${r.y} width=${r.width} height=${r.height}></rect>`;
  return html`<svg class="schematic" viewBox="0 0 ${a.width} ${a.height}" aria-hidden="true">
    ${box({ x: 0, y: 0, width: a.width, height: a.height }, "canvas")} ${box(a.screen, "screen")} ${box(a.camera, "camera")}
  </svg>`;
}

export const layoutSchematicStyles = css`
  svg.schematic .canvas {
    fill: #111;
  }
  svg.schematic .screen {
    fill: var(--sl-color-neutral-400);
  }
  svg.schematic .camera {
    fill: var(--sl-color-primary-500);
  }
`;

/** The ten layouts in their groups, each drawn, with the camera size where it applies. */
@customElement("velmora-layout-chooser")
export class LayoutChooser extends LitElement {
  static override styles = [
    layoutSchematicStyles,
    css`
      fieldset {
        border: 1px solid var(--sl-color-neutral-200);
        border-radius: var(--sl-border-radius-medium);
        padding: var(--sl-spacing-small);
        margin: 0;
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-small);
      }
      .group {
        display: flex;
        flex-wrap: wrap;
        align-items: center;
        gap: var(--sl-spacing-2x-small);
      }
      .group-name {
        font-size: var(--sl-font-size-small);
        color: var(--sl-color-neutral-600);
        width: 100%;
      }
      button {
        padding: 2px;
        border: 2px solid transparent;
        border-radius: var(--sl-border-radius-small);
        background: none;
        cursor: pointer;
        line-height: 0;
      }
      button[aria-pressed="true"] {
        border-color: var(--sl-color-primary-600);
      }
      button:disabled {
        cursor: default;
        opacity: 0.5;
      }
      svg.schematic {
        height: 2.25rem;
      }
    `,
  ];

  @property() layout: TakeLayout = "corner-br";
  @property({ attribute: "camera-size" }) cameraSize: CameraSize = "medium";
  @property() legend = "";
  @property({ type: Boolean }) disabled = false;
  @property({ attribute: false }) onpick: ((layout: TakeLayout, size: CameraSize) => void) | null = null;

  #pick(layout: TakeLayout, size: CameraSize): void {
    this.layout = layout;
    this.cameraSize = size;
    this.onpick?.(layout, size);
  }

  override render() {
    return html`<fieldset ?disabled=${this.disabled}>
      <legend>${this.legend || t("Layout")}</legend>
      ${groups.map(
        (group) => html`<div class="group" role="group" aria-label=${t(group)}>
          <span class="group-name">${t(group)}</span>
          ${takeLayouts
            .filter((info) => info.group === group)
            .map(
              (info) => html`<button
                type="button"
                class="layout"
                data-layout=${info.id}
                title=${t(info.description)}
                aria-label=${t(info.description)}
                aria-pressed=${this.layout === info.id ? "true" : "false"}
                ?disabled=${this.disabled}
                @click=${() => this.#pick(info.id, this.cameraSize)}
              >
                ${layoutSchematic(info.id, this.cameraSize)}
              </button>`,
            )}
        </div>`,
      )}
      ${isStackLayout(this.layout)
        ? nothing
        : html`<sl-radio-group
            size="small"
            label=${t("Camera size")}
            value=${this.cameraSize}
            @sl-change=${(event: Event) => this.#pick(this.layout, (event.target as HTMLInputElement).value as CameraSize)}
          >
            ${sizes.map((size) => html`<sl-radio-button value=${size} ?disabled=${this.disabled}>${cameraSizeLabel(size)}</sl-radio-button>`)}
          </sl-radio-group>`}
    </fieldset>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-layout-chooser": LayoutChooser;
  }
}
