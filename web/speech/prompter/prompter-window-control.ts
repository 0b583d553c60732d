import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { canHideWindows } from "../../base/platform";
import { Tracking, watch } from "../../base/reactive";
import { appSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import { failureText } from "../listen/types";
import { closePrompterWindow, keepPrompterOnTop, openPrompterWindow, protectPrompterWindow } from "./prompter-window";

// In the main window, in the prompter's place while it runs in its own window:
// opens that window, keeps its flags in step with the settings, and closes it
// when it goes.

@customElement("velmora-prompter-window-control")
export class PrompterWindowControl extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      align-items: flex-start;
      gap: var(--sl-spacing-small);
      padding: var(--sl-spacing-medium);
    }
  `;

  @state() private open = false;
  @state() private error: string | null = null;
  #stops: (() => void)[] = [];
  #mounted = false;

  get #hidden(): boolean {
    return canHideWindows() && appSettings.prompterHidden;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.#mounted = true;
    void this.#open();
    this.#stops.push(
      watch(
        () => appSettings.prompterOnTop,
        (onTop) => {
          if (this.open) keepPrompterOnTop(onTop).catch((error: unknown) => (this.error = failureText(error)));
        },
      ),
      watch(
        () => this.#hidden,
        (hidden) => {
          if (this.open && canHideWindows()) protectPrompterWindow(hidden).catch(() => {});
        },
      ),
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#mounted = false;
    this.#stops.forEach((stop) => stop());
    this.#stops = [];
    void closePrompterWindow();
  }

  async #open(): Promise<void> {
    this.error = null;
    try {
      await openPrompterWindow(appSettings.prompterOnTop, appSettings.prompterDisplay, this.#hidden, () => (this.open = false));
      if (this.#mounted) this.open = true;
      else void closePrompterWindow();
    } catch (error) {
      this.error = failureText(error);
    }
  }

  override render() {
    const settings = t(" You can change this in Settings.");
    return html`${this.error ? html`<sl-alert variant="danger" open>${this.error}</sl-alert>` : nothing}
      <p class="state">${this.open ? t("The prompter is open in its own window.") : t("The prompter window is closed.")}${settings}</p>
      <sl-button variant="primary" class="open" @click=${() => void this.#open()}>
        ${this.open ? t("Show prompter window") : t("Open prompter window")}
      </sl-button>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-prompter-window-control": PrompterWindowControl;
  }
}
