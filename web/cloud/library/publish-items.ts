import "@shoelace-style/shoelace/dist/components/button/button.js";
import { html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { libraryApi, type LibraryItem } from "./library-api";
import { libraryRouter, type LibraryRoute } from "./library-router";

// "Your videos in Velmora Library" on Publish: what the user published in their organization's
// Library, each opening its page on the Library screen.

@customElement("velmora-publish-library-items")
export class PublishLibraryItems extends CallPart {
  @property() org = "";
  @state() private items: LibraryItem[] | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.items = (await libraryApi.mine(this.org)).items;
    });
  }

  #open(route: LibraryRoute): void {
    libraryRouter.openNext(route);
    screens.mainView = "library";
  }

  override render() {
    const items = this.items;
    return html`<h3>${t("Your videos in Velmora Library")}</h3>
      ${this.outcome()}
      ${items?.length === 0 ? html`<p class="note">${t("Nothing published yet.")}</p>` : nothing}
      ${(items ?? []).map(
        (item) =>
          html`<div class="row">
            <sl-button size="small" variant="text" @click=${() => this.#open({ page: "watch", org: this.org, id: item.id })}>${item.title}</sl-button>
            ${item.preparing && !item.failure ? html`<span class="note">${t("Preparing…")}</span>` : nothing}
          </div>`,
      )}
      <sl-button size="small" @click=${() => this.#open({ page: "mine", org: this.org })}>${t("Your videos")}</sl-button>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-publish-library-items": PublishLibraryItems;
  }
}
