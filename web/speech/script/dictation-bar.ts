// The bar shown while dictating into a script: it listens as soon as it is
// shown, hands every final text on once, in order, and says what it hears.
import "@shoelace-style/shoelace/dist/components/badge/badge.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import { Tracking, watch } from "../../base/reactive";
import { appLanguage, t } from "../../i18n/index";
import { pickItem } from "../../library/browser/item-picker";
import type { PickItem } from "../../library/browser/item-picker";
import type { TreeNode } from "../../library/tree/types";
import { SpeechListener, speechLanguageChoices } from "../listen/index";
import "../listen/microphone-picker";

/** The recognition languages as a flat tree for the picker: names in the interface's language, tags as detail and search word. */
export function languageTree(current: string, display: string): TreeNode<PickItem> {
  const items = speechLanguageChoices(current, display)
    .map(({ tag, name }) => ({ path: tag, name, meta: tag, keywords: tag }))
    .sort((a, b) => a.name.localeCompare(b.name, display));
  return { path: "", name: "", folders: [], items };
}

@customElement("velmora-dictation-bar")
export class DictationBar extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: var(--sl-spacing-small);
      padding: var(--sl-spacing-x-small) var(--sl-spacing-small);
      background: var(--sl-color-primary-50);
      border-bottom: 1px solid var(--sl-color-primary-200);
    }
    .said {
      flex: 1 1 16rem;
      min-width: 0;
      color: var(--sl-color-neutral-700);
    }
    .said.error {
      color: var(--sl-color-danger-700);
    }
    .end {
      display: flex;
      align-items: flex-end;
      gap: var(--sl-spacing-x-small);
    }
    .field {
      display: flex;
      flex-direction: column;
      gap: 2px;
      font-size: var(--sl-font-size-small);
      color: var(--sl-color-neutral-700);
    }
    velmora-speech-microphone-picker {
      min-width: 12rem;
    }
    .language::part(label) {
      max-width: 12rem;
      overflow: hidden;
      text-overflow: ellipsis;
    }
  `;

  @property({ attribute: false }) oninsert: ((text: string, language: string) => void) | undefined;
  @property({ attribute: false }) onstop: (() => void) | undefined;

  /** Made per bar so the prompter's own listener is left alone; exposed for the screen's tests. */
  readonly listener: SpeechListener;
  #passed = 0;
  #removed = false;
  #stopFinals: (() => void) | undefined;

  constructor(listener?: SpeechListener) {
    super();
    this.listener = listener ?? new SpeechListener();
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.#removed = false;
    const listener = this.listener;
    listener.clear();
    this.#passed = 0;
    this.#stopFinals = watch(
      () => listener.finals.length,
      () => this.#passFinals(),
    );
    void (async () => {
      if (listener.availability === null) await listener.checkAvailability().catch(() => null);
      if (!this.#removed) await listener.listen();
    })();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#removed = true;
    this.#stopFinals?.();
    const listener = this.listener;
    void listener.stop().finally(() => listener.dispose());
  }

  #passFinals(): void {
    const finals = this.listener.finals;
    // A cleared list starts the count again.
    if (finals.length < this.#passed) this.#passed = 0;
    while (this.#passed < finals.length) {
      const text = finals[this.#passed++]!;
      this.oninsert?.(text, this.listener.language);
    }
  }

  #said(): { text: string; error?: boolean } {
    const listener = this.listener;
    if (listener.partial) return { text: listener.partial };
    if (listener.lastError) return { text: listener.lastError, error: true };
    const availability = listener.availability;
    if (availability && !availability.available) return { text: t("Dictation needs speech recognition. {reason}", [availability.reason ?? ""]).trim(), error: true };
    if (listener.status) return { text: listener.status };
    const hint = t("Speak, and your words go in where the cursor is.");
    return { text: listener.language.toLowerCase().startsWith("en") ? `${hint} ${t("Say “comma”, “period” or “new paragraph” to punctuate.")}` : hint };
  }

  async #chooseLanguage(): Promise<void> {
    const listener = this.listener;
    const chosen = await pickItem({
      title: t("Language"),
      tree: languageTree(listener.language, appLanguage),
      current: listener.language,
      placeholder: t("Search languages by name or code"),
    });
    if (!chosen) return;
    const wasActive = listener.isActive;
    if (wasActive) await listener.stop();
    await listener.useLanguage(chosen);
    if (wasActive && !this.#removed) await listener.listen();
  }

  override render() {
    const listener = this.listener;
    const state = listener.state;
    const said = this.#said();
    const name = speechLanguageChoices(listener.language, appLanguage).find((choice) => choice.tag === listener.language)?.name ?? listener.language;
    return html`${state === "listening"
        ? html`<sl-badge variant="danger" pill pulse>${t("Listening")}</sl-badge>`
        : state === "starting"
          ? html`<sl-badge variant="neutral" pill>${t("Starting…")}</sl-badge>`
          : nothing}
      <span class="said ${said.error ? "error" : ""}" role="status">${said.text}</span>
      <div class="end">
        <label class="field">
          <span>${t("Language")}</span>
          <sl-button class="language" size="small" caret aria-label=${`${t("Language")}: ${name}`} @click=${() => void this.#chooseLanguage()}>${name}</sl-button>
        </label>
        <velmora-speech-microphone-picker size="small" .listener=${listener}></velmora-speech-microphone-picker>
        <sl-button size="small" variant="primary" @click=${() => this.onstop?.()}>${t("Stop dictating")}</sl-button>
      </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-dictation-bar": DictationBar;
  }
}
