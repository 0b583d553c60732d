import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { inApp } from "../base/platform";
import { Tracking, watch } from "../base/reactive";
import { accountStore } from "../cloud/account-store";
import { t } from "../i18n/index";
import { activeBroadcasts, RelayedBroadcast } from "./relayed-broadcast";
import "./watch-link-panel";

/** How often the service's broadcasts are looked up again. */
const restoreEveryMs = 5 * 60_000;
const hourMs = 3_600_000;

/** Whether the end bar shows `b`: its input has ended and it is still going out, or about to. */
export function showsOnEndBar(b: Pick<RelayedBroadcast, "inputEnded" | "over" | "cloud" | "upload">, now: number): boolean {
  if (!b.inputEnded) return false;
  const c = b.cloud;
  const waitingVideo = c.kind === "video" && c.state === "waiting" && b.upload.state === "done";
  return !(waitingVideo && (c.startAt ?? 0) > now + hourMs);
}

/**
 * The bars of broadcasts that go on through the service after this window stopped sending: the
 * stream the user ended the recording of while viewers are still behind, or one restored from an
 * earlier run. Each shows its watch-link panel and "End stream now".
 */
@customElement("velmora-relayed-broadcast-bars")
export class RelayedBroadcastBars extends Tracking(LitElement) {
  static override styles = css`
    .bar {
      display: flex;
      align-items: flex-start;
      gap: var(--sl-spacing-medium);
      padding: var(--sl-spacing-x-small) var(--sl-spacing-medium);
      background: var(--sl-color-primary-50);
      border-bottom: 1px solid var(--sl-color-primary-200);
    }
    .bar strong {
      white-space: nowrap;
    }
    velmora-watch-link-panel {
      flex: 1;
    }
  `;

  @state() private now = Date.now();
  #clock: ReturnType<typeof setInterval> | undefined;
  #restorer: ReturnType<typeof setInterval> | undefined;
  #stops: (() => void)[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    this.#clock = setInterval(() => (this.now = Date.now()), 1000);
    if (!inApp()) return;
    this.#stops.push(
      watch(
        () => accountStore.signedIn && !accountStore.unconfirmed,
        (ready) => {
          clearInterval(this.#restorer);
          if (!ready) return;
          this.#restore();
          this.#restorer = setInterval(() => this.#restore(), restoreEveryMs);
        },
        true,
      ),
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearInterval(this.#clock);
    clearInterval(this.#restorer);
    for (const stop of this.#stops.splice(0)) stop();
  }

  #restore(): void {
    RelayedBroadcast.restore().catch((error: unknown) => console.warn("Couldn't look up the broadcasts still going out:", error));
  }

  override render() {
    const shown = activeBroadcasts.filter((b) => showsOnEndBar(b, this.now));
    if (shown.length === 0) return nothing;
    return html`${shown.map(
      (b) => html`<div class="bar" data-id=${b.id}>
        <strong>${t("Streaming through Velmora")}</strong>
        <velmora-watch-link-panel .broadcast=${b}></velmora-watch-link-panel>
        ${b.over ? nothing : html`<sl-button size="small" variant="danger" class="end" @click=${() => void b.stop().then(() => (this.now = Date.now()))}>${t("End stream now")}</sl-button>`}
      </div>`,
    )}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-relayed-broadcast-bars": RelayedBroadcastBars;
  }
}
