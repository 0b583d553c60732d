import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/range/range.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import { encodePicture, loadPicture, moved, squareOf, zoomed, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP, type Placement } from "./picture";
import { accountStyles } from "./styles";

// The profile picture: choose a file, place it in the circle, save the small square.

const FRAME = 200;

@customElement("velmora-account-picture")
export class AccountPicture extends Tracking(LitElement) {
  static override styles = [
    accountStyles,
    css`
      .frame {
        position: relative;
        width: ${FRAME}px;
        height: ${FRAME}px;
        overflow: hidden;
        border-radius: 50%;
        background: var(--sl-color-neutral-200);
        cursor: grab;
        touch-action: none;
        outline-offset: 2px;
      }
      .frame canvas {
        width: 100%;
        height: 100%;
      }
      .current {
        width: 64px;
        height: 64px;
        border-radius: 50%;
        object-fit: cover;
      }
      sl-range {
        width: ${FRAME}px;
      }
    `,
  ];

  @state() private image: ImageBitmap | null = null;
  @state() private placement: Placement = { centerX: 0, centerY: 0, zoom: 1 };
  @state() private busy = false;
  @state() private message = "";
  @state() private error = "";
  #drag: { x: number; y: number } | null = null;

  async #choose(event: Event): Promise<void> {
    const input = event.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    this.message = "";
    this.error = "";
    try {
      const image = await loadPicture(file);
      this.image = image;
      this.placement = { centerX: image.width / 2, centerY: image.height / 2, zoom: 1 };
    } catch (error) {
      this.error = errorText(error);
    }
  }

  /** Image pixels per pixel of the frame, at the current zoom. */
  #scale(): number {
    const image = this.image!;
    return squareOf(image.width, image.height, this.placement).side / FRAME;
  }

  #nudge(dx: number, dy: number): void {
    if (!this.image) return;
    this.placement = moved(this.image.width, this.image.height, this.placement, dx, dy);
  }

  #key(event: KeyboardEvent): void {
    const step = 10 * this.#scale();
    const moves: Record<string, [number, number]> = { ArrowLeft: [step, 0], ArrowRight: [-step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    this.#nudge(...move);
  }

  #pointerDown(event: PointerEvent): void {
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    this.#drag = { x: event.clientX, y: event.clientY };
  }

  #pointerMove(event: PointerEvent): void {
    if (!this.#drag) return;
    const scale = this.#scale();
    // Dragging the picture right shows more of its left side.
    this.#nudge(-(event.clientX - this.#drag.x) * scale, -(event.clientY - this.#drag.y) * scale);
    this.#drag = { x: event.clientX, y: event.clientY };
  }

  override updated(): void {
    const canvas = this.renderRoot.querySelector<HTMLCanvasElement>(".frame canvas");
    const image = this.image;
    if (!canvas || !image) return;
    const context = canvas.getContext("2d");
    if (!context) return;
    const square = squareOf(image.width, image.height, this.placement);
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, square.x, square.y, square.side, square.side, 0, 0, canvas.width, canvas.height);
  }

  async #save(): Promise<void> {
    const image = this.image;
    if (!image) return;
    await this.#run(async () => {
      await accountStore.setPicture(encodePicture(image, squareOf(image.width, image.height, this.placement)));
      this.image = null;
      return t("Your profile picture is saved.");
    });
  }

  async #run(work: () => Promise<string>): Promise<void> {
    this.busy = true;
    this.message = "";
    this.error = "";
    try {
      this.message = await work();
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  override render() {
    const current = accountStore.picture;
    return html`<section>
      <h3>${t("Picture")}</h3>
      ${this.image
        ? html`<div
              class="frame"
              tabindex="0"
              role="img"
              aria-label=${t("Your picture in the circle. Drag it or use the arrow keys to place it.")}
              @keydown=${this.#key}
              @pointerdown=${this.#pointerDown}
              @pointermove=${this.#pointerMove}
              @pointerup=${() => (this.#drag = null)}
              @pointercancel=${() => (this.#drag = null)}
            >
              <canvas width=${FRAME * 2} height=${FRAME * 2}></canvas>
            </div>
            <sl-range
              label=${t("Zoom")}
              min=${ZOOM_MIN}
              max=${ZOOM_MAX}
              step=${ZOOM_STEP}
              .value=${this.placement.zoom}
              @sl-input=${(e: Event) => (this.placement = zoomed(this.placement, Number((e.target as HTMLInputElement).value)))}
            ></sl-range>
            <div class="row">
              <sl-button variant="primary" ?loading=${this.busy} @click=${this.#save}>${t("Save")}</sl-button>
              <sl-button @click=${() => (this.image = null)}>${t("Cancel")}</sl-button>
            </div>`
        : html`<div class="row">
            ${current ? html`<img class="current" src=${current} alt=${t("Your picture")} />` : nothing}
            <sl-button @click=${() => this.renderRoot.querySelector<HTMLInputElement>("input[type=file]")?.click()}>${t("Choose a picture")}</sl-button>
            ${current
              ? html`<sl-button ?disabled=${this.busy} @click=${() => void this.#run(async () => (await accountStore.setPicture(null), ""))}
                  >${t("Remove")}</sl-button
                >`
              : nothing}
          </div>`}
      <input type="file" accept="image/*" hidden @change=${this.#choose} />
      ${this.message ? html`<p class="success" role="status">${this.message}</p>` : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
    </section>`;
  }
}
