import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { inApp } from "../base/platform";
import { errorText } from "../cloud/index";
import "../cloud/share/watch-access-picker";
import type { WatchAccessChange } from "../cloud/share/watch-access-picker";
import { t } from "../i18n/index";
import { broadcastActive, broadcastApi, type ScheduledRecord } from "./broadcast-api";
import { broadcastTitle } from "./broadcast-pages";
import { parseGuestAddresses } from "./destinations";
import { openGoLive } from "./go-live-dialog";
import { joinNames, startTimeText } from "./live-texts";
import { activeBroadcasts, relayedDestination, type RelayedBroadcast } from "./relayed-broadcast";
import { withStreamKeys } from "./stream-settings";
import { copyText, showWatchQr } from "./watch-link-panel";

const pollEveryMs = 30_000;
const minuteMs = 60_000;
const earliestAheadMs = 5 * minuteMs;
const maxSlowSeconds = 600;

/** What this window knows of a broadcast it uploads itself. */
export type LocalUpload = Pick<RelayedBroadcast, "upload">;

/** A failed video that went up whole and never played can be sent again. */
export function canRetry(b: Pick<ScheduledRecord, "state" | "uploaded" | "chargedSeconds">): boolean {
  return b.state === "failed" && b.uploaded && b.chargedSeconds === 0;
}

/** Under way first, soonest first; then those that can be sent again, then the rest, newest first. */
export function upcomingOrder(list: readonly ScheduledRecord[]): ScheduledRecord[] {
  const rank = (b: ScheduledRecord) => (broadcastActive(b) ? 0 : canRetry(b) ? 1 : 2);
  const newest = (b: ScheduledRecord) => b.createdAt ?? b.startAt ?? 0;
  return [...list].sort((a, b) => rank(a) - rank(b) || (rank(a) === 0 ? (a.startAt ?? 0) - (b.startAt ?? 0) : newest(b) - newest(a)));
}

/** The sentence that says where a scheduled video stands. */
export function upcomingState(b: ScheduledRecord, here: LocalUpload | null): string {
  switch (b.state) {
    case "waiting":
      if (here && (here.upload.state === "sending" || here.upload.state === "retrying"))
        return here.upload.waiting > 0 ? t("Uploading · {waiting} pieces to go", [here.upload.waiting]) : t("Uploading…");
      return b.lastSeq === null ? t("Uploading. Keep Velmora open on the computer that scheduled it until the upload finishes.") : t("Uploaded and waiting");
    case "live":
      return t("Live now");
    case "cancelled":
      return t("Cancelled");
    case "failed":
      return t("Didn't go out: {reason}", [b.failure || t("Velmora couldn't start the stream.")]);
    default: {
      const failed = b.destinations.filter((d) => d.state === "failed");
      if (failed.length > 0) {
        const names = joinNames(failed.map((d) => d.name));
        const why = failed.find((d) => d.error)?.error;
        return why ? t("Went out, but not on {names} ({why})", [names, why]) : t("Went out, but not on {names}", [names]);
      }
      return t("Went out · {used}", [t("{m} min", [Math.max(1, Math.ceil(b.chargedSeconds / 60))])]);
    }
  }
}

/** The problem with a new start time typed in the edit dialog, or null. */
export function editTimeProblem(startAt: number | null, now: number): string | null {
  if (startAt === null || !Number.isFinite(startAt)) return t("Choose a day and time.");
  if (startAt < now + earliestAheadMs) return t("Choose a time at least 5 minutes from now.");
  return null;
}

/** Whether the name and time can still change: it waits more than a minute ahead. */
export function timeEditable(b: Pick<ScheduledRecord, "state" | "startAt">, now: number): boolean {
  return b.state === "waiting" && b.startAt !== null && b.startAt - now > minuteMs;
}

type PageDraft = Required<Pick<NonNullable<ScheduledRecord["watch"]>, "chatMode" | "slow" | "rewind" | "access">> &
  Pick<NonNullable<ScheduledRecord["watch"]>, "orgId" | "invites" | "code">;

interface EditDraft {
  title: string;
  time: string;
  page: PageDraft | null;
}

function localInput(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

function pageDraft(b: ScheduledRecord): PageDraft | null {
  if (!b.watch || !b.watchUrl || !broadcastActive(b)) return null;
  return { chatMode: b.watch.chatMode, slow: b.watch.slow ?? 0, rewind: b.watch.rewind ?? false, access: b.watch.access, orgId: b.watch.orgId, invites: b.watch.invites, code: b.watch.code };
}

/** The user's scheduled videos: where each stands, and editing, cancelling or sending one again. */
@customElement("velmora-upcoming-streams")
export class UpcomingStreams extends LitElement {
  static override styles = css`
    :host { display: flex; flex-direction: column; gap: var(--sl-spacing-x-small); }
    .item { display: flex; flex-wrap: wrap; gap: var(--sl-spacing-x-small); align-items: center; padding: var(--sl-spacing-x-small) 0; border-top: 1px solid var(--sl-color-neutral-100); }
    .what { flex: 1; min-width: 14rem; }
    .meta { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    .where { margin: 0; padding-left: var(--sl-spacing-large); font-size: var(--sl-font-size-small); }
    .error { color: var(--sl-color-danger-700); }
    .fields { display: flex; flex-direction: column; gap: var(--sl-spacing-small); }
  `;

  @state() private list: ScheduledRecord[] = [];
  @state() private emails = true;
  @state() private error = "";
  @state() private asking: ScheduledRecord | null = null;
  @state() private editing: ScheduledRecord | null = null;
  @state() private draft: EditDraft = { title: "", time: "", page: null };
  @state() private editError = "";
  @state() private busy = false;
  @state() private copied = "";
  #poll: ReturnType<typeof setInterval> | undefined;
  #watch: ReturnType<typeof setInterval> | undefined;
  #activeIds = "";

  override connectedCallback(): void {
    super.connectedCallback();
    void this.reload();
    this.#poll = setInterval(() => void this.reload(), pollEveryMs);
    // The active broadcasts are a plain list: look each second whether it changed, and draw the local uploads' counts.
    this.#watch = setInterval(() => {
      const ids = activeBroadcasts.map((b) => `${b.id}:${b.cloud.state}`).join(",");
      if (ids !== this.#activeIds) {
        this.#activeIds = ids;
        void this.reload();
      }
      this.requestUpdate();
    }, 1000);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearInterval(this.#poll);
    clearInterval(this.#watch);
  }

  async reload(): Promise<void> {
    try {
      const answer = await broadcastApi.scheduled();
      this.list = upcomingOrder(answer.broadcasts);
      this.emails = answer.emails;
      this.error = "";
    } catch (e) {
      this.error = errorText(e);
    }
  }

  #here(id: string): RelayedBroadcast | null {
    return activeBroadcasts.find((b) => b.id === id) ?? null;
  }

  async #setEmails(on: boolean): Promise<void> {
    const before = this.emails;
    this.emails = on;
    try {
      await broadcastApi.emails(on);
    } catch (e) {
      this.emails = before;
      this.error = errorText(e);
    }
  }

  async #removeAsked(): Promise<void> {
    const b = this.asking;
    this.asking = null;
    if (!b) return;
    try {
      const here = this.#here(b.id);
      if (here) await here.stop();
      else await broadcastApi.remove(b.id);
    } catch (e) {
      this.error = errorText(e);
    }
    await this.reload();
  }

  async #retry(b: ScheduledRecord): Promise<void> {
    const { destinations, dialog } = await openGoLive({ action: t("Send it again"), scheduleOnly: true, needsOne: true, title: b.title });
    const startAt = dialog.startAt();
    if (!destinations || startAt === null) return;
    try {
      const keyed = await withStreamKeys(destinations.filter((d) => d.id !== "velmora"));
      await broadcastApi.retry(b.id, { startAt, destinations: keyed.map(relayedDestination) });
    } catch (e) {
      this.error = errorText(e);
    }
    await this.reload();
  }

  #edit(b: ScheduledRecord): void {
    this.editing = b;
    this.editError = "";
    this.draft = { title: b.title, time: b.startAt ? localInput(b.startAt) : "", page: pageDraft(b) };
  }

  async #saveEdit(): Promise<void> {
    const b = this.editing;
    if (!b) return;
    const now = Date.now();
    const change: { title?: string; startAt?: number } = {};
    if (timeEditable(b, now)) {
      const startAt = this.draft.time ? new Date(this.draft.time).getTime() : null;
      if (startAt !== b.startAt) {
        const problem = editTimeProblem(startAt, now);
        if (problem) return void (this.editError = problem);
        change.startAt = startAt!;
      }
      if (this.draft.title.trim() !== b.title) change.title = this.draft.title.trim();
    }
    const before = pageDraft(b);
    const page = this.draft.page;
    const pageChanged = page !== null && JSON.stringify(page) !== JSON.stringify(before);
    if (page && (!Number.isInteger(page.slow) || page.slow < 0 || page.slow > maxSlowSeconds))
      return void (this.editError = t("Slow mode is 0 to 600 seconds."));
    this.busy = true;
    try {
      if (pageChanged) await broadcastApi.watch(b.id, { watchOn: true, ...page });
      if (Object.keys(change).length > 0) await broadcastApi.change(b.id, change);
      this.editing = null;
      await this.reload();
    } catch (e) {
      this.editError = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  #renderEdit() {
    const b = this.editing;
    if (!b) return nothing;
    const when = timeEditable(b, Date.now());
    const page = this.draft.page;
    const setPage = (change: Partial<PageDraft>) => (this.draft = { ...this.draft, page: { ...this.draft.page!, ...change } });
    const value = (e: Event) => (e.target as HTMLInputElement).value;
    return html`<div class="fields">
      ${when
        ? html`<sl-input class="title" label=${t("Name")} .value=${this.draft.title} @sl-input=${(e: Event) => (this.draft = { ...this.draft, title: value(e) })}></sl-input>
            <sl-input class="time" type="datetime-local" label=${t("Goes out at")} .value=${this.draft.time} @sl-input=${(e: Event) => (this.draft = { ...this.draft, time: value(e) })}></sl-input>`
        : nothing}
      ${page
        ? html`<sl-select class="chat" label=${t("Chat on the watch page")} value=${page.chatMode} @sl-change=${(e: Event) => setPage({ chatMode: value(e) })}>
              <sl-option value="anyone">${t("Anyone, by a name they give")}</sl-option>
              <sl-option value="signed-in">${t("Signed-in viewers only")}</sl-option>
              <sl-option value="off">${t("No chat")}</sl-option>
            </sl-select>
            <sl-input class="slow" type="number" min="0" max="600" label=${t("Slow mode (seconds between messages)")} .value=${String(page.slow)} @sl-input=${(e: Event) => setPage({ slow: Number(value(e)) })}></sl-input>
            <sl-checkbox class="rewind" ?checked=${page.rewind} @sl-change=${(e: Event) => setPage({ rewind: (e.target as HTMLInputElement).checked })}>${t("Viewers can rewind")}</sl-checkbox>
            <velmora-watch-access-picker
              access=${page.access}
              orgId=${page.orgId ?? ""}
              invites=${(page.invites ?? []).join("\n")}
              code=${page.code ?? ""}
              @access-change=${(e: CustomEvent<WatchAccessChange>) => {
                const c = e.detail;
                if ("access" in c) setPage({ access: c.access, ...(c.orgId ? { orgId: c.orgId } : {}) });
                else if ("orgId" in c) setPage({ orgId: c.orgId });
                else if ("invites" in c) setPage({ invites: parseGuestAddresses(c.invites) });
                else if ("code" in c) setPage({ code: c.code.trim() || null });
              }}
            ></velmora-watch-access-picker>`
        : nothing}
      ${this.editError ? html`<p class="error" role="alert">${this.editError}</p>` : nothing}
    </div>`;
  }

  #renderItem(b: ScheduledRecord) {
    const now = Date.now();
    const active = broadcastActive(b);
    const where = [...(b.watchUrl ? [t("Velmora")] : []), ...b.destinations.map((d) => d.name)];
    const editable = timeEditable(b, now) || pageDraft(b) !== null;
    return html`<div class="item" data-id=${b.id}>
      <div class="what">
        <strong>${b.title || broadcastTitle(b)}</strong>
        <div class="meta">${b.startAt ? startTimeText(b.startAt, now) : ""}</div>
        <ul class="where">${where.map((w) => html`<li>${w}</li>`)}</ul>
        <div class="state">${upcomingState(b, this.#here(b.id))}</div>
      </div>
      ${b.watchUrl && active
        ? html`<sl-button size="small" class="copy" @click=${async () => {
              if (await copyText(b.watchUrl!)) this.copied = b.id;
            }}>${this.copied === b.id ? t("Copied") : t("Copy link")}</sl-button>
            <sl-button size="small" class="qr" @click=${() => showWatchQr(b.watchUrl!)}>${t("QR code")}</sl-button>`
        : nothing}
      ${editable ? html`<sl-button size="small" class="edit" @click=${() => this.#edit(b)}>${t("Edit")}</sl-button>` : nothing}
      ${active ? html`<sl-button size="small" class="cancel" variant="danger" outline @click=${() => (this.asking = b)}>${b.state === "live" ? t("End now") : t("Cancel")}</sl-button>` : nothing}
      ${inApp() && canRetry(b) ? html`<sl-button size="small" class="retry" @click=${() => void this.#retry(b)}>${t("Retry")}</sl-button>` : nothing}
    </div>`;
  }

  override render() {
    return html`<h3>${t("Upcoming streams")}</h3>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.list.length === 0 && !this.error ? html`<p class="meta">${t("No scheduled videos.")}</p>` : nothing}
      ${this.list.map((b) => this.#renderItem(b))}
      <sl-switch class="emails" ?checked=${this.emails} @sl-change=${(e: Event) => void this.#setEmails((e.target as HTMLInputElement).checked)}>${t("Email me about scheduled videos")}</sl-switch>
      <div class="meta">${t("You'll get an email a day before, an hour before and when the stream starts or fails.")}</div>
      <sl-dialog label=${this.asking?.state === "live" ? t("End this stream now?") : t("Cancel this stream?")} ?open=${this.asking !== null} @sl-request-close=${() => (this.asking = null)}>
        <sl-button slot="footer" @click=${() => (this.asking = null)}>${t("Keep it")}</sl-button>
        <sl-button slot="footer" variant="danger" class="confirm" @click=${() => void this.#removeAsked()}>${this.asking?.state === "live" ? t("End now") : t("Cancel stream")}</sl-button>
      </sl-dialog>
      <sl-dialog label=${t("Edit")} ?open=${this.editing !== null} @sl-request-close=${() => (this.editing = null)}>
        ${this.#renderEdit()}
        <sl-button slot="footer" @click=${() => (this.editing = null)}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="primary" class="save" ?loading=${this.busy} @click=${() => void this.#saveEdit()}>${t("Save")}</sl-button>
      </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-upcoming-streams": UpcomingStreams;
  }
}
