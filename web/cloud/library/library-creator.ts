import "@shoelace-style/shoelace/dist/components/button/button.js";
import { html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import { errorText } from "../errors";
import { libraryApi, type CreatorPage, type LibraryOrg } from "./library-api";
import { cardStyles, itemCards, libraryLink } from "./library-cards";
import { followersText, videosText } from "./library-format";

// A creator's page: follow them, their collections, and what they published, newest first.

@customElement("velmora-library-creator")
export class LibraryCreatorPage extends CallPart {
  static override styles = [accountStyles, cardStyles];

  @property({ attribute: false }) org!: LibraryOrg;
  @property() creatorId = "";
  @state() private page: CreatorPage | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.page = await libraryApi.creator(this.org.id, this.creatorId);
    });
  }

  /** Follow changes the page at once; a failure shows its text and the page keeps the change. */
  async #follow(): Promise<void> {
    const page = this.page;
    if (!page) return;
    const creator = page.creator;
    const on = !creator.following;
    this.page = { ...page, creator: { ...creator, following: on, followers: creator.followers + (on ? 1 : -1) } };
    try {
      const now = await libraryApi.follow(this.org.id, creator.id, on);
      if (this.page) this.page = { ...this.page, creator: now };
    } catch (error) {
      this.error = errorText(error);
    }
  }

  /** Everything they published: the pages after the first, one after another. */
  async #everything(): Promise<void> {
    await this.run(async () => {
      while (this.page?.cursor) {
        const next = await libraryApi.creator(this.org.id, this.creatorId, this.page.cursor);
        this.page = { ...this.page, items: [...this.page.items, ...next.items], cursor: next.cursor };
      }
    });
  }

  override render() {
    const page = this.page;
    if (!page) return html`${this.outcome()}${this.busy ? html`<p class="note">${t("Loading…")}</p>` : nothing}`;
    const { creator, collections, items } = page;
    const name = creator.name;
    return html`<section>
      <h1>${name}</h1>
      <div class="row">
        <span class="note">${followersText(creator.followers)} · ${videosText(creator.videos)}</span>
        ${creator.id !== accountStore.me?.user.userId
          ? html`<sl-button size="small" variant=${creator.following ? "default" : "primary"} @click=${() => void this.#follow()}>
              ${creator.following ? t("Following") : t("Follow")}
            </sl-button>`
          : nothing}
      </div>
      ${this.outcome()}
      ${collections.length
        ? html`<h2>${t("Collections")}</h2>
            <ul>
              ${collections.map((c) => html`<li>${libraryLink({ page: "collection", org: this.org.id, id: c.id }, c.name)} <span class="note">${videosText(c.count)}</span></li>`)}
            </ul>`
        : nothing}
      <h2>${t("From {creator.name}", [name])}</h2>
      ${items.length === 0 ? html`<p>${t("Nothing published yet.")}</p>` : itemCards(this.org.id, items)}
      ${page.cursor
        ? html`<div class="row">
            <sl-button ?loading=${this.busy} @click=${() => void this.#everything()}>${t("Everything from {creator.name}", [name])}</sl-button>
          </div>`
        : nothing}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-creator": LibraryCreatorPage;
  }
}
