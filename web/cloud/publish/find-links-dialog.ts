import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { defaultFilters, findLinks, linkStore, shownTitle, type LinkFilters, type ListedLink } from "./link-store";

// "Find links": every filter combined, ranked by the search or sorted by the order.

const choices: { key: keyof LinkFilters; label: string; options: [string, string][] }[] = [
  { key: "type", label: "Type", options: [["all", "All"], ["videos", "Videos"], ["projects", "Projects"]] },
  { key: "made", label: "Made", options: [["any", "Any time"], ["30", "In the last 30 days"], ["90", "In the last 90 days"], ["365", "In the last year"], ["older", "Over a year ago"]] },
  { key: "watched", label: "Watched", options: [["any", "Watched or not"], ["watched", "Watched"], ["unwatched90", "Not watched in 90 days"]] },
  { key: "access", label: "Who can watch", options: [["any", "Any setting"], ["anyone", "Anyone with the link"], ["invited", "Only people you invite"]] },
  { key: "order", label: "Order", options: [["newest", "Newest first"], ["oldest", "Oldest first"], ["views", "Most views first"], ["name", "By name"]] },
];

@customElement("velmora-find-links-dialog")
export class FindLinksDialog extends LitElement {
  static override styles = css`
    .filters { display: grid; grid-template-columns: repeat(auto-fill, minmax(11rem, 1fr)); gap: var(--sl-spacing-small); }
    .note { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    ul { list-style: none; padding: 0; max-height: 45vh; overflow: auto; }
    li { display: flex; gap: var(--sl-spacing-small); align-items: center; padding: 2px 0; }
    li .what { flex: 1; min-width: 0; }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private filters: LinkFilters = { ...defaultFilters };
  private pick: ((link: ListedLink) => void) | undefined;

  async open(onPick?: (link: ListedLink) => void): Promise<void> {
    this.pick = onPick;
    this.filters = { ...defaultFilters };
    await this.updateComplete;
    await this.dialog.show();
  }

  override render() {
    const found = findLinks(linkStore.all.filter((l) => !l.revokedAt), this.filters);
    const set = (key: keyof LinkFilters) => (e: Event) => (this.filters = { ...this.filters, [key]: (e.target as HTMLInputElement).value });
    return html`<sl-dialog label=${t("Find links")} style="--width: 44rem">
      <sl-input label=${t("Search by name or address")} clearable .value=${this.filters.search} @sl-input=${set("search")}></sl-input>
      <div class="filters">
        ${choices.map(
          (c) => html`<sl-select label=${t(c.label)} value=${this.filters[c.key]} ?disabled=${c.key === "order" && !!this.filters.search.trim()} @sl-change=${set(c.key)}>
            ${c.options.map(([value, label]) => html`<sl-option value=${value}>${t(label)}</sl-option>`)}
          </sl-select>`,
        )}
      </div>
      ${this.filters.search.trim() ? html`<p class="note">${t("While searching, the best matches come first.")}</p>` : nothing}
      ${found.length
        ? html`<ul>${found.map((l) => html`<li><span class="what">${shownTitle(l)}<br /><span class="note">${l.url}</span></span>
              ${this.pick ? html`<sl-button size="small" @click=${() => this.pick?.(l)}>${t("Views")}</sl-button>` : nothing}</li>`)}</ul>`
        : html`<p>${t("No links match.")}</p>`}
      <sl-button slot="footer" variant="primary" @click=${() => this.dialog.hide()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-find-links-dialog": FindLinksDialog;
  }
}
