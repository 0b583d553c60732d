import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { errorText } from "../errors";
import { libraryApi, type LibraryItem, type LibraryOrg, type MineList } from "./library-api";
import { libraryRouter, type LibraryRoute } from "./library-router";
import "./publish-dialog";
import type { LibraryPublishDialog, PublishTarget } from "./publish-dialog";

// The share panel's "Velmora Library" way for one library file: its state in the chosen
// organization's Library (by its synced copy, or by the share link made from it) and the way to
// publish it, change it or see it there.

/** What a file is in one Library: published (with its item), ready to publish, or neither. */
export type FileInLibrary = { state: "published"; item: LibraryItem | undefined; target: PublishTarget } | { state: "ready"; target: PublishTarget } | { state: "none" };

export function fileInLibrary(list: MineList, path: string, linkToken: string | null): FileInLibrary {
  const file = list.synced.find((s) => s.path === path);
  const link = linkToken ? list.links.find((l) => l.token === linkToken) : undefined;
  const target: PublishTarget | null = file ? { kind: "synced", file } : link ? { kind: "link", link } : null;
  if (!target) return { state: "none" };
  const published = [file?.published, link?.published].find((id) => id);
  if (published) return { state: "published", item: list.items.find((i) => i.id === published), target };
  return { state: "ready", target };
}

@customElement("velmora-share-library-way")
export class ShareLibraryWay extends CallPart {
  @property() path = "";
  @property() linkToken: string | null = null;
  @state() private orgs: LibraryOrg[] | null = null;
  @state() private chosen = "";
  @state() private list: MineList | null = null;
  @state() private libError = "";
  @query("velmora-library-publish") private publisher!: LibraryPublishDialog;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#load();
  }

  async #load(): Promise<void> {
    this.libError = "";
    try {
      this.orgs ??= await libraryApi.orgs();
      const publishable = this.orgs.filter((o) => o.canPublish);
      if (!publishable.some((o) => o.id === this.chosen)) this.chosen = publishable[0]?.id ?? "";
      this.list = this.chosen ? await libraryApi.mine(this.chosen) : null;
    } catch (error) {
      this.libError = errorText(error);
    }
  }

  #open(route: LibraryRoute): void {
    libraryRouter.openNext(route);
    screens.mainView = "library";
  }

  async #publish(target: PublishTarget): Promise<void> {
    const org = this.orgs?.find((o) => o.id === this.chosen);
    if (!org) return;
    const item = await this.publisher.open(org, target);
    if (!item) return;
    this.message = t("“{it.title}” is in your organization's Velmora Library.", [item.title]);
    await this.#load();
  }

  #ways() {
    if (this.libError)
      return html`<p class="error" role="alert">${t("Couldn't reach the Velmora Library: {libError}", [this.libError])}</p>
        <sl-button size="small" @click=${() => void this.#load()}>${t("Try again")}</sl-button>`;
    const orgs = this.orgs;
    if (!orgs) return html`<p class="note">${t("Loading…")}</p>`;
    const publishable = orgs.filter((o) => o.canPublish);
    if (publishable.length === 0) return html`<p class="note">${t("You can't publish to your organization's Velmora Library. Ask an admin for access.")}</p>`;
    const list = this.list;
    if (!list) return html`<p class="note">${t("Loading…")}</p>`;
    const at = fileInLibrary(list, this.path, this.linkToken);
    const org = this.chosen;
    return html`${publishable.length > 1
        ? html`<sl-select label=${t("Organization")} .value=${org} @sl-change=${(e: Event) => ((this.chosen = (e.target as HTMLInputElement).value), void this.#load())}>
            ${publishable.map((o) => html`<sl-option value=${o.id}>${o.name}</sl-option>`)}
          </sl-select>`
        : nothing}
      <div class="row">
        ${at.state === "published"
          ? html`${at.item ? html`<sl-button @click=${() => void this.#publish({ kind: "item", item: at.item! })}>${t("Change in Velmora Library…")}</sl-button>` : nothing}
              <sl-button @click=${() => this.#open({ page: "watch", org, id: at.item?.id ?? "" })}>${t("See in Velmora Library")}</sl-button>`
          : at.state === "ready"
            ? html`<sl-button @click=${() => void this.#publish(at.target)}>${t("Publish to Velmora Library…")}</sl-button>`
            : html`<p class="note">${t("To add this to the Velmora Library, turn on sync in Create or share it by link above.")}</p>
                <sl-button size="small" @click=${() => this.#open({ page: "mine", org })}>${t("Your videos in Velmora Library")}</sl-button>`}
      </div>`;
  }

  override render() {
    return html`<h3>${t("Velmora Library")}</h3>
      <p class="note">${t("The Velmora Library is where people in your organization find and watch videos. You can add recordings that are synced or shared by link.")}</p>
      ${this.#ways()} ${this.outcome()}
      <velmora-library-publish></velmora-library-publish>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-share-library-way": ShareLibraryWay;
  }
}
