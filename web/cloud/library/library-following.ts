import "@shoelace-style/shoelace/dist/components/button/button.js";
import { html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import { libraryApi, type LibraryCreator, type LibraryOrg } from "./library-api";
import { libraryLink, rowListStyles } from "./library-cards";
import { followersText, videosText } from "./library-format";

// The creators the user follows, each with a way to their page and to stop following them.

@customElement("velmora-library-following")
export class LibraryFollowingPage extends CallPart {
  static override styles = [accountStyles, rowListStyles];

  @property({ attribute: false }) org!: LibraryOrg;
  @state() private creators: LibraryCreator[] | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.creators = (await libraryApi.following(this.org.id)).creators;
    });
  }

  async #unfollow(creator: LibraryCreator): Promise<void> {
    const gone = await this.run(async () => {
      await libraryApi.follow(this.org.id, creator.id, false);
    });
    if (gone) this.creators = (this.creators ?? []).filter((c) => c.id !== creator.id);
  }

  override render() {
    const creators = this.creators;
    return html`<section>
      <h2>${t("Following")}</h2>
      ${this.outcome()}
      ${creators === null
        ? this.busy
          ? html`<p class="note">${t("Loading…")}</p>`
          : nothing
        : creators.length === 0
          ? html`<p>${t("You're not following anyone yet. Follow a creator from their page to see their new videos first on the home page.")}</p>`
          : html`<ul>
              ${creators.map(
                (c) =>
                  html`<li>
                    <strong>${libraryLink({ page: "creator", org: this.org.id, id: c.id }, c.name)}</strong>
                    <span class="note">${followersText(c.followers)} · ${videosText(c.videos)}</span>
                    <sl-button size="small" ?disabled=${this.busy} @click=${() => void this.#unfollow(c)}>${t("Unfollow {c.name}", [c.name])}</sl-button>
                  </li>`,
              )}
            </ul>`}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-following": LibraryFollowingPage;
  }
}
