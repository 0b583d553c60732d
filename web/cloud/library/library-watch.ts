import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { accountStyles } from "../account/styles";
import { errorText } from "../errors";
import "../viewer/viewer-page";
import "./confirm-dialog";
import type { LibraryConfirm } from "./confirm-dialog";
import { libraryApi, type LibraryCollection, type LibraryCreator, type LibraryItem, type LibraryOrg } from "./library-api";
import { libraryLink } from "./library-cards";
import "./library-comments";
import { agoText, viewsText } from "./library-format";
import { libraryRouter } from "./library-router";
import "./publish-dialog";
import type { LibraryPublishDialog } from "./publish-dialog";
import "./report-dialog";
import type { LibraryReportDialog } from "./report-dialog";

// A video's page in the Library: the share-link viewer inline (or a note while the service makes
// its web copy), its creator to follow, like, bookmark, share, the collections it is in, edit and
// remove for its creator and the admins, reports and comments.

@customElement("velmora-library-watch")
export class LibraryWatchPage extends Tracking(LitElement) {
  static override styles = [
    accountStyles,
    css`
      /* The viewer fills a window of its own elsewhere; here it sits in the page. */
      velmora-share-viewer-page {
        display: block;
        min-height: 0;
        max-width: 46rem;
      }
    `,
  ];

  @property({ attribute: false }) org!: LibraryOrg;
  @property() itemId = "";
  /** On the web the page names the video in the window's title. */
  @property({ type: Boolean }) titled = false;
  @state() private item: LibraryItem | null = null;
  @state() private collections: LibraryCollection[] = [];
  @state() private creator: LibraryCreator | null = null;
  @state() private error = "";
  @state() private notice = "";
  @query("velmora-library-confirm") private confirm!: LibraryConfirm;
  @query("velmora-library-report") private reporter!: LibraryReportDialog;
  @query("velmora-library-publish") private publisher!: LibraryPublishDialog;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#load();
  }

  async #load(): Promise<void> {
    const org = this.org;
    try {
      const { item, collections } = await libraryApi.item(org.id, this.itemId);
      this.item = item;
      this.collections = collections;
      if (this.titled) document.title = t("{item.title} · {org.name} Library", [item.title, org.name]);
      void libraryApi.viewed(org.id, item.id).catch(() => {});
      // The follow button needs the creator's state; the page shows without it meanwhile.
      void libraryApi.creator(org.id, item.creator.id).then(
        (page) => (this.creator = page.creator),
        () => {},
      );
    } catch (error) {
      this.error = errorText(error);
    }
  }

  /** Like and bookmark change the page at once; a failure shows its text and the page keeps the change. */
  async #toggle(kind: "like" | "bookmark"): Promise<void> {
    const item = this.item;
    if (!item) return;
    const on = kind === "like" ? !item.liked : !item.bookmarked;
    this.item = kind === "like" ? { ...item, liked: on, likes: item.likes + (on ? 1 : -1) } : { ...item, bookmarked: on };
    try {
      this.item = await libraryApi[kind](this.org.id, item.id, on);
    } catch (error) {
      this.error = errorText(error);
    }
  }

  async #follow(): Promise<void> {
    const creator = this.creator;
    if (!creator) return;
    const on = !creator.following;
    this.creator = { ...creator, following: on, followers: creator.followers + (on ? 1 : -1) };
    try {
      this.creator = await libraryApi.follow(this.org.id, creator.id, on);
    } catch (error) {
      this.error = errorText(error);
    }
  }

  /** Copies the page's Library address; it opens for people signed in to this Library. */
  async #share(item: LibraryItem): Promise<void> {
    try {
      await navigator.clipboard.writeText(libraryRouter.absolute({ page: "watch", org: this.org.id, id: item.id }));
      this.error = "";
      this.notice = t("Link copied. It works for people signed in to this Library.");
    } catch {
      this.error = t("Couldn't copy. Select it and copy it yourself.");
    }
  }

  /** Edit opens the publish dialog on the item; the page shows what it saved. */
  async #edit(item: LibraryItem): Promise<void> {
    const changed = await this.publisher.open(this.org, { kind: "item", item });
    if (!changed) return;
    this.item = changed;
    this.collections = (await libraryApi.item(this.org.id, changed.id).catch(() => null))?.collections ?? this.collections;
  }

  async #remove(item: LibraryItem): Promise<void> {
    const yes = await this.confirm.ask(t("Remove “{item.title}” from the Library? Its share link keeps working.", [item.title]), t("Remove from Library"));
    if (!yes) return;
    try {
      await libraryApi.removeItem(this.org.id, item.id);
      libraryRouter.go({ page: "home", org: this.org.id }, { replace: true });
    } catch (error) {
      this.error = errorText(error);
    }
  }

  #player(item: LibraryItem) {
    if (item.failure) return html`<p class="error" role="alert">${item.failure}</p>`;
    if (item.preparing)
      return html`<p>
        ${t(
          "Preparing… The video is being processed so it plays on any device. This can take a few minutes for a long recording. It plays here as soon as it's ready.",
        )}
      </p>`;
    return item.token ? html`<velmora-share-viewer-page inline .token=${item.token}></velmora-share-viewer-page>` : nothing;
  }

  override render() {
    const item = this.item;
    const org = this.org;
    const errorLine = this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing;
    if (!item) return html`${errorLine}${this.error ? nothing : html`<p class="note">${t("Loading…")}</p>`}`;
    const me = accountStore.me?.user.userId;
    const mayChange = item.creator.id === me || org.role === "admin";
    const creator = this.creator;
    return html`<section>
      <h1>${item.title}</h1>
      ${errorLine} ${this.#player(item)}
      <div class="row">
        ${libraryLink({ page: "creator", org: org.id, id: item.creator.id }, item.creator.name)}
        ${creator && creator.id !== me
          ? html`<sl-button size="small" @click=${() => void this.#follow()}>${creator.following ? t("Following") : t("Follow")}</sl-button>`
          : nothing}
        <sl-button size="small" @click=${() => void this.#toggle("like")}>${item.liked ? t("Liked") : t("Like")} · ${item.likes}</sl-button>
        <sl-button size="small" @click=${() => void this.#toggle("bookmark")}>${item.bookmarked ? t("Bookmarked") : t("Bookmark")}</sl-button>
        <sl-button size="small" @click=${() => void this.#share(item)}>${t("Share")}</sl-button>
        ${mayChange ? html`<sl-button size="small" @click=${() => void this.#edit(item)}>${t("Edit")}</sl-button>` : nothing}
        ${mayChange
          ? html`<sl-button size="small" variant="danger" outline @click=${() => void this.#remove(item)}>${t("Remove from Library")}</sl-button>`
          : nothing}
        <sl-button size="small" variant="text" @click=${() => void this.reporter.open()}>${t("Report this video")}</sl-button>
      </div>
      ${this.notice ? html`<p class="success" role="status">${this.notice}</p>` : nothing}
      <p class="note">${viewsText(item.views)} · ${agoText(item.publishedAt)}</p>
      ${item.description ? html`<p>${item.description}</p>` : nothing}
      ${this.collections.length
        ? html`<p class="row">
            ${t("In")} ${this.collections.map((c) => libraryLink({ page: "collection", org: org.id, id: c.id }, c.name))}
          </p>`
        : nothing}
      <velmora-library-report .org=${org.id} .itemId=${item.id}></velmora-library-report>
      ${keyed(item.id, html`<velmora-library-comments .org=${org.id} .itemId=${item.id} ?admin=${org.role === "admin"}></velmora-library-comments>`)}
      <velmora-library-confirm></velmora-library-confirm>
      <velmora-library-publish></velmora-library-publish>
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-watch": LibraryWatchPage;
  }
}
