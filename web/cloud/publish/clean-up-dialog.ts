import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { locale, t } from "../../i18n/index";
import { errorText } from "../errors";
import { cleanUpRules, linkStore, shownTitle, type CleanUpRule, type ListedLink } from "./link-store";

// "Clean up share links": pick a rule, untick what to keep, turn the rest off.

const day = (at: string | number | null | undefined) => (at === null || at === undefined ? "" : new Date(at).toLocaleDateString(locale(), { year: "numeric", month: "short", day: "numeric" }));
const viewsText = (n: number) => (n === 1 ? t("{n} view", [1]) : t("{n} views", [n]));

@customElement("velmora-clean-up-dialog")
export class CleanUpDialog extends LitElement {
  static override styles = css`
    .note, .meta { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    .error { color: var(--sl-color-danger-700); }
    ul { list-style: none; padding: 0; margin: var(--sl-spacing-small) 0; max-height: 50vh; overflow: auto; }
    li { padding: 2px 0; }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private rule: CleanUpRule = cleanUpRules[0]!;
  @state() private selected = new Set<string>();
  @state() private progress = "";
  @state() private failure = "";
  @state() private busy = false;

  private get items(): ListedLink[] {
    return this.rule.items(linkStore.live);
  }

  async open(): Promise<void> {
    this.choose(cleanUpRules[0]!);
    await this.updateComplete;
    await this.dialog.show();
  }

  private choose(rule: CleanUpRule) {
    this.rule = rule;
    this.selected = new Set(this.items.map((l) => l.token)); // every entry starts selected
    this.failure = "";
    this.progress = "";
  }

  private async turnOff() {
    const tokens = this.items.filter((l) => this.selected.has(l.token)).map((l) => l.token);
    this.busy = true;
    this.failure = "";
    try {
      await linkStore.turnOffLinks(tokens, (done, of) => (this.progress = t("Turned off {done} of {of}…", [done, of])));
      await this.dialog.hide();
    } catch (err) {
      this.failure = errorText(err);
      // What failed may be off already (turned off elsewhere): the list shows the service's view.
      await linkStore.load();
      this.selected = new Set(this.items.filter((l) => this.selected.has(l.token)).map((l) => l.token));
    } finally {
      this.busy = false;
    }
  }

  override render() {
    const items = this.items;
    const count = items.filter((l) => this.selected.has(l.token)).length;
    return html`<sl-dialog label=${t("Clean up share links")}>
      <p class="note">${t("Turned-off links stop playing for anyone who has them. This can't be undone.")}</p>
      <sl-select label=${t("Show")} value=${this.rule.value} @sl-change=${(e: Event) => this.choose(cleanUpRules.find((r) => r.value === (e.target as HTMLSelectElement).value)!)}>
        ${cleanUpRules.map((r) => html`<sl-option value=${r.value}>${t(r.label)}</sl-option>`)}
      </sl-select>
      ${items.length
        ? html`<p>
              <sl-button size="small" variant="text" @click=${() => (this.selected = new Set(items.map((l) => l.token)))}>${t("Select all")}</sl-button>
              <sl-button size="small" variant="text" @click=${() => (this.selected = new Set())}>${t("Select none")}</sl-button>
            </p>
            <ul>
              ${items.map(
                (l) => html`<li>
                  <sl-checkbox ?checked=${this.selected.has(l.token)}
                    @sl-change=${(e: Event) => { const next = new Set(this.selected); if ((e.target as HTMLInputElement).checked) next.add(l.token); else next.delete(l.token); this.selected = next; }}>
                    ${shownTitle(l)}
                    <div class="meta">${l.lastViewedAt ? t("Made {made} · {views} · last watched {last}", [day(l.createdAt), viewsText(l.views ?? 0), day(l.lastViewedAt)]) : t("Made {made} · never watched", [day(l.createdAt)])}</div>
                  </sl-checkbox>
                </li>`,
              )}
            </ul>`
        : html`<p>${t("No links match.")}</p>`}
      ${this.progress ? html`<p class="note">${this.progress}</p>` : nothing}
      ${this.failure ? html`<p class="error">${this.failure}</p>` : nothing}
      <sl-button slot="footer" @click=${() => this.dialog.hide()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="danger" ?disabled=${count === 0} ?loading=${this.busy} @click=${() => this.turnOff()}>
        ${count === 0 ? t("Nothing selected") : count === 1 ? t("Turn off 1 link") : t("Turn off {n} links", [count])}
      </sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-clean-up-dialog": CleanUpDialog;
  }
}
