import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing, svg } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { locale, t } from "../../i18n/index";
import { errorText } from "../errors";
import type { LinkRecord } from "../share/links";
import { loadViews, type ViewStats } from "./analytics-calls";
import { shownTitle } from "./link-store";

// "Views": how many pressed play, how long they kept watching, and where and on what.

type Days = 7 | 30 | 90 | 365;

export const durationText = (s: number): string =>
  s < 60 ? t("{s} s", [Math.round(s)]) : s < 3600 ? t("{m} min", [Math.round(s / 60)]) : t("{h} h", [(s / 3600).toFixed(1)]);
const clock = (s: number) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, "0")}`;
const pct = (share: number) => `${Math.round(share * 100)}%`;
export const viewsText = (n: number): string => (n === 1 ? t("{n} view", [1]) : t("{n} views", [n]));

/** "80% were still watching at 0:10; 40% at 0:20; …" from the points at a quarter, half, three quarters and the end. */
export function keptWatchingSentence(points: readonly { at: number; share: number }[]): string {
  if (!points.length) return "";
  const picked = [0.25, 0.5, 0.75, 1].map((f) => points[Math.min(points.length - 1, Math.max(0, Math.ceil(points.length * f) - 1))]!);
  const kept = picked.filter((p, i) => i === 0 || (p.at !== picked[i - 1]!.at && p.share !== picked[i - 1]!.share));
  const [first, ...rest] = kept;
  return t("{share} were still watching at {at}", [pct(first!.share), clock(first!.at)]) + rest.map((p) => "; " + t("{share} at {at}", [pct(p.share), clock(p.at)])).join("");
}

@customElement("velmora-views-dialog")
export class ViewsDialog extends LitElement {
  static override styles = css`
    .figures { display: grid; grid-template-columns: repeat(4, 1fr); gap: var(--sl-spacing-small); }
    .figure strong { display: block; font-size: var(--sl-font-size-x-large); }
    .note { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    .error { color: var(--sl-color-danger-700); }
    .bars { display: flex; align-items: flex-end; gap: 1px; height: 80px; }
    .bars span { flex: 1; background: var(--sl-color-primary-500); min-height: 1px; }
    svg { width: 100%; height: 80px; }
    h3 { font-size: var(--sl-font-size-medium); margin: var(--sl-spacing-medium) 0 var(--sl-spacing-2x-small); }
    table { border-collapse: collapse; width: 100%; }
    td, th { text-align: left; padding: 2px var(--sl-spacing-x-small); }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private link: LinkRecord | null = null;
  @state() private days: Days = 30;
  @state() private stats: ViewStats | null = null;
  @state() private failure = "";
  private run = 0;

  async open(link: LinkRecord): Promise<void> {
    this.link = link;
    this.days = 30;
    await this.updateComplete;
    void this.dialog.show();
    void this.load();
  }

  private async load() {
    const run = ++this.run; // a newer load wins over an older one
    this.failure = "";
    this.stats = null;
    try {
      const stats = await loadViews(this.link!.token, this.days);
      if (run === this.run) this.stats = stats;
    } catch (err) {
      if (run === this.run) this.failure = errorText(err);
    }
  }

  override render() {
    const periods: [Days, string][] = [[7, "Last 7 days"], [30, "Last 30 days"], [90, "Last 90 days"], [365, "Last year"]];
    return html`<sl-dialog label=${this.link ? t("Views: {title}", [shownTitle(this.link)]) : ""}>
      <sl-select label=${t("Period")} value=${String(this.days)} @sl-change=${(e: Event) => { this.days = Number((e.target as HTMLSelectElement).value) as Days; void this.load(); }}>
        ${periods.map(([d, label]) => html`<sl-option value=${String(d)}>${t(label)}</sl-option>`)}
      </sl-select>
      ${this.failure ? html`<p class="error">${this.failure}</p>` : this.stats ? this.body(this.stats) : html`<p>${t("Loading…")}</p>`}
      <p class="note">${t("A view counts when someone presses play. If a project doesn't keep viewers' answers, each view counts as a separate viewer. No IP addresses are kept.")}</p>
      <sl-button slot="footer" variant="primary" @click=${() => this.dialog.hide()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }

  private body(s: ViewStats) {
    if (!s.views) return html`<p>${t("No views in this period. A view counts when someone presses play, and counting started in November 2026.")}</p>`;
    const busiest = Math.max(1, ...s.byDay.map((d) => d.views));
    const last = s.dropOff.at(-1)?.at ?? 0;
    const span = Math.max(s.duration, last, 1);
    const line = s.dropOff.map((p) => `${(p.at / span) * 100},${(1 - p.share) * 100}`).join(" ");
    const day = (text: string) => { const [, m, d] = text.split("-"); return `${Number(m)}/${Number(d)}`; };
    const named = (entries: [string, number | undefined][]) => entries.filter(([, n]) => n).sort((a, b) => b[1]! - a[1]!);
    const sources = named([[t("The link"), s.sources.link], [t("Embedded"), s.sources.embed], [t("Velmora Library"), s.sources.library], ...s.sites.map((x): [string, number] => [x.site, x.views])]);
    const devices = named([[t("Computers"), s.devices.computer], [t("Tablets"), s.devices.tablet], [t("Phones"), s.devices.phone]]);
    return html`
      <div class="figures">
        <div class="figure"><strong>${s.views.toLocaleString(locale())}</strong>${t("Views")}</div>
        <div class="figure"><strong>${s.viewers.toLocaleString(locale())}</strong>${t("Viewers")}</div>
        <div class="figure"><strong>${durationText(s.watchedSeconds)}</strong>${t("Watched")}</div>
        <div class="figure"><strong>${s.completed.toLocaleString(locale())}</strong>${t("Finished")}</div>
      </div>
      <p>${t("Average view")}: ${durationText(s.averageSeconds)} · ${t("Average watched")}: ${pct(s.averageShare)}</p>
      <h3>${t("Views by day")}</h3>
      <div class="bars">${s.byDay.map((d) => html`<span title=${`${d.day}: ${viewsText(d.views)}`} style="height: ${(d.views / busiest) * 100}%"></span>`)}</div>
      <p class="note">${day(s.byDay[0]!.day)} – ${day(s.byDay.at(-1)!.day)}</p>
      ${s.dropOff.length
        ? html`<h3>${t("Who kept watching")}</h3>
            <svg viewBox="0 0 100 100" preserveAspectRatio="none">${svg`<polyline points=${line} fill="none" stroke="currentColor" stroke-width="2" vector-effect="non-scaling-stroke"></polyline>`}</svg>
            <p>${keptWatchingSentence(s.dropOff)}</p>`
        : nothing}
      ${s.steps.length ? html`<h3>${t("Steps reached")}</h3><table>${s.steps.map((x) => html`<tr><td>${x.stepId}</td><td>${x.views}</td></tr>`)}</table>` : nothing}
      ${sources.length ? html`<h3>${t("Watched from")}</h3><table>${sources.map(([n, c]) => html`<tr><td>${n}</td><td>${c}</td></tr>`)}</table>` : nothing}
      ${devices.length ? html`<h3>${t("Devices")}</h3><table>${devices.map(([n, c]) => html`<tr><td>${n}</td><td>${c}</td></tr>`)}</table>` : nothing}
      ${s.perViewer && s.people
        ? html`<h3>${t("Each viewer")}</h3>
            <table>
              <tr><th>${t("Viewer")}</th><th>${t("Views")}</th><th>${t("Watched")}</th><th>${t("Finished")}</th><th>${t("Last viewed")}</th></tr>
              ${s.people.map((p) => html`<tr><td>${p.name ?? (p.viewerId.startsWith("anon:") ? t("Someone") : t("A signed-in viewer"))}</td><td>${p.views}</td><td>${durationText(p.watched)}</td><td>${p.completed ? t("Yes") : t("No")}</td><td>${new Date(p.lastViewedAt).toLocaleDateString(locale())}</td></tr>`)}
            </table>`
        : nothing}
      ${s.truncated ? html`<p class="note">${t("Only the latest {n} views are counted here.", [s.views.toLocaleString(locale())])}</p>` : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-views-dialog": ViewsDialog;
  }
}
