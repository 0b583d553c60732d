import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { LitElement, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";

// The dark theme on the page's root element, remembered for the next start.

export function applyTheme(dark: boolean): void {
  const root = document.documentElement;
  root.classList.toggle("sl-theme-dark", dark);
  root.classList.toggle("sl-theme-light", !dark);
  root.style.colorScheme = dark ? "dark" : "light";
  try {
    localStorage.setItem("theme", dark ? "dark" : "light");
  } catch {
    // The page keeps its theme; the next start follows the system.
  }
}

@customElement("velmora-theme-switch")
export class ThemeSwitch extends LitElement {
  @state() private dark = document.documentElement.classList.contains("sl-theme-dark");

  override connectedCallback(): void {
    super.connectedCallback();
    applyTheme(this.dark);
  }

  override render() {
    return html`<sl-switch
      .checked=${this.dark}
      @sl-change=${(event: Event) => {
        this.dark = (event.target as HTMLInputElement).checked;
        applyTheme(this.dark);
      }}
      >${t("Dark theme")}</sl-switch
    >`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-theme-switch": ThemeSwitch;
  }
}
