import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { Tracking, watch } from "../../base/reactive";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { accountStyles, screenHost } from "../account/styles";
import { errorText } from "../errors";
import "../viewer/viewer-page";
import "./confirm-dialog";
import type { LibraryConfirm } from "./confirm-dialog";
import { libraryApi, type ItemPage, type LibraryItem, type LibraryOrg } from "./library-api";
import "./library-comments";
import { agoText, durationText, viewsText } from "./library-format";
import { libraryRouter, type LibraryRoute } from "./library-router";
import "./library-mine";
import "./library-settings";
import "./publish-dialog";
import type { LibraryPublishDialog } from "./publish-dialog";
import "./report-dialog";
import type { LibraryReportDialog } from "./report-dialog";

// The Library's shell and the pages built so far: the user's Libraries, home, search, a
// category, bookmarks, Your videos, the watch page with its comments and reports, and Library settings. The same element runs in the program's Library screen
// (with the in-app stack) and on the web.

@customElement("velmora-library-shell")
export class LibraryShell extends Tracking(LitElement) {
  static override styles = [
    accountStyles,
    screenHost,
    css`
      nav {
        display: flex;
        gap: var(--sl-spacing-small);
        align-items: end;
        flex-wrap: wrap;
        margin-bottom: var(--sl-spacing-large);
      }
      .grid {
        display: grid;
        grid-template-columns: repeat(auto-fill, minmax(16rem, 1fr));
        gap: var(--sl-spacing-medium);
      }
      .card {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-2x-small);
        padding: var(--sl-spacing-small);
        border: 1px solid var(--sl-color-neutral-200);
        border-radius: var(--sl-border-radius-medium);
        color: inherit;
        text-decoration: none;
      }
      /* The viewer fills a window of its own elsewhere; here it sits in the page. */
      velmora-share-viewer-page {
        display: block;
        min-height: 0;
        max-width: 46rem;
      }
    `,
  ];

  /** Inside the desktop program: the Library keeps its own stack of pages. */
  @property({ type: Boolean }) inApp = false;
  @state() private orgs: LibraryOrg[] | null = null;
  @state() private page: ItemPage | null = null;
  @state() private item: LibraryItem | null = null;
  @state() private error = "";
  @state() private q = "";
  @state() private notice = "";
  @query("velmora-library-confirm") private confirm!: LibraryConfirm;
  @query("velmora-library-report") private reporter!: LibraryReportDialog;
  @query("velmora-library-publish") private publisher!: LibraryPublishDialog;
  #stop: (() => void) | null = null;
  #loaded = "";

  override connectedCallback(): void {
    super.connectedCallback();
    this.#stop = watch(
      () => libraryRouter.route,
      (route) => void this.#load(route),
      true,
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stop?.();
  }

  async #load(route: LibraryRoute): Promise<void> {
    const key = JSON.stringify(route);
    this.#loaded = key;
    this.error = "";
    this.notice = "";
    this.page = null;
    this.item = null;
    try {
      this.orgs ??= await libraryApi.orgs();
      if (route.page === "root" || route.page === "settings" || route.page === "mine") return;
      let page: ItemPage | null = null;
      let item: LibraryItem | null = null;
      if (route.page === "search") {
        this.q = route.q;
        page = route.q.trim() ? await libraryApi.search(route.org, route.q) : null;
      } else if (route.page === "category") page = await libraryApi.categoryItems(route.org, route.id);
      else if (route.page === "bookmarks") page = await libraryApi.bookmarks(route.org);
      else if (route.page === "watch") {
        item = (await libraryApi.item(route.org, route.id)).item;
        void libraryApi.viewed(route.org, route.id).catch(() => {});
      } else page = await libraryApi.feed(route.org);
      if (this.#loaded !== key) return;
      this.page = page;
      this.item = item;
    } catch (error) {
      if (this.#loaded === key) this.error = errorText(error);
    }
  }

  async #more(route: LibraryRoute): Promise<void> {
    const page = this.page;
    if (!page?.cursor || route.page === "root") return;
    try {
      const next =
        route.page === "search"
          ? await libraryApi.search(route.org, route.q, page.cursor)
          : route.page === "bookmarks"
            ? await libraryApi.bookmarks(route.org, page.cursor)
            : route.page === "category"
              ? await libraryApi.categoryItems(route.org, route.id, page.cursor)
              : await libraryApi.feed(route.org, page.cursor);
      this.page = { items: [...page.items, ...next.items], cursor: next.cursor };
    } catch (error) {
      this.error = errorText(error);
    }
  }

  /** Like and bookmark change the page at once; a failure shows its text and the page keeps the change. */
  async #toggle(kind: "like" | "bookmark", org: string): Promise<void> {
    const item = this.item;
    if (!item) return;
    const on = kind === "like" ? !item.liked : !item.bookmarked;
    this.item = kind === "like" ? { ...item, liked: on, likes: item.likes + (on ? 1 : -1) } : { ...item, bookmarked: on };
    try {
      this.item = await libraryApi[kind](org, item.id, on);
    } catch (error) {
      this.error = errorText(error);
    }
  }

  #link(route: LibraryRoute, body: unknown) {
    return html`<a href=${libraryRouter.href(route)} @click=${(e: MouseEvent) => libraryRouter.follow(e, route)}>${body}</a>`;
  }

  #cards(org: string) {
    const page = this.page;
    if (!page) return nothing;
    return html`<div class="grid">
        ${page.items.map(
          (i) =>
            html`<a class="card" href=${libraryRouter.href({ page: "watch", org, id: i.id })}
              @click=${(e: MouseEvent) => libraryRouter.follow(e, { page: "watch", org, id: i.id })}>
              <strong>${i.title}</strong>
              <span class="note">${i.creator.name} · ${viewsText(i.views)} · ${agoText(i.publishedAt)}${i.duration ? ` · ${durationText(i.duration)}` : ""}</span>
            </a>`,
        )}
      </div>
      ${page.cursor ? html`<div class="row"><sl-button @click=${() => void this.#more(libraryRouter.route)}>${t("Show more")}</sl-button></div>` : nothing}`;
  }

  /** Copies the page's Library address; it opens for people signed in to this Library. */
  async #share(org: string, item: LibraryItem): Promise<void> {
    try {
      await navigator.clipboard.writeText(libraryRouter.absolute({ page: "watch", org, id: item.id }));
      this.error = "";
      this.notice = t("Link copied. It works for people signed in to this Library.");
    } catch {
      this.error = t("Couldn't copy. Select it and copy it yourself.");
    }
  }

  /** Edit opens the publish dialog on the item; the page shows what it saved. */
  async #edit(org: LibraryOrg, item: LibraryItem): Promise<void> {
    const changed = await this.publisher.open(org, { kind: "item", item });
    if (changed && this.item?.id === changed.id) this.item = changed;
  }

  async #remove(org: string, item: LibraryItem): Promise<void> {
    const yes = await this.confirm.ask(t("Remove “{item.title}” from the Library? Its share link keeps working.", [item.title]), t("Remove from Library"));
    if (!yes) return;
    try {
      await libraryApi.removeItem(org, item.id);
      libraryRouter.go({ page: "home", org }, { replace: true });
    } catch (error) {
      this.error = errorText(error);
    }
  }

  #watch(org: LibraryOrg) {
    const item = this.item;
    if (!item) return html`<p class="note">${t("Loading…")}</p>`;
    return html`<section>
      <h1>${item.title}</h1>
      ${item.failure
        ? html`<p class="error" role="alert">${item.failure}</p>`
        : item.preparing
        ? html`<p>
            ${t(
              "Preparing… The video is being processed so it plays on any device. This can take a few minutes for a long recording. It plays here as soon as it's ready.",
            )}
          </p>`
        : item.token
          ? html`<velmora-share-viewer-page inline .token=${item.token}></velmora-share-viewer-page>`
          : nothing}
      <div class="row">
        <span>${item.creator.name}</span>
        <sl-button size="small" @click=${() => void this.#toggle("like", org.id)}>${item.liked ? t("Liked") : t("Like")} · ${item.likes}</sl-button>
        <sl-button size="small" @click=${() => void this.#toggle("bookmark", org.id)}>${item.bookmarked ? t("Bookmarked") : t("Bookmark")}</sl-button>
        <sl-button size="small" @click=${() => void this.#share(org.id, item)}>${t("Share")}</sl-button>
        ${item.creator.id === accountStore.me?.user.userId || org.role === "admin"
          ? html`<sl-button size="small" @click=${() => void this.#edit(org, item)}>${t("Edit")}</sl-button>`
          : nothing}
        ${item.creator.id === accountStore.me?.user.userId || org.role === "admin"
          ? html`<sl-button size="small" variant="danger" outline @click=${() => void this.#remove(org.id, item)}>${t("Remove from Library")}</sl-button>`
          : nothing}
        <sl-button size="small" variant="text" @click=${() => void this.reporter.open()}>${t("Report this video")}</sl-button>
      </div>
      ${this.notice ? html`<p class="success" role="status">${this.notice}</p>` : nothing}
      <p class="note">${viewsText(item.views)} · ${agoText(item.publishedAt)}</p>
      ${item.description ? html`<p>${item.description}</p>` : nothing}
      <velmora-library-report .org=${org.id} .itemId=${item.id}></velmora-library-report>
      ${keyed(item.id, html`<velmora-library-comments .org=${org.id} .itemId=${item.id} ?admin=${org.role === "admin"}></velmora-library-comments>`)}
    </section>`;
  }

  #body(route: LibraryRoute, org: LibraryOrg | undefined) {
    if (route.page === "root" || !org)
      return html`<h1>${t("Velmora Library")}</h1>
        ${this.orgs?.length === 0
          ? html`<p>${t("A Library is a place for an organization's videos. You're not in an organization that has one.")}</p>`
          : (this.orgs ?? []).map((o) => html`<p>${this.#link({ page: "home", org: o.id }, o.name)}</p>`)}`;
    switch (route.page) {
      case "watch":
        return this.#watch(org);
      case "mine":
        return keyed(org.id, html`<velmora-library-mine .org=${org}></velmora-library-mine>`);
      case "settings":
        if (org.role === "admin") return keyed(org.id, html`<velmora-library-settings .org=${org}></velmora-library-settings>`);
        return html`<p>${t("Only the organization's admins can do that.")}</p>`;
      case "search":
        return html`<h2>${this.q.trim() ? t("Results for “{q}”", [this.q]) : t("Type what you're looking for above.")}</h2>
          ${this.page?.items.length === 0 ? html`<p>${t("Nothing in {org.name}'s Library matches “{q}”.", [org.name, this.q])}</p>` : this.#cards(org.id)}`;
      case "bookmarks":
        return html`<h2>${t("Bookmarks")}</h2>
          ${this.page?.items.length === 0 ? html`<p>${t("Nothing bookmarked yet. Bookmark a video from its page to find it here.")}</p>` : this.#cards(org.id)}`;
      case "category":
        return html`${this.page?.items.length === 0 ? html`<p>${t("Nothing in this category yet.")}</p>` : this.#cards(org.id)}`;
      default:
        return html`<h2>${t("New in {org.name}", [org.name])}</h2>
          ${this.page?.items.length === 0
            ? html`<p>${org.canPublish ? t("Nothing's published yet. Publish a recording from Your videos to show it here.") : t("Nothing's published yet.")}</p>`
            : this.#cards(org.id)}`;
    }
  }

  override render() {
    const route = libraryRouter.route;
    const org = route.page === "root" ? undefined : this.orgs?.find((o) => o.id === route.org);
    return html`${org
        ? html`<nav>
            ${this.inApp && libraryRouter.depth > 0 ? html`<sl-button size="small" @click=${() => libraryRouter.back()}>${t("Back")}</sl-button>` : nothing}
            ${this.#link({ page: "home", org: org.id }, t("Home"))} ${this.#link({ page: "mine", org: org.id }, t("Your videos"))}
            ${this.#link({ page: "bookmarks", org: org.id }, t("Bookmarks"))}
            ${org.role === "admin" ? this.#link({ page: "settings", org: org.id }, t("Settings")) : nothing}
            <form
              class="row"
              @submit=${(e: Event) => (e.preventDefault(), libraryRouter.go({ page: "search", org: org.id, q: this.q }, { replace: libraryRouter.route.page === "search" }))}
            >
              <sl-input size="small" label=${t("Search {org.name}", [org.name])} .value=${this.q} @sl-input=${(e: Event) => (this.q = (e.target as HTMLInputElement).value)}></sl-input>
            </form>
          </nav>`
        : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing} ${this.#body(route, org)}
      <velmora-library-confirm></velmora-library-confirm>
      <velmora-library-publish></velmora-library-publish>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-shell": LibraryShell;
  }
}
