import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, html } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";

// A question before something that can't be undone: resolves true when the person goes ahead.

@customElement("velmora-library-confirm")
export class LibraryConfirm extends LitElement {
  @query("sl-dialog") private dialog!: SlDialog;
  @state() private question = "";
  @state() private action = "";
  #answer: ((yes: boolean) => void) | null = null;

  async ask(question: string, action: string): Promise<boolean> {
    this.#answer?.(false);
    this.question = question;
    this.action = action;
    await this.updateComplete;
    const answer = new Promise<boolean>((resolve) => (this.#answer = resolve));
    await this.dialog.show();
    return answer;
  }

  #close(yes: boolean): void {
    this.#answer?.(yes);
    this.#answer = null;
    void this.dialog.hide();
  }

  override render() {
    return html`<sl-dialog label=${this.action} @sl-after-hide=${(e: Event) => e.target === this.dialog && this.#close(false)}>
      <p>${this.question}</p>
      <sl-button slot="footer" @click=${() => this.#close(false)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="danger" @click=${() => this.#close(true)}>${this.action}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-confirm": LibraryConfirm;
  }
}
