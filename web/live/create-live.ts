import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/spinner/spinner.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { toast } from "../base/notices";
import { inApp } from "../base/platform";
import { Tracking, watch } from "../base/reactive";
import { recordingActivity } from "../base/recording";
import { screens } from "../base/screens";
import type { RecordSource } from "../base/settings";
import { openExternal } from "../base/site";
import "../cloud/share/qr-panel";
import { t } from "../i18n/index";
import { canStreamHere, canStreamScreenHere, presetOf, serviceDestination } from "./destinations";
import { openGoLive } from "./go-live-dialog";
import { liveAhead } from "./live-ahead";
import { liveDestinationsFor, relayOptionsNow, watchOptions } from "./relay-options";
import { copyText, showWatchQr } from "./watch-link-panel";
import { chooseDestinations, chosenDestinations, setWatchPage, streamRoute, streamSettings, withStreamKeys } from "./stream-settings";

/** How long after the last change the watch page's broadcast is made. */
export const prepareAfterMs = 600;

/**
 * The Create screen's live controls: the Go-live button naming where the next recording goes
 * live, "Don't go live", and, with a watch page, its link made ahead of time.
 */
@customElement("velmora-create-live")
export class CreateLive extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
    }
    .row {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: var(--sl-spacing-x-small);
    }
    .error {
      color: var(--sl-color-danger-600);
      font-size: var(--sl-font-size-small);
      margin: 0;
    }
    .busy {
      font-size: var(--sl-font-size-small);
      color: var(--sl-color-neutral-600);
    }
  `;

  @property() source: RecordSource = "camera";
  /** Drawn again when the broadcast made ahead changes (it is not reactive itself). */
  @state() private aheadVersion = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #stops: (() => void)[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    this.#stops.push(
      // Every change that shapes the broadcast makes it again, once the user pauses.
      watch(
        () => this.#shapeKey(),
        () => this.#schedulePrepare(),
        true,
      ),
      watch(
        () => screens.liveWanted,
        (wanted) => {
          if (!wanted) return;
          screens.liveWanted = false;
          void this.#goLive();
        },
        true,
      ),
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    for (const stop of this.#stops.splice(0)) stop();
    clearTimeout(this.#timer);
    // Leaving the new recording: a broadcast made ahead and never used goes.
    liveAhead.reset();
  }

  #live() {
    return liveDestinationsFor(this.source);
  }

  #shapeKey(): string {
    const s = streamSettings;
    return JSON.stringify([
      this.#live().map((d) => [d.id, d.server, d.key]),
      s.delayMinutes,
      s.quality,
      watchOptions(),
      streamRoute(),
    ]);
  }

  #schedulePrepare(): void {
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => void this.#prepare(), prepareAfterMs);
  }

  async #prepare(): Promise<void> {
    const live = this.#live();
    if (live.length === 0 || !streamSettings.watchPage || streamRoute() !== "velmora") {
      if (liveAhead.cloud || liveAhead.making) {
        liveAhead.drop();
        this.aheadVersion++;
      }
      return;
    }
    const key = this.#shapeKey();
    this.aheadVersion++;
    try {
      const destinations = await withStreamKeys(chosenDestinations());
      const options = await relayOptionsNow();
      if (key !== this.#shapeKey()) return;
      const pending = liveAhead.prepare(destinations, options);
      this.aheadVersion++;
      await pending;
    } catch (error) {
      liveAhead.error = error instanceof Error ? error.message : String(error);
    }
    this.aheadVersion++;
  }

  async #goLive(): Promise<void> {
    if (canStreamHere() && !canStreamScreenHere() && (this.source === "screen" || this.source === "both")) {
      let dialog = document.querySelector("velmora-needs-app-dialog") as (HTMLElement & { feature?: string; show(): Promise<void> }) | null;
      if (!dialog) {
        dialog = document.createElement("velmora-needs-app-dialog") as HTMLElement & { feature?: string; show(): Promise<void> };
        document.body.append(dialog);
      }
      dialog.feature = "screenLive";
      await dialog.show();
      return;
    }
    const { destinations } = await openGoLive({ action: t("Done") });
    if (destinations) chooseDestinations(destinations.map((d) => d.id));
  }

  #dontGoLive(): void {
    chooseDestinations([]);
    setWatchPage(false);
    liveAhead.drop();
    this.aheadVersion++;
  }

  #watchPage() {
    void this.aheadVersion;
    const url = liveAhead.cloud?.watchUrl;
    if (liveAhead.making) return html`<span class="busy"><sl-spinner></sl-spinner> ${t("Making the watch page")}</span>`;
    if (liveAhead.error) return html`<p class="error" role="alert">${liveAhead.error}</p>`;
    if (!url) return nothing;
    return html`<div class="row watch">
      <sl-button
        size="small"
        class="copy-watch"
        @click=${async () => {
          if (await copyText(url)) toast(t("Link copied."), "success", 2000);
        }}
        >${t("Copy the watch page's link")}</sl-button
      >
      <sl-button size="small" class="open-watch" @click=${() => void (inApp() ? openExternal(url) : window.open(url, "_blank", "noopener"))}>${t("Open the watch page")}</sl-button>
      <sl-button
        size="small"
        class="qr-watch"
        @click=${() => showWatchQr(url)}
        >${t("The watch page's QR code")}</sl-button
      >
    </div>`;
  }

  override render() {
    const live = this.#live();
    const recording = recordingActivity.active;
    const noVideo = this.source === "audio";
    const names = live.map((d) => (d.id === serviceDestination.id ? "Velmora" : d.name || t(presetOf(d.preset)?.name ?? d.preset)));
    return html`<div class="row">
        <sl-button
          size="small"
          class="go-live"
          variant=${live.length > 0 ? "danger" : "default"}
          ?disabled=${recording || noVideo}
          title=${noVideo ? t("Going live needs video. Choose Camera, Screen, or Screen and camera.") : t("Stream to YouTube, Facebook or another service while recording")}
          @click=${() => void this.#goLive()}
        >
          <sl-icon slot="prefix" name="broadcast"></sl-icon>
          ${live.length > 0 ? t("Live on {liveNames}", [names.join(", ")]) : t("Go live on…")}
        </sl-button>
        ${live.length > 0 && !recording ? html`<sl-button size="small" variant="text" class="dont" @click=${() => this.#dontGoLive()}>${t("Don't go live")}</sl-button>` : nothing}
      </div>
      ${live.length > 0 && streamSettings.watchPage && !recording ? this.#watchPage() : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-create-live": CreateLive;
  }
}
