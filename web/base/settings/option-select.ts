import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlSelect from "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query } from "lit/decorators.js";
import { live } from "lit/directives/live.js";
import { styleMap } from "lit/directives/style-map.js";

export type OptionValue = string | number | boolean | null;

export interface SelectOption<V extends OptionValue = OptionValue> {
  value: V;
  label: string;
  disabled?: boolean;
  /** The font family the option's label is drawn in. */
  font?: string;
}

/** Where `value` stands among `options`: same value and same type, or -1. */
export function chosenIndex(options: readonly SelectOption[], value: unknown): number {
  return options.findIndex((option) => option.value === value);
}

/**
 * A labelled select over values of any simple type. The select shows the option
 * whose value is identical to `value`; picking another calls `onChange` with that
 * option's own value, and afterwards the select shows `value` again, so a choice
 * the handler did not store snaps back.
 */
@customElement("velmora-option-select")
export class OptionSelect extends LitElement {
  static override styles = css`
    :host {
      display: block;
    }
    :host([inline]) sl-select::part(form-control) {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
    }
    :host([inline]) sl-select::part(form-control-label) {
      margin: 0;
    }
  `;

  @property() label = "";
  @property() help?: string;
  @property({ attribute: false }) value: unknown;
  @property({ attribute: false }) options: readonly SelectOption[] = [];
  @property({ attribute: false }) onChange: (value: any) => void = () => {};
  @property() size: "small" | "medium" | "large" = "medium";
  @property({ type: Boolean }) disabled = false;
  @property({ type: Boolean, reflect: true }) inline = false;
  @property({ type: Boolean, attribute: "hide-label" }) hideLabel = false;
  @property() placeholder?: string;
  @property({ attribute: "select-title" }) selectTitle?: string;
  @property() width?: string;

  @query("sl-select") private select?: SlSelect;

  #changed(): void {
    const raw = this.select?.value;
    const index = Number(Array.isArray(raw) ? raw[0] : raw);
    const option = Number.isInteger(index) ? this.options[index] : undefined;
    if (option && option.value !== this.value) this.onChange(option.value);
    // Show the current value again: the owner re-renders with the new one if it stored it.
    this.requestUpdate();
    void this.updateComplete.then(() => {
      if (this.select) this.select.value = this.#current();
    });
  }

  #current(): string {
    const index = chosenIndex(this.options, this.value);
    return index < 0 ? "" : String(index);
  }

  override render() {
    return html`<sl-select
      label=${this.hideLabel ? nothing : this.label}
      aria-label=${this.hideLabel ? this.label : nothing}
      help-text=${this.help ?? nothing}
      placeholder=${this.placeholder ?? nothing}
      title=${this.selectTitle ?? nothing}
      size=${this.size}
      ?disabled=${this.disabled}
      hoist
      style=${styleMap(this.width ? { width: this.width } : {})}
      .value=${live(this.#current())}
      @sl-change=${(event: Event) => {
        event.stopPropagation();
        this.#changed();
      }}
    >
      ${this.options.map(
        (option, index) =>
          html`<sl-option value=${String(index)} ?disabled=${option.disabled === true} style=${styleMap(option.font ? { fontFamily: option.font } : {})}
            >${option.label}</sl-option
          >`,
      )}
    </sl-select>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-option-select": OptionSelect;
  }
}
