import "@shoelace-style/shoelace/dist/components/input/input.js";
import { css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import { dayText } from "../account/format";
import { ownerApi, type RelayBroadcast, type RelayReport } from "./owner-api";
import { dollars, durationText, smallNumber, utcMonth } from "./owner-format";

// Streaming: the relay's usage for one month, measured against its ceilings.

@customElement("velmora-owner-streaming")
export class OwnerStreaming extends CallPart {
  static override styles = [
    accountStyles,
    css`
      dl {
        display: grid;
        grid-template-columns: max-content 1fr;
        gap: var(--sl-spacing-2x-small) var(--sl-spacing-medium);
        margin: 0;
      }
      dd {
        margin: 0;
      }
    `,
  ];

  @state() private month = utcMonth();
  @state() private report: RelayReport | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#load();
  }

  async #load(): Promise<void> {
    await this.run(async () => {
      this.report = await ownerApi.relay(this.month);
    });
  }

  #line(b: RelayBroadcast) {
    return html`<div class="item">
      ${t("{b.startedAt ? day(b.startedAt) : t(\"not started\")} · {b.kind} · {b.state} · {Math.round(b.chargedSeconds / 60)} min to {b.destinations}", [
        b.startedAt ? dayText(b.startedAt) : t("not started"),
        b.kind,
        b.state,
        Math.round(b.chargedSeconds / 60),
        b.destinations,
      ])}
      <span class="note">${b.owner.org ?? b.owner.user ?? ""}</span>
    </div>`;
  }

  #report(r: RelayReport) {
    const figures: [string, string][] = [
      [t("Broadcasts"), String(r.broadcasts)],
      [t("Hours"), smallNumber(r.hours)],
      [t("Platform-hours"), smallNumber(r.platformHours)],
      [t("Egress"), t("{report.egressGb.toFixed(1)} GB", [r.egressGb.toFixed(1)])],
      [t("Cost, measured"), dollars(r.cost.measured)],
      [t("Cost, worst case"), dollars(r.cost.worst)],
      [t("Most at once"), t("{report.peak.copy.n} of {report.peak.max.copy}", [r.peak.copy.n, r.peak.max.copy])],
      [t("Most encoded at once"), t("{report.peak.encode.n} of {report.peak.max.encode}", [r.peak.encode.n, r.peak.max.encode])],
      [t("{report.long.overHours} h or longer", [r.long.overHours]), String(r.long.list.length)],
    ];
    return html`<dl>${figures.map(([k, v]) => html`<dt>${k}</dt><dd>${v}</dd>`)}</dl>
      ${r.peak.copy.at ? html`<p>${t("The month's peak was {day(report.peak.copy.at)}.", [dayText(r.peak.copy.at)])}</p>` : nothing}
      <p class="note">
        ${t(
          "“Most at once” is measured against the relay's two ceilings, the service settings VELMORA_RELAY_MAX and VELMORA_RELAY_ENCODERS_MAX. Past half of either, the operators get an alert.",
        )}
      </p>
      <h3>${t("Running now")}</h3>
      ${r.running.length ? r.running.map((b) => this.#line(b)) : html`<p>${t("Nothing is streaming through Velmora now.")}</p>`}
      ${r.long.list.length
        ? html`<h3>${t("Most hours")}</h3>
            ${r.long.list.map((b) => html`<div class="item">${durationText(b.chargedSeconds)} · ${b.owner.org ?? b.owner.user ?? ""}</div>`)}`
        : nothing}
      <h3>${t("Recent")}</h3>
      ${r.recent.length ? r.recent.map((b) => this.#line(b)) : html`<p>${t("Nothing streamed through Velmora this month.")}</p>`}`;
  }

  override render() {
    return html`<section>
      <h2>${t("Streaming")}</h2>
      <form class="row" @submit=${(e: Event) => (e.preventDefault(), void this.#load())}>
        <sl-input label=${t("Month")} type="month" .value=${this.month}
          @sl-change=${(e: Event) => ((this.month = (e.target as HTMLInputElement).value || utcMonth()), void this.#load())}></sl-input>
      </form>
      ${this.outcome()} ${this.report ? this.#report(this.report) : nothing}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-owner-streaming": OwnerStreaming;
  }
}
