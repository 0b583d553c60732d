// "New drawing": a name, a size (video shapes or custom) and a base, made in the
// folder the dialog was opened for.
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { nameProblem } from "../names";
import { createDrawing, sideInRange, type Background } from "./create-drawing";
import { MAX_SIDE } from "./edits";

type Shape = "wide" | "tall" | "square" | "other";
const SIZES: Record<Exclude<Shape, "other">, [number, number]> = { wide: [1920, 1080], tall: [1080, 1920], square: [1080, 1080] };

@customElement("velmora-new-drawing-dialog")
export class NewDrawingDialog extends LitElement {
  static override styles = css`
    .group {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small);
      margin: var(--sl-spacing-small) 0;
    }
    .group button {
      font: inherit;
      padding: 0.35rem 0.8rem;
      border: 1px solid var(--sl-color-neutral-300);
      border-radius: var(--sl-border-radius-medium);
      background: var(--sl-color-neutral-0);
      color: var(--sl-color-neutral-900);
      cursor: pointer;
    }
    .group button[aria-checked="true"] {
      border-color: var(--sl-color-primary-600);
      background: var(--sl-color-primary-100);
    }
    .sizes {
      display: flex;
      gap: var(--sl-spacing-small);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
    .heading {
      font-weight: var(--sl-font-weight-semibold);
      margin-top: var(--sl-spacing-small);
    }
  `;

  /** Called with the new drawing's path. */
  @property({ attribute: false }) oncreated: ((path: string) => void) | undefined;
  @state() isOpen = false;
  @state() name = "";
  @state() shape: Shape = "wide";
  @state() width = "1920";
  @state() height = "1080";
  @state() background: Background = "none";
  @state() problem = "";
  @state() busy = false;
  #folder = "";

  open(folder: string): void {
    this.#folder = folder;
    this.name = t("Drawing");
    this.shape = "wide";
    this.width = "1920";
    this.height = "1080";
    this.background = "none";
    this.problem = "";
    this.isOpen = true;
  }

  #size(): { width: number; height: number } | null {
    if (this.shape !== "other") {
      const [width, height] = SIZES[this.shape];
      return { width, height };
    }
    const width = Number(this.width);
    const height = Number(this.height);
    return sideInRange(width) && sideInRange(height) ? { width, height } : null;
  }

  async #create(): Promise<void> {
    const nameIssue = nameProblem(this.name);
    if (nameIssue) return void (this.problem = nameIssue);
    const size = this.#size();
    if (!size) return void (this.problem = t("Width and height must be between 1 and {MAX_SIDE} pixels.", [MAX_SIDE]));
    this.busy = true;
    try {
      const path = await createDrawing(this.#folder, this.name, size, this.background);
      this.isOpen = false;
      this.oncreated?.(path);
    } catch (error) {
      this.problem = error instanceof Error && error.message ? error.message : t("Couldn't create the drawing.");
    } finally {
      this.busy = false;
    }
  }

  /** A group of buttons chosen like radio buttons: arrow keys move the choice and the focus. */
  #radios<V extends string>(label: string, value: V, options: [V, string, string?][], set: (value: V) => void) {
    const onKey = (event: KeyboardEvent) => {
      const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
      if (!step) return;
      event.preventDefault();
      const at = options.findIndex(([v]) => v === value);
      const next = options[(at + step + options.length) % options.length]![0];
      set(next);
      void this.updateComplete.then(() => (this.renderRoot.querySelector(`[data-value="${next}"]`) as HTMLElement | null)?.focus());
    };
    return html`<div class="heading">${label}</div>
      <div class="group" role="radiogroup" aria-label=${label} @keydown=${onKey}>
        ${options.map(
          ([v, text, title]) =>
            html`<button
              type="button"
              role="radio"
              data-value=${v}
              title=${title ?? nothing}
              aria-checked=${String(v === value)}
              tabindex=${v === value ? 0 : -1}
              @click=${() => set(v)}
            >
              ${text}
            </button>`,
        )}
      </div>`;
  }

  override render() {
    if (!this.isOpen) return nothing;
    return html`<sl-dialog open label=${t("New drawing")} @sl-request-close=${(e: Event) => (e.target === e.currentTarget ? (this.isOpen = false) : undefined)}>
      <sl-input
        label=${t("Name")}
        .value=${this.name}
        @sl-input=${(e: Event) => {
          this.name = (e.target as HTMLInputElement).value;
          this.problem = "";
        }}
      ></sl-input>
      ${this.#radios(
        t("Size"),
        this.shape,
        [
          ["wide", t("Wide"), t("1920 × 1080, as a video")],
          ["tall", t("Tall"), t("1080 × 1920, as a phone video")],
          ["square", t("Square"), "1080 × 1080"],
          ["other", t("Other"), t("Enter a custom width and height")],
        ],
        (shape) => {
          this.shape = shape;
          this.problem = "";
        },
      )}
      ${this.shape === "other"
        ? html`<div class="sizes">
            <sl-input class="width" type="number" label=${t("Width")} .value=${this.width} @sl-input=${(e: Event) => ((this.width = (e.target as HTMLInputElement).value), (this.problem = ""))}></sl-input>
            <sl-input class="height" type="number" label=${t("Height")} .value=${this.height} @sl-input=${(e: Event) => ((this.height = (e.target as HTMLInputElement).value), (this.problem = ""))}></sl-input>
          </div>`
        : nothing}
      ${this.#radios(
        t("Base layer"),
        this.background,
        [
          ["none", t("See-through"), t("No background, so the drawing can go over a video")],
          ["#ffffff", t("White")],
          ["#000000", t("Black")],
        ],
        (background) => (this.background = background),
      )}
      ${this.problem ? html`<p class="error" role="alert">${this.problem}</p>` : nothing}
      <div slot="footer" class="group">
        <sl-button @click=${() => (this.isOpen = false)}>${t("Cancel")}</sl-button>
        <sl-button variant="primary" ?loading=${this.busy} @click=${() => void this.#create()}>${t("Create")}</sl-button>
      </div>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-new-drawing-dialog": NewDrawingDialog;
  }
}
