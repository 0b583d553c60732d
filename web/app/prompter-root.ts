import { LitElement, css, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { invoke } from "../../framework/page/index";
import "../speech/prompter-panel";
import { bridgeEmit, bridgeListen, currentWindowLabel } from "../base/bridge";
import "./countdown-overlay";
import { deepQueryAll } from "../base/deep";
import { recordingActivity } from "../base/recording";
import "../recording/relay/host";

/** Applies the stored theme again, as the entry page did. */
function applyStoredTheme(): void {
  try {
    const dark = localStorage.getItem("theme") === "dark";
    const root = document.documentElement;
    root.classList.add(dark ? "sl-theme-dark" : "sl-theme-light");
    root.style.colorScheme = dark ? "dark" : "light";
  } catch {
    // Storage unreadable: keep what the entry page chose.
  }
}

/** The prompter window's root: the prompter alone, with the main window's countdown. */
@customElement("velmora-prompter-root")
export class PrompterRoot extends LitElement {
  static override styles = css`
    :host {
      display: block;
      height: 100%;
    }
    /* The panel lays itself out as a column (its text takes what the controls leave); a block
       here would leave the text only its minimum share of the window. */
    velmora-prompter-panel {
      height: 100%;
    }
  `;

  /** The main window's countdown, as it last told us. */
  @state() private countdown = 0;
  #stops: (() => void)[] = [];

  #onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    if (document.fullscreenElement || deepQueryAll("sl-dialog[open]").length > 0) return;
    void leaveFullscreen();
  };

  override connectedCallback(): void {
    super.connectedCallback();
    this.#stops.push(
      bridgeListen<boolean>("recording-status", (active) => recordingActivity.set("remote", active === true)),
      bridgeListen<number>("countdown", (remaining) => {
        this.countdown = typeof remaining === "number" ? remaining : 0;
      }),
    );
    void bridgeEmit("prompter-ready", null);
    applyStoredTheme();
    window.addEventListener("keydown", this.#onKey);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stops.forEach((stop) => stop());
    this.#stops = [];
    window.removeEventListener("keydown", this.#onKey);
  }

  override render() {
    return html`<velmora-prompter-panel standalone></velmora-prompter-panel>
      <velmora-countdown-overlay
        .remaining=${this.countdown}
        .onCancel=${() => void bridgeEmit("countdown-cancel", null)}
      ></velmora-countdown-overlay>`;
  }
}

/** Leaves full screen when the window is full screen; failures are ignored. */
async function leaveFullscreen(): Promise<void> {
  const label = currentWindowLabel();
  try {
    if (await invoke<boolean>("plugin:window|is_fullscreen", { label })) {
      await invoke("plugin:window|set_fullscreen", { label, value: false });
    }
  } catch {
    // not full screen, or not allowed
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-prompter-root": PrompterRoot;
  }
}
