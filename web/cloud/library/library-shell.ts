import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { Tracking, watch } from "../../base/reactive";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { accountStyles, screenHost } from "../account/styles";
import { CloudError, errorText } from "../errors";
import { SignInDialog } from "../sign-in-dialog";
import { categoryTree } from "./categories";
import { openExternal } from "../../base/site";
import { libraryApi, type ItemPage, type LibraryCategory, type LibraryItem, type LibraryOrg, type LibraryStream } from "./library-api";
import { cardStyles, itemCards, libraryLink, rowListStyles } from "./library-cards";
import "./library-collection";
import "./library-creator";
import "./library-following";
import "./library-mine";
import { dateTimeText } from "./library-format";
import { libraryRouter, type LibraryRoute } from "./library-router";
import "./library-settings";
import "./library-watch";

// The Library's shell and its list pages: the user's Libraries, home, search, a category and
// bookmarks; the other pages are elements of their own. The same element runs in the program's
// Library screen (with the in-app stack) and on the web, where it names the page in the window's
// title.

@customElement("velmora-library-shell")
export class LibraryShell extends Tracking(LitElement) {
  static override styles = [
    accountStyles,
    screenHost,
    cardStyles,
    rowListStyles,
    css`
      nav {
        display: flex;
        gap: var(--sl-spacing-small);
        align-items: end;
        flex-wrap: wrap;
        margin-bottom: var(--sl-spacing-large);
      }
      /* Out of sight until a keyboard reaches it. */
      .skip {
        position: absolute;
        left: -10000px;
      }
      .skip:focus {
        position: static;
      }
      main:focus {
        outline: none;
      }
    `,
  ];

  /** Inside the desktop program: the Library keeps its own stack of pages. */
  @property({ type: Boolean }) inApp = false;
  @state() private orgs: LibraryOrg[] | null = null;
  @state() private page: ItemPage | null = null;
  /** Home: the organization's streams, the newest from the creators the user follows, and the Library's categories. */
  @state() private live: { now: LibraryStream[]; upcoming: LibraryStream[] } = { now: [], upcoming: [] };
  @state() private followed: LibraryItem[] = [];
  @state() private categories: LibraryCategory[] = [];
  @state() private error = "";
  @state() private q = "";
  /** Signed out, or a service that offers no Libraries: the page says so instead. */
  @state() private standing: "ready" | "signedOut" | "closed" = "ready";
  @query("main") private main!: HTMLElement;
  #stop: (() => void) | null = null;
  #stopAccount: (() => void) | null = null;
  #loaded = "";

  override connectedCallback(): void {
    super.connectedCallback();
    // The program knows its account already; a web page learns it from the session's cookie, so
    // a creator sees the ways to change their own videos.
    if (!this.inApp) void accountStore.checkSession();
    this.#stop = watch(
      () => libraryRouter.route,
      (route) => void this.#load(route),
      true,
    );
    // Signing in from the signed-out page shows the Libraries at once.
    this.#stopAccount = watch(
      () => accountStore.status,
      (status) => {
        if (status === "signedIn" && this.standing === "signedOut") void this.#load(libraryRouter.route);
      },
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stop?.();
    this.#stopAccount?.();
  }

  async #load(route: LibraryRoute): Promise<void> {
    const key = JSON.stringify(route);
    this.#loaded = key;
    this.error = "";
    this.page = null;
    this.followed = [];
    this.categories = [];
    this.live = { now: [], upcoming: [] };
    try {
      if (this.orgs === null || this.standing !== "ready") {
        try {
          this.orgs = await libraryApi.orgs();
          this.standing = "ready";
        } catch (error) {
          if (this.#loaded !== key || !(error instanceof CloudError) || (error.status !== 401 && error.status !== 404)) throw error;
          this.standing = error.status === 401 ? "signedOut" : "closed";
          return;
        }
      }
      this.#title(route);
      // The other pages load what they show themselves.
      if (!["home", "search", "category", "bookmarks"].includes(route.page)) return;
      let page: ItemPage | null = null;
      if (route.page === "search") {
        this.q = route.q;
        page = route.q.trim() ? await libraryApi.search(route.org, route.q) : null;
      } else if (route.page === "category") page = await libraryApi.categoryItems(route.org, route.id);
      else if (route.page === "bookmarks") page = await libraryApi.bookmarks(route.org);
      else if (route.page === "home") {
        const [feed, following, categories, live] = await Promise.all([
          libraryApi.feed(route.org),
          libraryApi.following(route.org),
          libraryApi.categories(route.org),
          libraryApi.live(route.org),
        ]);
        if (this.#loaded !== key) return;
        page = feed;
        this.live = live;
        this.followed = following.items.slice(0, 6);
        this.categories = categories;
      }
      if (this.#loaded !== key) return;
      this.page = page;
    } catch (error) {
      if (this.#loaded === key) this.error = errorText(error);
    }
  }

  /** On the web the window's title names the Library; a video's page names the video itself. */
  #title(route: LibraryRoute): void {
    if (this.inApp || route.page === "watch") return;
    const org = route.page === "root" ? undefined : this.orgs?.find((o) => o.id === route.org);
    document.title = org ? t("{org.name} Library · Velmora", [org.name]) : t("Velmora Library");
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

  #cards(org: string) {
    const page = this.page;
    if (!page) return nothing;
    return html`${itemCards(org, page.items)}
    ${page.cursor ? html`<div class="row"><sl-button @click=${() => void this.#more(libraryRouter.route)}>${t("Show more")}</sl-button></div>` : nothing}`;
  }

  /** Streams play on their watch pages: in the browser, from inside the program. */
  #streams(streams: LibraryStream[], upcoming: boolean) {
    return html`<ul>
      ${streams.map(
        (s) =>
          html`<li>
            <a href=${s.watchUrl} @click=${(e: MouseEvent) => this.inApp && (e.preventDefault(), void openExternal(s.watchUrl))}>${s.title || t("A stream")}</a>
            <span class="note">${s.creator.name}${upcoming && s.startAt ? ` · ${dateTimeText(s.startAt)}` : ""}</span>
          </li>`,
      )}
    </ul>`;
  }

  #home(org: LibraryOrg) {
    const tree = categoryTree(this.categories);
    const live = this.live;
    return html`${live.now.length ? html`<h2>${t("Streaming now")}</h2>${this.#streams(live.now, false)}` : nothing}
      ${live.upcoming.length ? html`<h2>${t("Upcoming streams")}</h2>${this.#streams(live.upcoming, true)}` : nothing}
      ${this.followed.length
        ? html`<h2>${t("From people you follow")}</h2>
            ${itemCards(org.id, this.followed)}`
        : nothing}
      <h2>${t("New in {org.name}", [org.name])}</h2>
      ${this.page?.items.length === 0
        ? html`<p>${org.canPublish ? t("Nothing's published yet. Publish a recording from Your videos to show it here.") : t("Nothing's published yet.")}</p>`
        : this.#cards(org.id)}
      ${tree.length
        ? html`<h2>${t("Categories")}</h2>
            <ul>
              ${tree.map(({ category, parent }) => html`<li>${libraryLink({ page: "category", org: org.id, id: category.id }, parent ? `${parent.name} › ${category.name}` : category.name)}</li>`)}
            </ul>`
        : nothing}`;
  }

  /** Inside the program the sign-in dialog; on the web the service's sign-in page, back here after. */
  #signIn() {
    if (this.inApp) return html`<sl-button variant="primary" @click=${() => SignInDialog.open("signIn")}>${t("Sign in")}</sl-button>`;
    return html`<sl-button variant="primary" href=${`/?next=${encodeURIComponent(location.pathname + location.search)}`}>${t("Sign in")}</sl-button>`;
  }

  async #signOut(): Promise<void> {
    await accountStore.signOut();
    this.orgs = null;
    await this.#load(libraryRouter.route);
  }

  #body(route: LibraryRoute, org: LibraryOrg | undefined) {
    if (this.standing === "signedOut")
      return html`<h1>${t("The Library")}</h1>
        <p>${t("Your organization's videos in one place. Sign in to watch, search and publish them.")}</p>
        ${this.#signIn()}`;
    if (this.standing === "closed") return html`<p>${t("The Library isn't open yet. It's coming soon for organizations on Velmora.")}</p>`;
    if (route.page === "root" || !org)
      return html`<h1>${t("Velmora Library")}</h1>
        ${this.orgs?.length === 0
          ? html`<p>${t("A Library is a place for an organization's videos. You're not in an organization that has one.")}</p>
              ${this.inApp ? html`<sl-button @click=${() => void screens.open("account", "orgs")}>${t("Join with a code")}</sl-button>` : nothing}`
          : (this.orgs ?? []).map((o) => html`<p>${libraryLink({ page: "home", org: o.id }, o.name)}</p>`)}`;
    switch (route.page) {
      case "watch":
        return keyed(route.id, html`<velmora-library-watch .org=${org} .itemId=${route.id} ?titled=${!this.inApp}></velmora-library-watch>`);
      case "creator":
        return keyed(route.id, html`<velmora-library-creator .org=${org} .creatorId=${route.id}></velmora-library-creator>`);
      case "collection":
        return keyed(route.id, html`<velmora-library-collection .org=${org} .collectionId=${route.id}></velmora-library-collection>`);
      case "following":
        return keyed(org.id, html`<velmora-library-following .org=${org}></velmora-library-following>`);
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
        return this.#home(org);
    }
  }

  override render() {
    const route = libraryRouter.route;
    const org = route.page === "root" ? undefined : this.orgs?.find((o) => o.id === route.org);
    const orgs = this.orgs ?? [];
    return html`<a class="skip" href="#videos" @click=${(e: Event) => (e.preventDefault(), this.main.focus())}>${t("Skip to the videos")}</a>
      ${org
        ? html`<nav>
            ${this.inApp && libraryRouter.depth > 0 ? html`<sl-button size="small" @click=${() => libraryRouter.back()}>${t("Back")}</sl-button>` : nothing}
            ${orgs.length > 1
              ? html`<sl-select size="small" label=${t("Organization")} .value=${org.id}
                  @sl-change=${(e: Event) => libraryRouter.go({ page: "home", org: (e.target as HTMLInputElement).value })}>
                  ${orgs.map((o) => html`<sl-option value=${o.id}>${o.name}</sl-option>`)}
                </sl-select>`
              : nothing}
            ${libraryLink({ page: "home", org: org.id }, t("Home"))} ${libraryLink({ page: "mine", org: org.id }, t("Your videos"))}
            ${libraryLink({ page: "bookmarks", org: org.id }, t("Bookmarks"))} ${libraryLink({ page: "following", org: org.id }, t("Following"))}
            ${org.role === "admin" ? libraryLink({ page: "settings", org: org.id }, t("Settings")) : nothing}
            <form
              class="row"
              @submit=${(e: Event) => (e.preventDefault(), libraryRouter.go({ page: "search", org: org.id, q: this.q }, { replace: libraryRouter.route.page === "search" }))}
            >
              <sl-input size="small" label=${t("Search {org.name}", [org.name])} .value=${this.q} @sl-input=${(e: Event) => (this.q = (e.target as HTMLInputElement).value)}></sl-input>
            </form>
            ${this.inApp
              ? nothing
              : html`<sl-button size="small" href="velmora://">${t("Open Velmora")}</sl-button>
                  <sl-button size="small" @click=${() => void this.#signOut()}>${t("Sign out")}</sl-button>`}
          </nav>`
        : nothing}
      ${this.error
        ? html`<p class="error" role="alert">${this.error}</p>
            <sl-button size="small" @click=${() => void this.#load(libraryRouter.route)}>${t("Try again")}</sl-button>`
        : nothing}
      <main id="videos" tabindex="-1">${this.#body(route, org)}</main>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-shell": LibraryShell;
  }
}
