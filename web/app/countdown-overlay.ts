import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import { t } from "../i18n/index";
import { Tracking } from "../base/reactive";
import { recordingCountdown } from "../base/recording";

/**
 * The full-window countdown before a recording. Without properties it shows
 * and cancels this page's countdown; the prompter window feeds it the main
 * window's number and its own cancel.
 */
@customElement("velmora-countdown-overlay")
export class CountdownOverlay extends Tracking(LitElement) {
  static override styles = css`
    .overlay {
      position: fixed;
      inset: 0;
      z-index: 1000;
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      gap: var(--sl-spacing-medium);
      background: rgb(0 0 0 / 60%);
      color: #fff;
      cursor: pointer;
      text-align: center;
    }
    .number {
      font-size: min(40vh, 40vw);
      font-weight: bold;
      line-height: 1;
      font-variant-numeric: tabular-nums;
    }
    .hint {
      font-size: var(--sl-font-size-large);
    }
  `;

  /** Seconds left; when unset, this page's own countdown. */
  @property({ type: Number }) remaining?: number;
  @property({ attribute: false }) onCancel?: () => void;

  #shown(): number {
    return this.remaining ?? recordingCountdown.remaining;
  }

  #cancel(): void {
    if (this.onCancel) this.onCancel();
    else recordingCountdown.cancel();
  }

  #onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented || !(this.#shown() > 0)) return;
    event.preventDefault();
    this.#cancel();
  };

  override connectedCallback(): void {
    super.connectedCallback();
    window.addEventListener("keydown", this.#onKey);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    window.removeEventListener("keydown", this.#onKey);
  }

  override render() {
    const remaining = this.#shown();
    if (!(remaining > 0)) return nothing;
    return html`<div class="overlay" @click=${() => this.#cancel()}>
      <div class="number" role="timer" aria-live="assertive">${remaining}</div>
      <div class="hint">${t("Recording starts soon. Click or press Esc to cancel.")}</div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-countdown-overlay": CountdownOverlay;
  }
}
