// What a timeline item shows of its media: a row of thumbnails along a clip,
// a waveform along a sound, drawn from the preview store once it has them.
// A strip scrolled out of sight keeps its last drawing and draws again only
// when it comes into view: a scene of hundreds of items redraws just the few
// on screen as it zooms.
import { LitElement, css, html, type PropertyValues } from "lit";
import { customElement, property } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { loudestBetween, tileFor, tilesAlong, US } from "./preview-plan";
import { previewStore } from "./preview-store";

@customElement("velmora-preview-strip")
export class PreviewStrip extends Tracking(LitElement) {
  static override styles = css`
    :host {
      position: absolute;
      inset: 0;
      pointer-events: none;
    }
    canvas {
      width: 100%;
      height: 100%;
      display: block;
    }
  `;

  /** The media's library path. */
  @property() path = "";
  @property() kind: "thumbs" | "peaks" = "peaks";
  /** Where in the media the item starts, and where it ends (µs). */
  @property({ type: Number }) sourceIn = 0;
  @property({ type: Number }) sourceEnd = 0;
  @property({ type: Number }) width = 0;
  @property({ type: Number }) height = 38;

  #visible = false;
  #stale = true;
  #observer: IntersectionObserver | undefined;

  override connectedCallback(): void {
    super.connectedCallback();
    if (typeof IntersectionObserver === "undefined") {
      this.#visible = true;
      return;
    }
    this.#observer = new IntersectionObserver((entries) => {
      this.#visible = entries[entries.length - 1]!.isIntersecting;
      if (this.#visible && this.#stale) this.#draw();
    });
    this.#observer.observe(this);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#observer?.disconnect();
    this.#observer = undefined;
    this.#visible = false;
  }

  protected override updated(_changed: PropertyValues<this>): void {
    this.#stale = true;
    if (this.#visible) this.#draw();
  }

  #draw(): void {
    this.#stale = false;
    const canvas = this.renderRoot.querySelector("canvas");
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    const scale = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(this.width));
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(this.height * scale);
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, width, this.height);
    const seconds = (this.sourceEnd - this.sourceIn) / US;
    if (!(seconds > 0)) return;
    const pxPerSecond = width / seconds;
    if (this.kind === "thumbs") {
      const sprite = previewStore.thumbs.get(this.path);
      if (!sprite) return;
      const tileWidth = (sprite.tileWidth * this.height) / sprite.tileHeight;
      for (const tile of tilesAlong({ width, tileWidth, scale: pxPerSecond, sourceIn: this.sourceIn / US, sourceEnd: this.sourceEnd / US })) {
        const { column, row } = tileFor(sprite, tile.time * US);
        context.drawImage(sprite.image, column * sprite.tileWidth, row * sprite.tileHeight, sprite.tileWidth, sprite.tileHeight, tile.x, 0, tileWidth, this.height);
      }
      return;
    }
    const peaks = previewStore.peaks.get(this.path);
    if (!peaks) return;
    const styles = getComputedStyle(this);
    context.fillStyle = styles.getPropertyValue("--velmora-wave-colour").trim() || "rgb(0 0 0 / 0.35)";
    const middle = this.height / 2;
    for (let x = 0; x < width; x++) {
      const from = this.sourceIn + (x / pxPerSecond) * US;
      const level = loudestBetween(peaks, from, from + US / pxPerSecond);
      const half = Math.max(0.5, level * middle);
      context.fillRect(x, middle - half, 1, half * 2);
    }
  }

  override render() {
    // Read here so the strip redraws when its preview arrives or the theme changes.
    void previewStore.theme;
    void (this.kind === "thumbs" ? previewStore.thumbs.get(this.path) : previewStore.peaks.get(this.path));
    return html`<canvas></canvas>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-preview-strip": PreviewStrip;
  }
}
