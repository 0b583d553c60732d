import "@shoelace-style/shoelace/dist/components/button/button.js";
import { css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import "./confirm-dialog";
import type { LibraryConfirm } from "./confirm-dialog";
import { libraryApi, type LibraryItem, type LibraryOrg, type MineList } from "./library-api";
import { rowListStyles } from "./library-cards";
import { libraryRouter } from "./library-router";
import "./publish-dialog";
import type { LibraryPublishDialog, PublishTarget } from "./publish-dialog";

// "Your videos": the user's synced recordings and share links, each published (with a way to its
// page and out of the Library) or ready to publish.

@customElement("velmora-library-mine")
export class LibraryMinePage extends CallPart {
  static override styles = [
    accountStyles,
    rowListStyles,
    css`
      .name {
        flex: 1 1 14rem;
        font-weight: var(--sl-font-weight-semibold);
        overflow-wrap: anywhere;
      }
      .failure {
        flex-basis: 100%;
        margin: 0;
      }
    `,
  ];

  @property({ attribute: false }) org!: LibraryOrg;
  @state() private list: MineList | null = null;
  @query("velmora-library-confirm") private confirm!: LibraryConfirm;
  @query("velmora-library-publish") private publisher!: LibraryPublishDialog;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#load();
  }

  async #load(message = ""): Promise<void> {
    await this.run(async () => {
      this.list = await libraryApi.mine(this.org.id);
      return message;
    });
  }

  async #publish(target: PublishTarget): Promise<void> {
    const item = await this.publisher.open(this.org, target);
    if (item) await this.#load(t("“{it.title}” is in your organization's Velmora Library.", [item.title]));
  }

  async #remove(item: LibraryItem): Promise<void> {
    const what = item.title;
    if (!(await this.confirm.ask(t("Remove “{what}” from the Library? It stays in Your videos.", [what]), t("Remove from Library")))) return;
    const removed = await this.run(async () => {
      await libraryApi.removeItem(this.org.id, item.id);
    });
    if (removed) await this.#load(t("“{what}” was removed from the Library.", [what]));
  }

  #state(published: string | null, target: PublishTarget) {
    if (published) {
      const item = this.list?.items.find((i) => i.id === published);
      const route = { page: "watch" as const, org: this.org.id, id: published };
      return html`<a href=${libraryRouter.href(route)} @click=${(e: MouseEvent) => libraryRouter.follow(e, route)}>
          ${item?.preparing && !item.failure ? t("Published · Preparing…") : t("Published")}
        </a>
        ${item ? html`<sl-button size="small" variant="danger" outline @click=${() => void this.#remove(item)}>${t("Remove from Library")}</sl-button>` : nothing}
        ${item?.failure ? html`<p class="error failure" role="alert">${item.failure}</p>` : nothing}`;
    }
    if (!this.org.canPublish) return nothing;
    return html`<sl-button size="small" variant="primary" @click=${() => void this.#publish(target)}>${t("Publish…")}</sl-button>`;
  }

  override render() {
    const list = this.list;
    return html`<section>
      <h2>${t("Your videos")}</h2>
      <p class="note">
        ${t("Your synced recordings and the links you've shared from Velmora. Only you can see this list, but everyone in {org.name} can watch what you publish.", [this.org.name])}
      </p>
      ${this.outcome()}
      ${list
        ? html`<h3>${t("Synced recordings")}</h3>
            ${list.synced.length === 0
              ? html`<p>${t("Nothing synced yet. When sync is on in Velmora (Settings › Sync), your recordings show up here, ready to publish.")}</p>`
              : html`<ul>
                  ${list.synced.map((file) => html`<li><span class="name">${file.name}</span>${this.#state(file.published, { kind: "synced", file })}</li>`)}
                </ul>`}
            <h3>${t("Shared from Velmora")}</h3>
            <p class="note">${t("Share links you make in Velmora show up here too. To publish an interactive project, share it from the app, then publish it here.")}</p>
            <ul>
              ${list.links.map(
                (link) =>
                  html`<li>
                    <span class="name">${link.title || t("Untitled")}</span>
                    ${link.kind === "project" ? html`<span class="note">${t("Interactive project")}</span>` : nothing}
                    ${this.#state(link.published, { kind: "link", link })}
                  </li>`,
              )}
            </ul>`
        : this.busy
          ? html`<p class="note">${t("Loading…")}</p>`
          : nothing}
      <velmora-library-confirm></velmora-library-confirm>
      <velmora-library-publish></velmora-library-publish>
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-mine": LibraryMinePage;
  }
}
