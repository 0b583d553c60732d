// A small menu that opens at a point: the add menu, a step's menu and the
// project menu. Entries may hold a heading, be disabled, or run an action.
import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";

export interface MenuEntry {
  label: string;
  run?: () => void;
  disabled?: boolean;
  heading?: boolean;
}

export interface MenuAt {
  title: string;
  x: number;
  y: number;
  entries: MenuEntry[];
}

@customElement("velmora-popup-menu")
export class PopupMenu extends LitElement {
  static override styles = css`
    .veil {
      position: fixed;
      inset: 0;
      z-index: 900;
    }
    .menu {
      position: fixed;
      z-index: 901;
      min-width: 14rem;
      max-height: 70vh;
      overflow: auto;
      background: white;
      border: 1px solid var(--sl-color-neutral-300);
      border-radius: var(--sl-border-radius-medium);
      box-shadow: var(--sl-shadow-large);
      padding: 0.25rem 0;
      font-size: var(--sl-font-size-small);
    }
    .menu button {
      all: unset;
      display: block;
      box-sizing: border-box;
      width: 100%;
      padding: 0.35rem 0.9rem;
      cursor: pointer;
    }
    .menu button:hover,
    .menu button:focus-visible {
      background: var(--sl-color-primary-100);
    }
    .menu button[disabled] {
      color: var(--sl-color-neutral-400);
      cursor: default;
    }
    .heading {
      padding: 0.4rem 0.9rem 0.1rem;
      color: var(--sl-color-neutral-500);
      font-weight: var(--sl-font-weight-semibold);
    }
  `;

  @property({ attribute: false }) menu: MenuAt | null = null;

  #close(): void {
    this.dispatchEvent(new CustomEvent("menu-close"));
  }

  override updated(): void {
    const first = this.renderRoot.querySelector<HTMLButtonElement>(".menu button:not([disabled])");
    first?.focus();
  }

  override render() {
    const menu = this.menu;
    if (!menu) return nothing;
    const x = Math.min(menu.x, window.innerWidth - 240);
    const y = Math.min(menu.y, window.innerHeight - 40 - menu.entries.length * 30);
    return html`<div class="veil" @click=${() => this.#close()}></div>
      <div class="menu" role="menu" aria-label=${menu.title} style="left:${Math.max(0, x)}px;top:${Math.max(0, y)}px" @keydown=${(e: KeyboardEvent) => e.key === "Escape" && this.#close()}>
        ${menu.entries.map((entry) =>
          entry.heading
            ? html`<div class="heading">${entry.label}</div>`
            : html`<button
                role="menuitem"
                ?disabled=${entry.disabled}
                @click=${() => {
                  if (entry.disabled) return;
                  this.#close();
                  entry.run?.();
                }}
              >
                ${entry.label}
              </button>`,
        )}
      </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-popup-menu": PopupMenu;
  }
}
