import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import { LitElement, css, html, nothing, type TemplateResult } from "lit";
import { customElement, state } from "lit/decorators.js";
import { accountStore } from "../cloud/account-store";
import { appLanguage } from "../i18n/index";
import { Tracking } from "../base/reactive";

// An operator viewing the app as a user. The bar speaks each language in its
// own words rather than through the dictionaries; names are bound as text.
const wording: Record<string, { say: (name: string, email: string) => TemplateResult; stop: string }> = {
  en: {
    say: (name, email) =>
      html`Viewing the app as <b>${name}</b> (${email}). What you do here is done as this user. The view ends within the hour.`,
    stop: "Stop viewing",
  },
  es: {
    say: (name, email) =>
      html`Estás viendo la app como <b>${name}</b> (${email}). Lo que hagas aquí lo haces como esta persona. La vista termina antes de una hora.`,
    stop: "Dejar de ver",
  },
  fr: {
    say: (name, email) =>
      html`Vous voyez l’app en tant que <b>${name}</b> (${email}). Tout ce que vous faites ici est fait en son nom. Cet accès prend fin dans l’heure.`,
    stop: "Arrêter",
  },
  "pt-BR": {
    say: (name, email) =>
      html`Você está vendo o app como <b>${name}</b> (${email}). O que você fizer aqui será feito como essa pessoa. A visualização termina em até uma hora.`,
    stop: "Parar de ver",
  },
  de: {
    say: (name, email) =>
      html`Du siehst die App als <b>${name}</b> (${email}). Was du hier tust, geschieht in deren Namen. Die Ansicht endet innerhalb einer Stunde.`,
    stop: "Ansicht beenden",
  },
};

@customElement("velmora-impersonation-bar")
export class ImpersonationBar extends Tracking(LitElement) {
  static override styles = css`
    .bar {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
      padding: var(--sl-spacing-x-small) var(--sl-spacing-medium);
      background: var(--sl-color-warning-100);
      color: var(--sl-color-warning-900);
      border-bottom: 1px solid var(--sl-color-warning-300);
    }
    .text {
      flex: 1;
    }
  `;

  @state() private stopping = false;

  async #stop(): Promise<void> {
    this.stopping = true;
    try {
      await accountStore.stopImpersonating();
    } finally {
      this.stopping = false;
    }
  }

  override render() {
    const me = accountStore.me;
    if (!accountStore.impersonating || !me) return nothing;
    const words = wording[appLanguage] ?? wording["en"]!;
    return html`<div class="bar" role="status">
      <sl-icon name="eye"></sl-icon>
      <span class="text">${words.say(me.user.name, me.user.email)}</span>
      <sl-button size="small" ?loading=${this.stopping} @click=${() => this.#stop()}>${words.stop}</sl-button>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-impersonation-bar": ImpersonationBar;
  }
}
