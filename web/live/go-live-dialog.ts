import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio-button/radio-button.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { inApp } from "../base/platform";
import { Tracking } from "../base/reactive";
import { openExternal } from "../base/site";
import { accountStore } from "../cloud/account-store";
import "../cloud/share/watch-access-picker";
import type { WatchAccessChange } from "../cloud/share/watch-access-picker";
import { sharingOffText } from "../cloud/sync-engine";
import { possessive, t } from "../i18n/index";
import { broadcastApi, type StreamingHours } from "./broadcast-api";
import { canStreamHere, checkDestination, isEncrypted, newDestination, presetOf, streamPresets, type PresetId, type StreamDestination } from "./destinations";
import { combinedCaptionNote, nextWholeHour, qualityLabel, scheduleProblem, type CaptionMode } from "./live-texts";
import { checklistOf, presetGuides } from "./preset-guides";
import { broadcastOwner } from "./relay-options";
import { uploadEstimate, type StreamQuality } from "./stream-args";
import {
  chooseDestinations,
  delayChoices,
  removeDestination,
  saveDestination,
  setChatMode,
  setQuality,
  setRewind,
  setRoute,
  setWatchAccess,
  setWatchPage,
  streamSettings,
  withStreamKeys,
  type ChatMode,
} from "./stream-settings";

export interface GoLiveOptions {
  /** The main button's label; "Done" when not given. */
  action?: string;
  /** At least one destination must be chosen. */
  needsOne?: boolean;
  /** The dialog schedules a video. */
  scheduleOnly?: boolean;
  title?: string;
  durationSeconds?: number;
  captions?: CaptionMode;
}

type View = "list" | "picker" | "setup";

/** A "datetime-local" value for an epoch time, in this computer's zone. */
function localInput(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

/**
 * Where to go live: the destinations the user set up (each with its checklist and key), the
 * service's watch page, the quality and, in the app, whether the stream goes from this computer
 * or through Velmora. It answers the chosen destinations, or null when cancelled.
 */
@customElement("velmora-go-live-dialog")
export class GoLiveDialog extends Tracking(LitElement) {
  static override styles = css`
    sl-dialog::part(panel) {
      width: min(40rem, 95vw);
    }
    .section {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      margin-block-end: var(--sl-spacing-medium);
    }
    .dest {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
      flex-wrap: wrap;
    }
    .dest sl-checkbox {
      flex: 1;
    }
    .meta,
    .help {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
      margin: 0;
    }
    .warning {
      color: var(--sl-color-warning-700);
      font-size: var(--sl-font-size-small);
      margin: 0;
    }
    .error {
      color: var(--sl-color-danger-600);
      margin: 0;
    }
    .large {
      display: grid;
      grid-template-columns: 1fr 1fr;
      gap: var(--sl-spacing-small);
    }
    .small {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small);
    }
    .watch-choice {
      border: 1px solid var(--sl-color-neutral-300);
      border-radius: var(--sl-border-radius-medium);
      padding: var(--sl-spacing-small);
    }
    .step {
      display: flex;
      flex-direction: column;
      gap: 0.2rem;
    }
    .step a {
      font-size: var(--sl-font-size-small);
      margin-inline-start: 1.6rem;
    }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private view: View = "list";
  @state() private chosen: string[] = [];
  @state() private watchPage = false;
  @state() private options: GoLiveOptions = {};
  @state() private scheduled = "";
  @state() private videoTitle = "";
  @state() private routeProblem: string | null = null;
  @state() private hours: StreamingHours | null = null;
  @state() private draft: StreamDestination | null = null;
  @state() private draftIsNew = false;
  @state() private editServer = false;
  @state() private setupError = "";
  @state() private listError = "";

  #resolve: ((answer: StreamDestination[] | null) => void) | null = null;
  #answer: StreamDestination[] | null = null;
  #startAt: number | null = null;
  #chosenTitle: string | null = null;

  /** Shows the dialog; resolves with the chosen destinations (keys filled in), or null when cancelled. */
  open(options: GoLiveOptions = {}): Promise<StreamDestination[] | null> {
    const ids = new Set(streamSettings.destinations.map((d) => d.id));
    this.chosen = streamSettings.chosen.filter((id) => ids.has(id));
    this.watchPage = streamSettings.watchPage;
    this.options = { ...options };
    this.scheduled = localInput(nextWholeHour(Date.now()));
    this.videoTitle = options.title ?? "";
    this.view = streamSettings.destinations.length > 0 || this.watchPage ? "list" : "picker";
    this.draft = null;
    this.setupError = "";
    this.listError = "";
    this.#answer = null;
    this.#startAt = null;
    this.#chosenTitle = null;
    void this.#checkRoute();
    return new Promise((resolve) => {
      this.#resolve = resolve;
      void this.updateComplete.then(() => this.dialog.show());
    });
  }

  /** The chosen start time of a scheduled stream, or null. */
  startAt(): number | null {
    return this.#startAt;
  }

  chosenTitle(): string | null {
    return this.#chosenTitle;
  }

  async #checkRoute(): Promise<void> {
    this.hours = null;
    this.routeProblem = null;
    if (!canStreamHere()) return void (this.routeProblem = t("Streaming through Velmora isn't available here."));
    if (!accountStore.signedIn) return void (this.routeProblem = t("Sign in to stream through Velmora."));
    if (accountStore.unconfirmed) return void (this.routeProblem = t("To stream through Velmora, confirm your email on the Account screen."));
    if (accountStore.sharingOff) return void (this.routeProblem = t(sharingOffText));
    try {
      const hours = await broadcastApi.hours();
      if (!hours.available) this.routeProblem = t("Streaming through Velmora isn't available yet.");
      else this.hours = hours;
    } catch {
      this.routeProblem = t("Can't reach Velmora to stream through it.");
    }
  }

  /** Streaming through the service, as this dialog's choices stand. */
  get #throughService(): boolean {
    return this.options.scheduleOnly === true || this.watchPage || !inApp() || streamSettings.route === "velmora";
  }

  #serviceProblem(): string | null {
    if (!this.#throughService) return null;
    if (this.routeProblem) return this.routeProblem;
    if (!this.hours) return null;
    const owner = broadcastOwner(this.hours);
    if (!owner) return t("This month's streaming hours are used up.");
    if (this.chosen.length > owner.destinations) return t("Through Velmora, you can stream to {who.destinations} destinations at most.", [owner.destinations]);
    return null;
  }

  #chosenRecords(): StreamDestination[] {
    return this.chosen.map((id) => streamSettings.destinations.find((d) => d.id === id)).filter((d): d is StreamDestination => d !== undefined);
  }

  #editDestination(d: StreamDestination, isNew: boolean): void {
    this.draft = { ...d, checked: [...d.checked] };
    this.draftIsNew = isNew;
    this.editServer = false;
    this.setupError = "";
    this.view = "setup";
    // The key the keychain holds is shown (hidden) in the key field.
    if (!isNew && d.key === "")
      void withStreamKeys([d]).then(([filled]) => {
        if (this.draft?.id === d.id && filled && this.draft.key === "") this.draft = { ...this.draft, key: filled.key };
      });
  }

  /** Typing changes the draft as it is now: an event may come before the last change was drawn. */
  #edit(change: Partial<StreamDestination>): void {
    if (this.draft) this.draft = { ...this.draft, ...change };
  }

  #pick(preset: PresetId): void {
    this.#editDestination(newDestination(preset), true);
  }

  #save(): void {
    const d = this.draft;
    if (!d) return;
    const problem = checkDestination(d);
    if (problem) {
      this.setupError = problem;
      return;
    }
    saveDestination({ ...d, name: d.name.trim(), server: d.server.trim(), key: d.key.trim() });
    if (this.draftIsNew && !this.chosen.includes(d.id)) this.chosen = [...this.chosen, d.id];
    this.draft = null;
    this.view = "list";
  }

  #toggleStep(id: string, on: boolean): void {
    const d = this.draft;
    if (!d) return;
    const checked = on ? [...new Set([...d.checked, id])] : d.checked.filter((c) => c !== id);
    this.draft = { ...d, checked };
    // Ticks of a saved destination are kept as they are made.
    const saved = streamSettings.destinations.find((x) => x.id === d.id);
    if (saved && !this.draftIsNew) saveDestination({ ...saved, checked });
  }

  async #finish(): Promise<void> {
    this.listError = "";
    const chosen = this.#chosenRecords();
    if (this.options.needsOne && chosen.length === 0 && !this.watchPage) {
      this.listError = t("Choose where to go live.");
      return;
    }
    const service = this.#serviceProblem();
    if (service && (this.watchPage || this.options.scheduleOnly)) {
      this.listError = service;
      return;
    }
    if (this.options.scheduleOnly) {
      const at = this.scheduled === "" ? null : new Date(this.scheduled).getTime();
      const problem = scheduleProblem(at, Date.now(), chosen);
      if (problem) {
        this.listError = problem;
        return;
      }
      this.#startAt = this.routeProblem ? null : at;
      this.#chosenTitle = this.videoTitle.trim() || null;
    }
    // A watch page goes out through the service: the route says so, or the stored choice of the
    // watch page would read as off at the next start.
    if (this.watchPage && inApp() && streamSettings.route !== "velmora") setRoute("velmora");
    setWatchPage(this.watchPage);
    chooseDestinations(this.chosen);
    this.#answer = await withStreamKeys(chosen);
    await this.dialog.hide();
  }

  #onHide(event: Event): void {
    if (event.target !== this.dialog) return;
    const resolve = this.#resolve;
    this.#resolve = null;
    resolve?.(this.#answer);
  }

  #checklistSummary(d: StreamDestination): string {
    const steps = checklistOf(d.preset);
    const done = steps.filter((s) => d.checked.includes(s.id)).length;
    return done === steps.length ? t("Checklist: all done") : t("Checklist: {done} of {total} done", [done, steps.length]);
  }

  #renderPicker() {
    const large = streamPresets.filter((p) => p.id === "youtube" || p.id === "facebook");
    const small = streamPresets.filter((p) => p.id !== "youtube" && p.id !== "facebook");
    return html`<div class="section picker">
      <h3>${t("Where to go live")}</h3>
      ${this.routeProblem === null || !this.options.scheduleOnly
        ? html`<div class="watch-choice">
            <sl-button
              class="watch-page"
              variant="primary"
              ?disabled=${this.routeProblem !== null}
              @click=${() => {
                this.watchPage = true;
                this.view = "list";
              }}
              >${t("Velmora watch page")}</sl-button
            >
            <p class="help">${t("Viewers watch and chat on a Velmora page that you can share with anyone or put on your website.")}</p>
            ${this.routeProblem ? html`<p class="warning">${this.routeProblem}</p>` : nothing}
          </div>`
        : nothing}
      <div class="large">
        ${large.map((p) => html`<sl-button size="large" class="preset" data-preset=${p.id} @click=${() => this.#pick(p.id)}><sl-icon slot="prefix" name=${p.icon}></sl-icon>${p.name}</sl-button>`)}
      </div>
      <div class="small">
        ${small.map(
          (p) => html`<sl-button size="small" class="preset" data-preset=${p.id} @click=${() => this.#pick(p.id)}><sl-icon slot="prefix" name=${p.icon}></sl-icon>${t(p.name)}</sl-button>`,
        )}
      </div>
    </div>`;
  }

  #renderSetup(d: StreamDestination) {
    const preset = presetOf(d.preset)!;
    const guide = presetGuides[d.preset];
    const presetName = t(preset.name);
    const steps = checklistOf(d.preset);
    const showServerField = preset.server === null || this.editServer;
    const serverOk = checkDestination({ ...d, key: "x" }) === null;
    const captions = this.options.captions ?? "after";
    return html`<div class="section setup">
      <h3>${t("Go live on {preset.name}", [presetName])}</h3>
      <details>
        <summary>${this.#checklistSummary(d)}</summary>
        ${steps.map(
          (s) => html`<div class="step">
            <sl-checkbox ?checked=${d.checked.includes(s.id)} @sl-change=${(e: Event) => this.#toggleStep(s.id, (e.target as HTMLInputElement).checked)}>${t(s.text)}</sl-checkbox>
            ${s.links.map((l) => html`<a href=${l.url} @click=${(e: Event) => (e.preventDefault(), void openExternal(l.url))}>${t(l.label)}</a>`)}
          </div>`,
        )}
      </details>
      ${guide.notes ? html`<p class="help">${t(guide.notes)}</p>` : nothing}
      ${combinedCaptionNote([preset], captions) ? html`<p class="help">${combinedCaptionNote([preset], captions)}</p>` : nothing}
      ${showServerField
        ? html`<sl-input
            class="server"
            label=${t("Server")}
            help-text=${guide.serverHelp ? t(guide.serverHelp) : ""}
            .value=${d.server}
            @sl-input=${(e: Event) => this.#edit({ server: (e.target as HTMLInputElement).value })}
          ></sl-input>`
        : html`<div>
            <div>${t("Server")}: <code>${d.server}</code> <sl-button size="small" variant="text" @click=${() => (this.editServer = true)}>${t("Change")}</sl-button></div>
            <p class="help">${t("This is {possessive(preset.name)} usual server. Change it only if {preset.name} gives you a different one.", [possessive(presetName), presetName])}</p>
          </div>`}
      ${serverOk && !isEncrypted(d.server) ? html`<p class="warning">${t("This server isn't encrypted (rtmp://), so the stream key travels as plain text.")}</p>` : nothing}
      <sl-input
        class="key"
        type="password"
        password-toggle
        autocomplete="off"
        label=${t("Stream key")}
        help-text=${t(guide.keyHelp)}
        .value=${d.key}
        @sl-input=${(e: Event) => this.#edit({ key: (e.target as HTMLInputElement).value })}
      ></sl-input>
      <p class="warning">${t("Anyone with a stream key can stream to that account, so keep it private.")}</p>
      <sl-input
        class="name"
        label=${t("Name")}
        help-text=${t("Your name for this destination, like “Sunday service”.")}
        placeholder=${presetName}
        .value=${d.name}
        @sl-input=${(e: Event) => this.#edit({ name: (e.target as HTMLInputElement).value })}
      ></sl-input>
      ${this.setupError ? html`<p class="error" role="alert">${this.setupError}</p>` : nothing}
    </div>`;
  }

  #renderWatchOptions() {
    const orgs = (accountStore.me?.orgs ?? []).map((o) => ({ id: o.id, name: o.name }));
    return html`<div class="section watch-options">
      <div class="dest">
        <sl-checkbox class="watch-page" checked @sl-change=${() => (this.watchPage = false)}>${t("Velmora watch page")}</sl-checkbox>
      </div>
      <sl-radio-group
        size="small"
        label=${t("Chat on the watch page")}
        value=${streamSettings.chatMode}
        @sl-change=${(e: Event) => setChatMode((e.target as HTMLInputElement).value as ChatMode)}
      >
        <sl-radio-button value="anyone">${t("Anyone, by a name they give")}</sl-radio-button>
        <sl-radio-button value="signed-in">${t("Signed-in viewers only")}</sl-radio-button>
        <sl-radio-button value="off">${t("No chat")}</sl-radio-button>
      </sl-radio-group>
      <sl-radio-group
        size="small"
        label=${t("Watching on the page")}
        value=${streamSettings.watchRewind ? "rewind" : "together"}
        @sl-change=${(e: Event) => setRewind((e.target as HTMLInputElement).value === "rewind")}
      >
        <sl-radio-button value="together">${t("Everyone at the same moment")}</sl-radio-button>
        <sl-radio-button value="rewind">${t("Viewers can rewind")}</sl-radio-button>
      </sl-radio-group>
      <velmora-watch-access-picker
        access=${streamSettings.watchAccess}
        orgId=${streamSettings.watchOrgId ?? ""}
        invites=${streamSettings.watchInvites}
        code=${streamSettings.watchCode}
        .orgs=${orgs}
        @access-change=${(e: CustomEvent<WatchAccessChange>) => {
          const c = e.detail;
          if ("access" in c) setWatchAccess({ watchAccess: c.access, ...(c.orgId ? { watchOrgId: c.orgId } : {}) });
          else if ("invites" in c) setWatchAccess({ watchInvites: c.invites });
          else if ("code" in c) setWatchAccess({ watchCode: c.code });
          else setWatchAccess({ watchOrgId: c.orgId });
        }}
      ></velmora-watch-access-picker>
    </div>`;
  }

  #renderRoute() {
    const route = this.watchPage ? "velmora" : streamSettings.route;
    const delay = streamSettings.delayMinutes;
    const delayLabel = (m: number) => (m === 0 ? t("None") : m === 1 ? t("{m} minute", [m]) : t("{m} minutes", [m]));
    return html`<div class="section route">
      <sl-radio-group
        size="small"
        label=${t("How it goes out")}
        value=${route}
        @sl-change=${(e: Event) => setRoute((e.target as HTMLInputElement).value as "velmora" | "device")}
      >
        <sl-radio-button value="device" ?disabled=${this.watchPage}>${t("From this computer")}</sl-radio-button>
        <sl-radio-button value="velmora" ?disabled=${this.routeProblem !== null}>${t("Through Velmora")}</sl-radio-button>
      </sl-radio-group>
      ${this.routeProblem && route === "device" ? html`<p class="help route-problem">${this.routeProblem}</p>` : nothing}
      ${route === "velmora"
        ? html`<sl-select size="small" label=${t("Delay")} value=${String(delay)} @sl-change=${(e: Event) => setRoute("velmora", Number((e.target as HTMLInputElement).value))}>
              ${delayChoices.map((m) => html`<sl-option value=${String(m)}>${delayLabel(m)}</sl-option>`)}
            </sl-select>
            <p class="help">
              ${delay > 0
                ? t("Viewers see it {streamSettings.delayMinutes} minutes later. If the connection drops for less than that, they never notice.", [delay])
                : t("Viewers see it about as it happens.")}
            </p>`
        : nothing}
    </div>`;
  }

  #renderList() {
    const scheduling = this.options.scheduleOnly === true;
    const chosen = this.#chosenRecords();
    const service = this.#serviceProblem();
    const count = this.#throughService ? 1 : chosen.length;
    const upload = uploadEstimate(streamSettings.quality, Math.max(1, count));
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const captions = this.options.captions ?? "after";
    const note = scheduling ? combinedCaptionNote(chosen.map((d) => presetOf(d.preset)!).filter(Boolean), captions) : "";
    return html`<div class="section list">
        <h3>${scheduling ? t("Schedule a stream") : t("Go live on…")}</h3>
        ${this.watchPage ? this.#renderWatchOptions() : nothing}
        ${streamSettings.destinations.map(
          (d) => html`<div class="dest" data-id=${d.id}>
            <sl-checkbox
              ?checked=${this.chosen.includes(d.id)}
              @sl-change=${(e: Event) => {
                const on = (e.target as HTMLInputElement).checked;
                this.chosen = on ? [...this.chosen, d.id] : this.chosen.filter((id) => id !== d.id);
              }}
              >${d.name || t(presetOf(d.preset)!.name)}</sl-checkbox
            >
            <span class="meta">${this.#checklistSummary(d)}</span>
            <sl-button size="small" @click=${() => this.#editDestination(d, false)}>${t("Checklist and key")}</sl-button>
            <sl-button
              size="small"
              variant="text"
              @click=${() => {
                removeDestination(d.id);
                this.chosen = this.chosen.filter((id) => id !== d.id);
              }}
              >${t("Remove {d.name}", [d.name || t(presetOf(d.preset)!.name)])}</sl-button
            >
          </div>`,
        )}
        <sl-button size="small" class="add" @click=${() => (this.view = "picker")}><sl-icon slot="prefix" name="plus-lg"></sl-icon>${t("Add a destination")}</sl-button>
      </div>
      <div class="section">
        <sl-select size="small" label=${t("Quality")} value=${streamSettings.quality} @sl-change=${(e: Event) => setQuality((e.target as HTMLInputElement).value as StreamQuality)}>
          ${(["720p", "1080p"] as const).map((q) => html`<sl-option value=${q}>${qualityLabel(q)}</sl-option>`)}
        </sl-select>
        ${inApp() && !scheduling ? this.#renderRoute() : nothing}
        <p class="help upload">
          ${count > 1
            ? t("Needs about {upload} Mb/s of upload for {selected.length} destinations.", [upload, count])
            : t("Needs about {upload} Mb/s of upload.", [upload])}
        </p>
        ${service ? html`<p class="warning service">${service}</p>` : nothing}
      </div>
      ${scheduling
        ? html`<div class="section schedule">
            <sl-input class="title" label=${t("Name")} help-text=${t("Shown in your list of upcoming streams.")} .value=${this.videoTitle} @sl-input=${(e: Event) => (this.videoTitle = (e.target as HTMLInputElement).value)}></sl-input>
            <sl-input
              class="when"
              type="datetime-local"
              label=${t("Goes out at")}
              help-text=${t("Your time zone is {zone}. Choose a time from 5 minutes to a month from now.", [zone])}
              .value=${this.scheduled}
              @sl-input=${(e: Event) => (this.scheduled = (e.target as HTMLInputElement).value)}
            ></sl-input>
            ${note ? html`<p class="help">${note}</p>` : nothing}
          </div>`
        : nothing}
      ${this.listError ? html`<p class="error" role="alert">${this.listError}</p>` : nothing}`;
  }

  override render() {
    const view = this.view;
    const label = this.options.scheduleOnly ? t("Schedule a stream") : t("Go live");
    let body;
    let footer;
    if (view === "setup" && this.draft) {
      body = this.#renderSetup(this.draft);
      footer = html`<sl-button slot="footer" class="back" @click=${() => ((this.view = "list"), (this.draft = null))}>${t("Back")}</sl-button>
        <sl-button slot="footer" variant="primary" class="save" @click=${() => this.#save()}>${t("Save")}</sl-button>`;
    } else if (view === "picker") {
      body = this.#renderPicker();
      footer = html`${streamSettings.destinations.length > 0 || this.watchPage
          ? html`<sl-button slot="footer" class="back" @click=${() => (this.view = "list")}>${t("Back")}</sl-button>`
          : nothing}
        <sl-button slot="footer" class="cancel" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>`;
    } else {
      body = this.#renderList();
      const none = this.options.needsOne === true && this.chosen.length === 0 && !this.watchPage;
      footer = html`<sl-button slot="footer" class="cancel" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="primary" class="main" ?disabled=${none} @click=${() => void this.#finish()}>${this.options.action ?? t("Done")}</sl-button>`;
    }
    return html`<sl-dialog label=${label} @sl-after-hide=${(e: Event) => this.#onHide(e)}>${body}${footer}</sl-dialog>`;
  }
}

/** Opens the Go-live dialog (loaded and placed on first use); the dialog stays for `startAt` and `chosenTitle`. */
export async function openGoLive(options: GoLiveOptions = {}): Promise<{ destinations: StreamDestination[] | null; dialog: GoLiveDialog }> {
  let dialog = document.querySelector("velmora-go-live-dialog");
  if (!dialog) {
    dialog = document.createElement("velmora-go-live-dialog");
    document.body.append(dialog);
  }
  const destinations = await dialog.open(options);
  return { destinations, dialog };
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-go-live-dialog": GoLiveDialog;
  }
}
