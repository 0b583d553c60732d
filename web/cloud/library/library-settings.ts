import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import { categoryTree, neighbour } from "./categories";
import "./confirm-dialog";
import type { LibraryConfirm } from "./confirm-dialog";
import { libraryApi, type LibraryCategory, type LibraryOrg, type LibraryReport, type LibrarySettings, type ReportStatus } from "./library-api";
import { REPORT_REASONS } from "./report-dialog";

// Library settings for admins: the categories, who may publish and whether comments are on, and
// the reports people sent.

@customElement("velmora-library-settings")
export class LibrarySettingsPage extends CallPart {
  static override styles = [
    accountStyles,
    css`
      .child {
        margin-left: var(--sl-spacing-x-large);
      }
      .report {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-2x-small);
        padding: var(--sl-spacing-small) 0;
        border-bottom: 1px solid var(--sl-color-neutral-200);
      }
    `,
  ];

  @property({ attribute: false }) org!: LibraryOrg;
  @state() private categories: LibraryCategory[] = [];
  @state() private settings: LibrarySettings | null = null;
  @state() private reports: LibraryReport[] = [];
  @state() private name = "";
  @state() private parent = "";
  @query("velmora-library-confirm") private confirm!: LibraryConfirm;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.run(async () => {
      const [categories, settings, reports] = await Promise.all([
        libraryApi.categories(this.org.id),
        libraryApi.settings(this.org.id),
        libraryApi.reports(this.org.id),
      ]);
      Object.assign(this, { categories, settings, reports });
    });
  }

  #add(event: Event): void {
    event.preventDefault();
    const name = this.name.trim();
    if (!name) return;
    void this.run(async () => {
      const added = await libraryApi.addCategory(this.org.id, name, this.parent || null);
      this.categories = [...this.categories, added];
      this.name = "";
      return t("“{name}” added.", [added.name]);
    });
  }

  #rename(c: LibraryCategory, name: string): void {
    if (!name.trim() || name.trim() === c.name) return;
    void this.run(async () => {
      const changed = await libraryApi.changeCategory(this.org.id, c.id, { name: name.trim() });
      this.categories = this.categories.map((x) => (x.id === c.id ? changed : x));
      return t("Saved.");
    });
  }

  /** Swaps places with the neighbour: two changes, one for each. */
  #move(c: LibraryCategory, step: -1 | 1): void {
    const other = neighbour(this.categories, c, step);
    if (!other) return;
    void this.run(async () => {
      const [a, b] = await Promise.all([
        libraryApi.changeCategory(this.org.id, c.id, { position: other.position }),
        libraryApi.changeCategory(this.org.id, other.id, { position: c.position }),
      ]);
      this.categories = this.categories.map((x) => (x.id === a.id ? a : x.id === b.id ? b : x));
    });
  }

  async #delete(c: LibraryCategory): Promise<void> {
    const yes = await this.confirm.ask(t("Delete the category “{c.name}”? Its videos stay in the Library, without a category.", [c.name]), t("Delete"));
    if (!yes) return;
    await this.run(async () => {
      await libraryApi.deleteCategory(this.org.id, c.id);
      this.categories = this.categories.filter((x) => x.id !== c.id && x.parentId !== c.id);
    });
  }

  #change(change: Partial<LibrarySettings>): void {
    void this.run(async () => {
      this.settings = await libraryApi.changeSettings(this.org.id, change);
      return t("Saved.");
    });
  }

  #settle(r: LibraryReport, status: ReportStatus): void {
    void this.run(async () => {
      await libraryApi.settleReport(this.org.id, r.id, status);
      this.reports = this.reports.filter((x) => x.id !== r.id && !(status === "removed" && x.item.id === r.item.id));
    });
  }

  #category(c: LibraryCategory, child: boolean) {
    return html`<div class="item ${child ? "child" : ""}">
      <sl-input class="name" size="small" label=${t("New name for {c.name}", [c.name])} .value=${c.name}
        @sl-change=${(e: Event) => this.#rename(c, (e.target as HTMLInputElement).value)}></sl-input>
      <sl-button size="small" ?disabled=${!neighbour(this.categories, c, -1)} @click=${() => this.#move(c, -1)}>${t("Move {c.name} up", [c.name])}</sl-button>
      <sl-button size="small" ?disabled=${!neighbour(this.categories, c, 1)} @click=${() => this.#move(c, 1)}>${t("Move {c.name} down", [c.name])}</sl-button>
      <sl-button size="small" variant="danger" outline @click=${() => void this.#delete(c)}>${t("Delete")}</sl-button>
    </div>`;
  }

  #report(r: LibraryReport) {
    const reason = REPORT_REASONS.find((x) => x.reason === r.reason)?.label ?? r.reason;
    return html`<div class="report">
      <span><strong>“${r.item.title}”</strong> · ${r.comment ? html`“${r.comment.text}”` : t("a video")}</span>
      <span>${t(reason)}</span>
      ${r.details ? html`<span class="note">${r.details}</span>` : nothing}
      <div class="row">
        ${r.comment
          ? html`<sl-button size="small" variant="danger" outline @click=${() => this.#settle(r, "deleted")}>${t("Delete the comment")}</sl-button>`
          : html`<sl-button size="small" variant="danger" outline @click=${() => this.#settle(r, "removed")}>${t("Remove the video")}</sl-button>`}
        <sl-button size="small" @click=${() => this.#settle(r, "dismissed")}>${t("Dismiss")}</sl-button>
      </div>
    </div>`;
  }

  override render() {
    const tops = this.categories.filter((c) => c.parentId === null).sort((a, b) => a.position - b.position);
    const value = (e: Event) => String((e.target as HTMLInputElement).value);
    return html`<h1>${t("Library settings")}</h1>
      ${this.outcome()}
      <section>
        <p class="note">
          ${t("Group {org.name}'s videos into categories, such as departments, ministries or resources. A category can go inside a top-level one.", [this.org.name])}
        </p>
        <form class="row" @submit=${(e: Event) => this.#add(e)}>
          <sl-input label=${t("New category")} placeholder=${t("Training videos")} .value=${this.name} @sl-input=${(e: Event) => (this.name = value(e))}></sl-input>
          <sl-select label=${t("Inside")} .value=${this.parent} @sl-change=${(e: Event) => (this.parent = value(e))}>
            <sl-option value="">${t("None (top level)")}</sl-option>
            ${tops.map((c) => html`<sl-option value=${c.id}>${c.name}</sl-option>`)}
          </sl-select>
          <sl-button type="submit" ?disabled=${!this.name.trim()}>${t("Add category")}</sl-button>
        </form>
        ${categoryTree(this.categories).map((p) => this.#category(p.category, p.parent !== null))}
      </section>
      ${this.settings
        ? html`<section>
            <h2>${t("Publishing and comments")}</h2>
            <sl-select label=${t("Who can publish")} .value=${this.settings.publishers}
              @sl-change=${(e: Event) => this.#change({ publishers: value(e) as LibrarySettings["publishers"] })}>
              <sl-option value="members">${t("Members and admins")}</sl-option>
              <sl-option value="admins">${t("Admins only")}</sl-option>
            </sl-select>
            <sl-switch ?checked=${this.settings.comments} help-text=${t("When this is off, no video takes comments, whatever its creator chose. Existing comments stay hidden until you turn this back on.")}
              @sl-change=${(e: Event) => this.#change({ comments: (e.target as HTMLInputElement).checked })}
              >${t("Allow comments in {org.name}", [this.org.name])}</sl-switch>
          </section>`
        : nothing}
      <section>
        <h2>${t("Reports")}</h2>
        ${this.reports.length === 0
          ? html`<p class="note">${t("No reports. When someone reports a video or a comment, it's listed here.")}</p>`
          : this.reports.map((r) => this.#report(r))}
      </section>
      <velmora-library-confirm></velmora-library-confirm>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-settings": LibrarySettingsPage;
  }
}
