import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import { t } from "../i18n/index";
import type { Region } from "./sources/region";

const MIN_DRAWN = 0.02;
const MIN_SIZE = 0.05;
const clamp = (value: number, low = 0, high = 1) => Math.min(high, Math.max(low, value));
const pct = (value: number) => `${Math.round(value * 100)}%`;

/** The region as the region selector says it to assistive technology. */
export function regionText(region: Region | null): string {
  if (!region) return t("No region selected.");
  return t("Region {pct(region.width)} wide and {pct(region.height)} high, {pct(region.x)} from the left and {pct(region.y)} from the top.", [
    pct(region.width),
    pct(region.height),
    pct(region.x),
    pct(region.y),
  ]);
}

/** What a key does to the region: moved, resized, made, cleared, or left alone (undefined). */
export function regionAfterKey(region: Region | null, key: string, mods: { shift?: boolean; alt?: boolean; ctrl?: boolean; meta?: boolean }): Region | null | undefined {
  if (key === "Escape") return null;
  const arrows: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  const arrow = arrows[key];
  if (!arrow || mods.ctrl || mods.meta) return undefined;
  if (!region) return { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };
  const step = mods.shift ? 0.1 : 0.02;
  const [dx, dy] = arrow;
  if (mods.alt) {
    return {
      ...region,
      width: clamp(region.width + dx * step, MIN_SIZE, 1 - region.x),
      height: clamp(region.height + dy * step, MIN_SIZE, 1 - region.y),
    };
  }
  return { ...region, x: clamp(region.x + dx * step, 0, 1 - region.width), y: clamp(region.y + dy * step, 0, 1 - region.height) };
}

/** A drag from one point to another (fractions), or null when it is too small to mean a region. */
export function regionFromDrag(ax: number, ay: number, bx: number, by: number): Region | null {
  const x0 = clamp(Math.min(ax, bx));
  const y0 = clamp(Math.min(ay, by));
  const width = clamp(Math.max(ax, bx)) - x0;
  const height = clamp(Math.max(ay, by)) - y0;
  return width < MIN_DRAWN || height < MIN_DRAWN ? null : { x: x0, y: y0, width, height };
}

/** Drawing a region on the picked picture, by pointer or keys. */
@customElement("velmora-region-selector")
export class RegionSelector extends LitElement {
  static override styles = css`
    :host {
      display: block;
      position: relative;
      outline: none;
    }
    :host(:focus-visible) {
      box-shadow: 0 0 0 3px var(--sl-color-primary-500);
    }
    .picture {
      display: block;
      width: 100%;
      height: 100%;
      object-fit: contain;
      pointer-events: none;
    }
    .frame {
      position: absolute;
      inset: 0;
      cursor: crosshair;
    }
    .region {
      position: absolute;
      border: 2px solid var(--sl-color-primary-500);
      box-shadow: 0 0 0 9999px rgb(0 0 0 / 45%);
    }
  `;

  @property({ attribute: false }) stream: MediaStream | null = null;
  @property() snapshot: string | null = null;
  @property({ attribute: false }) region: Region | null = null;
  @property({ attribute: false }) mediaSize: { width: number; height: number } | null = null;
  @property({ type: Boolean }) editable = true;

  #from: [number, number] | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    this.tabIndex = 0;
    this.setAttribute("role", "application");
    this.addEventListener("keydown", this.#onKey);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.removeEventListener("keydown", this.#onKey);
  }

  #set(region: Region | null): void {
    this.region = region;
    this.dispatchEvent(new CustomEvent("region-change", { detail: region }));
  }

  #onKey = (event: KeyboardEvent) => {
    if (!this.editable) return;
    const next = regionAfterKey(this.region, event.key, { shift: event.shiftKey, alt: event.altKey, ctrl: event.ctrlKey, meta: event.metaKey });
    if (next === undefined) return;
    event.preventDefault();
    this.#set(next);
  };

  #point(event: PointerEvent): [number, number] {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    return [clamp((event.clientX - box.left) / box.width), clamp((event.clientY - box.top) / box.height)];
  }

  #down = (event: PointerEvent) => {
    if (!this.editable) return;
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    this.#from = this.#point(event);
  };

  #move = (event: PointerEvent) => {
    if (!this.#from) return;
    const [x, y] = this.#point(event);
    this.region = regionFromDrag(this.#from[0], this.#from[1], x, y);
  };

  #up = (event: PointerEvent) => {
    if (!this.#from) return;
    const [x, y] = this.#point(event);
    const region = regionFromDrag(this.#from[0], this.#from[1], x, y);
    this.#from = null;
    this.#set(region);
  };

  protected override updated(): void {
    const video = this.renderRoot.querySelector("video");
    if (video && video.srcObject !== this.stream) {
      video.srcObject = this.stream;
      void video.play().catch(() => undefined);
    }
    this.setAttribute("aria-label", regionText(this.region));
  }

  override render() {
    const r = this.region;
    return html`
      ${this.stream ? html`<video class="picture" muted playsinline autoplay></video>` : this.snapshot ? html`<img class="picture" src=${this.snapshot} alt="" />` : nothing}
      <div class="frame" @pointerdown=${this.#down} @pointermove=${this.#move} @pointerup=${this.#up}>
        ${r
          ? html`<div class="region" style="left:${r.x * 100}%;top:${r.y * 100}%;width:${r.width * 100}%;height:${r.height * 100}%"></div>`
          : nothing}
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-region-selector": RegionSelector;
  }
}
