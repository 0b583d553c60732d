import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { Tracking } from "../base/reactive";
import { screens } from "../base/screens";
import type { Project } from "../editing/project/model";
import { projectName } from "../editing/project/project-files";
import { t } from "../i18n/index";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { fuzzySearch } from "../library/browser/fuzzy-search";
import { libraryTree } from "../library/tree/library-tree";
import { allItems } from "../library/tree/types";
import { accountStore } from "./account-store";
import "./library/publish-items";
import { errorText } from "./errors";
import "./publish/answers-dialog";
import "./publish/clean-up-dialog";
import type { CleanUpDialog } from "./publish/clean-up-dialog";
import "./publish/comments-dialog";
import "./publish/find-links-dialog";
import type { FindLinksDialog } from "./publish/find-links-dialog";
import type { CommentsDialog } from "./publish/comments-dialog";
import type { AnswersDialog } from "./publish/answers-dialog";
import { chartPoints, linkStore, monthlyCounts, shownTitle, type ListedLink } from "./publish/link-store";
import "./publish/share-panel";
import "./publish/project-panel";
import "./publish/views-dialog";
import "./publish/where-it-plays-dialog";
import type { WhereItPlaysDialog } from "./publish/where-it-plays-dialog";
import type { ViewsDialog } from "./publish/views-dialog";
import "./share/qr-panel";
import type { QrDialog } from "./share/qr-panel";

// The Publish screen: the start page with the user's share links, and a file's share panel when
// another screen hands one over through `screens.publishing`.

const viewsText = (n: number) => (n === 1 ? t("{n} view", [1]) : t("{n} views", [n]));

@customElement("velmora-publish-screen")
export class PublishScreen extends Tracking(LitElement) {
  static override styles = css`
    :host { display: block; padding: var(--sl-spacing-x-large); overflow: auto; height: 100%; box-sizing: border-box; }
    h2 { margin: 0 0 var(--sl-spacing-small); font-size: var(--sl-font-size-x-large); }
    h3 { margin: var(--sl-spacing-large) 0 var(--sl-spacing-x-small); font-size: var(--sl-font-size-large); }
    .note { color: var(--sl-color-neutral-600); }
    .error { color: var(--sl-color-danger-700); }
    .card { border: 1px solid var(--sl-color-neutral-200); border-radius: var(--sl-border-radius-large); padding: var(--sl-spacing-medium); max-width: 56rem; }
    .row { display: flex; flex-wrap: wrap; align-items: center; gap: var(--sl-spacing-x-small); padding: var(--sl-spacing-x-small) 0; border-top: 1px solid var(--sl-color-neutral-100); }
    .row .what { flex: 1; min-width: 12rem; }
    .meta { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    svg { width: 100%; height: 60px; }
    .ways { display: flex; flex-wrap: wrap; gap: var(--sl-spacing-x-small); }
  `;

  @query("velmora-views-dialog") private viewsDialog!: ViewsDialog;
  @query("velmora-answers-dialog") private answersDialog!: AnswersDialog;
  @query("velmora-qr-dialog") private qrDialog!: QrDialog;
  @query("velmora-comments-dialog") private commentsDialog!: CommentsDialog;
  @query("velmora-clean-up-dialog") private cleanUpDialog!: CleanUpDialog;
  @query("velmora-find-links-dialog") private findDialog!: FindLinksDialog;
  @query("velmora-where-it-plays-dialog") private whereDialog!: WhereItPlaysDialog;
  @state() private copied = "";
  @state() private asking: ListedLink | null = null;
  @state() private failure = "";
  @state() private query = "";
  private unsubscribe: (() => void) | null = null;
  private loadedFor: string | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    this.unsubscribe = linkStore.subscribe(() => this.requestUpdate());
    this.loadedFor = null;
    if (!libraryTree.loaded) void libraryTree.refresh().catch(() => undefined);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.unsubscribe?.();
  }

  override updated(): void {
    // The links of whoever is signed in, loaded again when that changes.
    const who = accountStore.me?.user.userId ?? null;
    if (who !== this.loadedFor) {
      this.loadedFor = who;
      if (who) void linkStore.load();
    }
  }

  private async copy(l: ListedLink) {
    try {
      await navigator.clipboard.writeText(l.url);
      this.copied = l.token;
    } catch (err) {
      this.failure = errorText(err);
    }
  }

  private async turnOff() {
    const l = this.asking;
    this.asking = null;
    if (!l) return;
    try {
      await linkStore.turnOffLinks([l.token]);
    } catch (err) {
      this.failure = errorText(err);
    }
  }

  override render() {
    const publishing = screens.publishing;
    return html`${publishing?.kind === "media" ? html`<velmora-share-panel path=${publishing.path} project=${publishing.project ?? nothing}></velmora-share-panel>` : publishing?.kind === "project" ? this.projectPanel(publishing.path) : this.start()}
      <velmora-views-dialog></velmora-views-dialog>
      <velmora-answers-dialog></velmora-answers-dialog>
      <velmora-qr-dialog></velmora-qr-dialog>
      <velmora-comments-dialog></velmora-comments-dialog>
      <velmora-clean-up-dialog></velmora-clean-up-dialog>
      <velmora-find-links-dialog></velmora-find-links-dialog>
      <velmora-where-it-plays-dialog></velmora-where-it-plays-dialog>
      <sl-dialog label=${t("Turn the link off?")} ?open=${this.asking !== null} @sl-request-close=${() => (this.asking = null)}>
        <p>${t("“{title}” stops playing for anyone with the link. This can't be undone.", [this.asking ? shownTitle(this.asking) : ""])}</p>
        <sl-button slot="footer" @click=${() => (this.asking = null)}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="danger" @click=${() => this.turnOff()}>${t("Turn it off")}</sl-button>
      </sl-dialog>`;
  }

  private projectPanel(path: string) {
    return html`<velmora-project-panel
      path=${path}
      .onlink=${(what: string, link: ListedLink, project: Project) => {
        if (what === "qr") void this.qrDialog.show(link.url, shownTitle(link));
        else if (what === "answers") void this.answersDialog.open(link, project);
        else if (what === "views") void this.viewsDialog.open(link);
        else if (what === "comments") void this.commentsDialog.open(link);
      }}
    ></velmora-project-panel>`;
  }

  /** The organization whose Velmora Library the user can publish to, if any. */
  private libraryOrg() {
    return accountStore.signedIn ? accountStore.me?.orgs.find((o) => o.library && o.active && o.role !== "viewer") : undefined;
  }

  private start() {
    return html`<h2>${t("Publish")}</h2>
      <p>
        ${this.libraryOrg()
          ? t("Choose something you've made to share, download, stream or add to your organization's Velmora Library.")
          : t("Choose something you've made to share, download or stream.")}
      </p>
      <p>${t("To record, add or change something, go to Create.")} <sl-button size="small" @click=${() => (screens.mainView = "record")}>${t("Go to Create")}</sl-button></p>
      ${this.picker()}
      ${this.libraryOrg() ? keyed(this.libraryOrg()!.id, html`<velmora-publish-library-items org=${this.libraryOrg()!.id}></velmora-publish-library-items>`) : nothing}
      ${accountStore.signedIn ? this.links() : html`<p class="note">${t("Sign in to see your share links and scheduled videos here too.")}</p>`}
      ${accountStore.signedIn ? html`<velmora-publish-streams></velmora-publish-streams>` /* registered by the live area, which the main window loads */ : nothing}`;
  }

  // "What to publish": the library's media by kind, found by name.
  private picker() {
    const projects = allItems(libraryTree.projects).map((i) => ({ ...i, kind: "project" as const }));
    const items = [...projects, ...allItems(libraryTree.media).filter((i) => i.kind !== "take")];
    if (!items.length) return html`<h3>${t("What to publish")}</h3><p class="note">${t("Nothing to publish yet. Things you make in Create show up here.")}</p>`;
    const found = this.query.trim() ? fuzzySearch(items.map((i) => ({ ...i, folder: "" })), this.query, 200) : items;
    const sections: [string, string][] = [["project", "Projects"], ["video", "Videos"], ["audio", "Sound"], ["image", "Images"]];
    return html`<h3>${t("What to publish")}</h3>
      <sl-input label=${t("Find by name")} clearable .value=${this.query} @sl-input=${(e: Event) => (this.query = (e.target as HTMLInputElement).value)}></sl-input>
      ${found.length ? nothing : html`<p class="note">${t("Nothing by that name.")}</p>`}
      ${sections.map(([kind, title]) => {
        const list = found.filter((i) => i.kind === kind).slice(0, 50);
        return list.length
          ? html`<h4>${t(title)}</h4><div class="ways">${list.map((i) => html`<sl-button size="small" @click=${() => (screens.publishing = i.kind === "project" ? { kind: "project", path: i.path } : { kind: "media", path: i.path })}>${i.kind === "project" ? projectName(i.path) : i.name}</sl-button>`)}</div>`
          : nothing;
      })}`;
  }

  private links() {
    const live = linkStore.live;
    const counts = monthlyCounts(linkStore.all);
    const points = chartPoints(counts).map((p) => `${p.x},${p.y}`).join(" ");
    return html`<section class="card">
      <h3>${t("Share links")} <span class="meta">${live.length === 1 ? t("{n} link", [1]) : t("{n} links", [live.length])}</span></h3>
      ${linkStore.error ? html`<p class="error">${linkStore.error}</p>` : nothing}
      ${this.failure ? html`<p class="error">${this.failure}</p>` : nothing}
      <p class="meta">${t("Share links made each month")}</p>
      <svg viewBox="0 0 100 100" preserveAspectRatio="none" role="img" aria-label=${t("Share links made each month")}>
        <polyline points=${points} fill="none" stroke="currentColor" stroke-width="2" vector-effect="non-scaling-stroke"></polyline>
      </svg>
      <h3>${t("Latest")}</h3>
      ${!linkStore.loaded ? html`<p>${t("Loading…")}</p>` : live.length === 0 ? html`<p class="note">${t("No links match.")}</p>` : nothing}
      ${live.slice(0, 10).map(
        (l) => html`<div class="row">
          <div class="what">
            <div>${shownTitle(l)} ${l.removedAt ? html`<span class="error">${t("taken down")}</span>` : nothing}</div>
            <div class="meta">
              ${l.projectId ? t("Project, version {r}", [l.revision]) : t("Video")} · ${viewsText(l.views ?? 0)}
              ${l.access === "invited" ? html` · ${t("Only people you invite can watch.")}` : nothing}
            </div>
          </div>
          <sl-button size="small" @click=${() => this.copy(l)}>${this.copied === l.token ? t("Copied") : t("Copy the link")}</sl-button>
          <sl-button size="small" @click=${() => this.qrDialog.show(l.url, shownTitle(l))}>${t("QR code")}</sl-button>
          <sl-button size="small" @click=${() => this.viewsDialog.open(l)}>${t("Views")}</sl-button>
          <sl-button size="small" @click=${() => this.commentsDialog.open(l, { onChange: (fields) => linkStore.update(l.token, fields) })}>${t("Comments")}</sl-button>
          ${l.projectId ? html`<sl-button size="small" @click=${() => this.answersDialog.open(l)}>${t("Answers to {title}", [shownTitle(l)])}</sl-button>` : nothing}
          <sl-button size="small" @click=${() => this.whereDialog.open(l, (saved) => linkStore.update(l.token, saved))}>${t("Where it plays")}</sl-button>
          <sl-button size="small" variant="danger" outline @click=${() => (this.asking = l)}>${t("Turn the link off")}</sl-button>
        </div>`,
      )}
      <p>
        <sl-button @click=${() => this.findDialog.open((l) => this.viewsDialog.open(l))}>${t("Find links")}</sl-button>
        <sl-button @click=${() => this.cleanUpDialog.open()}>${t("Clean up")}</sl-button>
      </p>
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-publish-screen": PublishScreen;
  }
}
