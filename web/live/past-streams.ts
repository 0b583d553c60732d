import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { errorText } from "../cloud/index";
import { t } from "../i18n/index";
import { fuzzySearch } from "../library/browser/fuzzy-search";
import { formatBytes } from "../library/free-space";
import type { BroadcastRecord } from "./broadcast-api";
import { broadcastLength, broadcastTitle, deletePages, loadPages, type BroadcastPages } from "./broadcast-pages";

/** A past stream as this list reads it: the service adds the size of its replay. */
export type PastStream = BroadcastRecord & { replayBytes?: number };

export type PastKind = "all" | "live" | "video";
export type PastWhen = "any" | "30" | "90" | "365" | "older";
export type PastOrder = "newest" | "oldest" | "longest" | "largest";
export type CleanupRule = "90" | "year" | "largest";

const dayMs = 86_400_000;
const reloadEveryMs = 60_000;

export interface PastFind {
  query: string;
  kind: PastKind;
  when: PastWhen;
  order: PastOrder;
}

/** The past streams that match, best matches first while searching by name, else in the chosen order. */
export function findPast(all: readonly PastStream[], find: PastFind, now: number): PastStream[] {
  let list = all.filter((b) => find.kind === "all" || b.kind === find.kind);
  if (find.when !== "any") {
    const age = (b: PastStream) => now - (b.startedAt ?? 0);
    list = find.when === "older" ? list.filter((b) => age(b) > 365 * dayMs) : list.filter((b) => age(b) <= Number(find.when) * dayMs);
  }
  if (find.query.trim() !== "") {
    const entries = list.map((b) => ({ name: broadcastTitle(b), folder: "", b }));
    return fuzzySearch(entries, find.query, entries.length).map((e) => e.b);
  }
  const by: Record<PastOrder, (a: PastStream, b: PastStream) => number> = {
    newest: (a, b) => (b.startedAt ?? 0) - (a.startedAt ?? 0),
    oldest: (a, b) => (a.startedAt ?? 0) - (b.startedAt ?? 0),
    longest: (a, b) => broadcastLength(b) - broadcastLength(a),
    largest: (a, b) => (b.replayBytes ?? 0) - (a.replayBytes ?? 0),
  };
  return [...list].sort(by[find.order]);
}

/** The streams a clean-up rule would delete. */
export function cleanupPicks(all: readonly PastStream[], rule: CleanupRule, now: number): PastStream[] {
  switch (rule) {
    case "90":
      return all.filter((b) => now - (b.startedAt ?? now) > 90 * dayMs);
    case "year":
      return all.filter((b) => now - (b.startedAt ?? now) > 365 * dayMs);
    case "largest":
      return all
        .filter((b) => (b.replayBytes ?? 0) > 0)
        .sort((a, b) => (b.replayBytes ?? 0) - (a.replayBytes ?? 0))
        .slice(0, 10);
  }
}

/** Past streams with their watch pages: find them, and clean up old or large ones. */
@customElement("velmora-past-streams")
export class PastStreams extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
    }
    .filters {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small);
      align-items: end;
    }
    .item {
      display: flex;
      justify-content: space-between;
      gap: var(--sl-spacing-small);
      font-size: var(--sl-font-size-small);
    }
    .warning {
      color: var(--sl-color-warning-700);
      font-size: var(--sl-font-size-small);
    }
    .error {
      color: var(--sl-color-danger-600);
    }
  `;

  @state() private list: BroadcastPages = { all: [], loaded: false, error: null };
  @state() private find: PastFind = { query: "", kind: "all", when: "any", order: "newest" };
  @state() private rule: CleanupRule | null = null;
  @state() private progress: { done: number; of: number } | null = null;
  @state() private cleanupError = "";
  #timer: ReturnType<typeof setInterval> | undefined;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#reload();
    this.#timer = setInterval(() => void this.#reload(), reloadEveryMs);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearInterval(this.#timer);
  }

  async #reload(): Promise<void> {
    const list = { ...this.list };
    await loadPages(list);
    this.list = list;
  }

  async #cleanUp(picks: readonly PastStream[]): Promise<void> {
    this.cleanupError = "";
    this.progress = { done: 0, of: picks.length };
    const list = this.list;
    try {
      await deletePages(list, picks.map((b) => b.id), (done) => {
        this.progress = { done, of: picks.length };
        this.list = { ...list };
      });
    } catch (error) {
      this.cleanupError = errorText(error);
      // What failed may be gone already (another window): the list says what the service has.
      await loadPages(list);
    } finally {
      this.list = { ...list };
      this.progress = null;
      this.rule = null;
    }
  }

  #renderCleanup(all: readonly PastStream[]) {
    const picks = this.rule ? cleanupPicks(all, this.rule, Date.now()) : [];
    return html`<div class="filters cleanup">
        <sl-select size="small" class="rule" label=${t("Clean up")} placeholder=${t("Choose streams to delete")} value=${this.rule ?? ""} @sl-change=${(e: Event) => (this.rule = ((e.target as HTMLInputElement).value || null) as CleanupRule | null)}>
          <sl-option value="90">${t("Over 90 days old")}</sl-option>
          <sl-option value="year">${t("Over a year old")}</sl-option>
          <sl-option value="largest">${t("Largest replays")}</sl-option>
        </sl-select>
        ${this.rule && picks.length > 0
          ? html`<sl-button size="small" variant="danger" class="delete" ?loading=${this.progress !== null} @click=${() => void this.#cleanUp(picks)}
              >${picks.length === 1 ? t("Delete 1 stream") : t("Delete {n} streams", [picks.length])}</sl-button
            >`
          : nothing}
      </div>
      ${this.rule ? html`<p class="warning">${t("Deleting a stream deletes its replay and chat, and its link stops working. Copies on YouTube or other platforms aren't affected.")}</p>` : nothing}
      ${this.progress ? html`<p class="progress">${t("Deleted {done} of {of}…", [this.progress.done, this.progress.of])}</p>` : nothing}
      ${this.cleanupError ? html`<p class="error" role="alert">${this.cleanupError}</p>` : nothing}`;
  }

  override render() {
    const all = this.list.all as PastStream[];
    const total = all.reduce((sum, b) => sum + (b.replayBytes ?? 0), 0);
    const shown = findPast(all, this.find, Date.now());
    const set = (change: Partial<PastFind>) => (this.find = { ...this.find, ...change });
    const value = (e: Event) => (e.target as HTMLInputElement).value;
    return html`<h3>${t("Past streams")}</h3>
      ${this.list.error ? html`<p class="error" role="alert">${this.list.error}</p>` : nothing}
      <p class="count">${t("{count} streams · {size} of replays", [all.length, formatBytes(total)])}</p>
      <div class="filters">
        <sl-input size="small" class="query" placeholder=${t("Search by name")} .value=${this.find.query} @sl-input=${(e: Event) => set({ query: value(e) })}></sl-input>
        <sl-select size="small" value=${this.find.kind} @sl-change=${(e: Event) => set({ kind: value(e) as PastKind })}>
          <sl-option value="all">${t("All")}</sl-option>
          <sl-option value="live">${t("Live")}</sl-option>
          <sl-option value="video">${t("Scheduled video")}</sl-option>
        </sl-select>
        <sl-select size="small" value=${this.find.when} @sl-change=${(e: Event) => set({ when: value(e) as PastWhen })}>
          <sl-option value="any">${t("Any time")}</sl-option>
          <sl-option value="30">${t("In the last 30 days")}</sl-option>
          <sl-option value="90">${t("In the last 90 days")}</sl-option>
          <sl-option value="365">${t("In the last year")}</sl-option>
          <sl-option value="older">${t("Over a year ago")}</sl-option>
        </sl-select>
        <sl-select size="small" value=${this.find.order} @sl-change=${(e: Event) => set({ order: value(e) as PastOrder })}>
          <sl-option value="newest">${t("Newest")}</sl-option>
          <sl-option value="oldest">${t("Oldest")}</sl-option>
          <sl-option value="longest">${t("Longest")}</sl-option>
          <sl-option value="largest">${t("Largest")}</sl-option>
        </sl-select>
      </div>
      ${shown.map(
        (b) => html`<div class="item" data-id=${b.id}>
          <span>${broadcastTitle(b)}</span>
          <span>${b.startedAt ? new Date(b.startedAt).toLocaleDateString() : ""}${b.replayBytes ? html` · ${formatBytes(b.replayBytes)}` : nothing}</span>
        </div>`,
      )}
      ${this.#renderCleanup(all)}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-past-streams": PastStreams;
  }
}
