import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import "./confirm-dialog";
import type { LibraryConfirm } from "./confirm-dialog";
import { libraryApi, type CollectionPage, type LibraryOrg } from "./library-api";
import { cardStyles, itemCard, libraryLink } from "./library-cards";
import { libraryRouter } from "./library-router";

// A collection's page: its videos in their order; its owner and the admins rename it, describe it,
// move its videos up and down, or delete it (the videos stay in the Library).

/** The order after moving the video at `from` one place up (-1) or down (+1). */
export function moved(ids: readonly string[], from: number, by: -1 | 1): string[] {
  const to = from + by;
  if (from < 0 || to < 0 || to >= ids.length) return [...ids];
  const out = [...ids];
  [out[from], out[to]] = [out[to]!, out[from]!];
  return out;
}

@customElement("velmora-library-collection")
export class LibraryCollectionPage extends CallPart {
  static override styles = [
    accountStyles,
    cardStyles,
    css`
      form {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-small);
        max-width: 32rem;
      }
      .entry {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-2x-small);
      }
    `,
  ];

  @property({ attribute: false }) org!: LibraryOrg;
  @property() collectionId = "";
  @state() private collection: CollectionPage | null = null;
  @state() private editing = false;
  @state() private name = "";
  @state() private description = "";
  @query("velmora-library-confirm") private confirm!: LibraryConfirm;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      this.collection = await libraryApi.collection(this.org.id, this.collectionId);
    });
  }

  get #mayChange(): boolean {
    return this.collection?.owner.id === accountStore.me?.user.userId || this.org.role === "admin";
  }

  async #save(): Promise<void> {
    const collection = this.collection;
    if (!collection || !this.name.trim()) return;
    const saved = await this.run(async () => {
      this.collection = await libraryApi.changeCollection(this.org.id, collection.id, { name: this.name.trim(), description: this.description.trim() });
    });
    if (saved) this.editing = false;
  }

  async #delete(): Promise<void> {
    const collection = this.collection;
    if (!collection) return;
    const yes = await this.confirm.ask(t("Delete the collection “{collection?.name}”? Its videos stay in the Library.", [collection.name]), t("Delete collection"));
    if (!yes) return;
    const deleted = await this.run(async () => {
      await libraryApi.deleteCollection(this.org.id, collection.id);
    });
    if (deleted) libraryRouter.go({ page: "home", org: this.org.id }, { replace: true });
  }

  async #move(from: number, by: -1 | 1): Promise<void> {
    const collection = this.collection;
    if (!collection) return;
    const order = moved(
      collection.items.map((i) => i.id),
      from,
      by,
    );
    await this.run(async () => {
      this.collection = await libraryApi.orderCollection(this.org.id, collection.id, order);
    });
  }

  #editor() {
    const value = (e: Event) => (e.target as HTMLInputElement).value;
    return html`<form @submit=${(e: Event) => (e.preventDefault(), void this.#save())}>
      <sl-input label=${t("Name")} required maxlength="100" .value=${this.name} @sl-input=${(e: Event) => (this.name = value(e))}></sl-input>
      <sl-textarea label=${t("Description")} maxlength="5000" .value=${this.description} @sl-input=${(e: Event) => (this.description = value(e))}></sl-textarea>
      <div class="row">
        <sl-button type="submit" variant="primary" ?loading=${this.busy} ?disabled=${!this.name.trim()}>${t("Save")}</sl-button>
        <sl-button @click=${() => (this.editing = false)}>${t("Cancel")}</sl-button>
      </div>
    </form>`;
  }

  override render() {
    const collection = this.collection;
    if (!collection) return html`${this.outcome()}${this.busy ? html`<p class="note">${t("Loading…")}</p>` : nothing}`;
    const org = this.org.id;
    const mayChange = this.#mayChange;
    const last = collection.items.length - 1;
    return html`<section>
      <h1>${collection.name}</h1>
      <p class="note">${libraryLink({ page: "creator", org, id: collection.owner.id }, collection.owner.name)}</p>
      ${collection.description ? html`<p>${collection.description}</p>` : nothing}
      ${mayChange && !this.editing
        ? html`<div class="row">
            <sl-button size="small" @click=${() => Object.assign(this, { editing: true, name: collection.name, description: collection.description })}>${t("Rename")}</sl-button>
            <sl-button size="small" variant="danger" outline @click=${() => void this.#delete()}>${t("Delete collection")}</sl-button>
          </div>`
        : nothing}
      ${this.editing ? this.#editor() : nothing} ${this.outcome()}
      ${collection.items.length === 0
        ? html`<p>${t("Nothing in this collection yet. Add videos to it when you publish or edit them.")}</p>`
        : html`<div class="grid">
            ${collection.items.map(
              (item, at) =>
                html`<div class="entry">
                  ${itemCard(org, item)}
                  ${mayChange
                    ? html`<div class="row">
                        <sl-button size="small" ?disabled=${at === 0 || this.busy} @click=${() => void this.#move(at, -1)}>${t("Move “{item.title}” up", [item.title])}</sl-button>
                        <sl-button size="small" ?disabled=${at === last || this.busy} @click=${() => void this.#move(at, 1)}>${t("Move “{item.title}” down", [item.title])}</sl-button>
                      </div>`
                    : nothing}
                </div>`,
            )}
          </div>`}
      <velmora-library-confirm></velmora-library-confirm>
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-collection": LibraryCollectionPage;
  }
}
