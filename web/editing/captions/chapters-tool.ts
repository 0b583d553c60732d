// The chapters editor under a recording's player: marks where each part
// starts, kept as the recording's ".chapters.json" once saved.
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { t } from "../../i18n/index";
import { libraryStore } from "../../library/library-store";
import { readChapters, writeChapters, type Chapter } from "../recording/chapters";
import { chapterTime } from "./chapter-lines";
import { addChapterAt, currentChapter, moveChapter } from "./chapter-edits";
import type { MediaPlayer } from "./player";

@customElement("velmora-chapters-tool")
export class ChaptersTool extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
    }
    .bar {
      display: flex;
      gap: var(--sl-spacing-x-small);
      align-items: center;
      flex-wrap: wrap;
    }
    .chapter {
      padding: var(--sl-spacing-2x-small) var(--sl-spacing-x-small);
      border-radius: var(--sl-border-radius-medium);
    }
    .chapter.current {
      background: var(--sl-color-primary-100);
    }
    .time {
      font-variant-numeric: tabular-nums;
      color: var(--sl-color-neutral-600);
      min-width: 4rem;
    }
    .title {
      cursor: text;
      margin-inline-end: auto;
    }
  `;

  @property() path = "";
  @property({ type: Number }) time = 0;
  @property({ attribute: false }) player: MediaPlayer | null = null;
  @state() private chapters: Chapter[] = [];
  /** The chapter being named; `added` when cancelling removes it. */
  @state() private naming: { i: number; name: string; added: boolean } | null = null;
  @state() private message = "";
  @state() private saving = false;
  #loaded = "";

  protected override willUpdate(changed: Map<string, unknown>): void {
    if (changed.has("path") && this.path !== this.#loaded) {
      this.#loaded = this.path;
      this.message = "";
      void this.#load();
    }
  }

  async #load(): Promise<void> {
    const path = this.path;
    const chapters = await readChapters(path).catch(() => []);
    if (this.path === path) {
      this.chapters = chapters;
      this.#told();
    }
  }

  /** Tells the media view how many chapters there are, for the tab's tip. */
  #told(): void {
    this.dispatchEvent(new CustomEvent("chapters-changed", { detail: this.chapters.length }));
  }

  #now = () => this.player?.time ?? this.time;

  add(): void {
    const { chapters, index } = addChapterAt(this.chapters, this.#now());
    this.chapters = chapters;
    this.naming = { i: index, name: chapters[index]!.title, added: true };
  }

  #confirm(): void {
    const naming = this.naming;
    if (!naming || naming.name.trim() === "") return;
    this.chapters = this.chapters.map((chapter, i) => (i === naming.i ? { ...chapter, title: naming.name.trim() } : chapter));
    this.naming = null;
  }

  #cancelNaming(): void {
    const naming = this.naming;
    this.naming = null;
    if (naming?.added) this.chapters = this.chapters.filter((_, i) => i !== naming.i);
  }

  async save(): Promise<void> {
    this.saving = true;
    try {
      const marks = this.chapters;
      await writeChapters(this.path, marks, this.player?.duration ?? 0);
      await libraryStore.changed();
      this.message =
        marks.length === 0 ? t("All chapters removed.") : marks.length === 1 ? t("Saved {marks.length} chapter.", [1]) : t("Saved {marks.length} chapters.", [marks.length]);
      this.#told();
    } catch (error) {
      this.message = t("Couldn't save the chapters: {reason}", [error instanceof Error ? error.message : String(error)]);
    } finally {
      this.saving = false;
    }
  }

  #renderNaming() {
    const naming = this.naming;
    const chapter = naming && this.chapters[naming.i];
    if (!naming || !chapter) return nothing;
    return html`<sl-dialog open label=${t("Chapter at {fmt(chapters[naming.i].at)}", [chapterTime(Math.floor(chapter.at / 1e6))])}
      @sl-request-close=${(e: Event) => { if (e.target === e.currentTarget) { e.preventDefault(); this.#cancelNaming(); } }}>
      <sl-input label=${t("Name")} .value=${naming.name} autofocus
        @sl-input=${(e: Event) => (this.naming = { ...naming, name: (e.target as HTMLInputElement).value })}
        @keydown=${(e: KeyboardEvent) => { if (e.key === "Enter") { e.preventDefault(); this.#confirm(); } }}></sl-input>
      <sl-button slot="footer" @click=${() => this.#cancelNaming()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?disabled=${naming.name.trim() === ""} @click=${() => this.#confirm()}>${t("OK")}</sl-button>
    </sl-dialog>`;
  }

  override render() {
    const current = currentChapter(this.chapters, this.time);
    return html`${this.chapters.length === 0 ? html`<p>${t("No chapters yet. Play to where one starts, then choose Add at playhead.")}</p>` : nothing}
      <div role="list" aria-label=${t("Chapters")}>
        ${this.chapters.map(
          (chapter, i) => html`<div class="chapter bar ${i === current ? "current" : ""}" role="listitem" data-chapter=${i}>
            <span class="time">${chapterTime(Math.floor(chapter.at / 1e6))}</span>
            <span class="title" tabindex="0" role="button" @click=${() => (this.naming = { i, name: chapter.title, added: false })}
              @keydown=${(e: KeyboardEvent) => e.key === "Enter" && (this.naming = { i, name: chapter.title, added: false })}>${chapter.title}</span>
            <sl-button size="small" @click=${() => this.player?.playFrom(chapter.at / 1e6)}>${t("Play from here")}</sl-button>
            <sl-button size="small" @click=${() => (this.chapters = moveChapter(this.chapters, i, this.#now()))}>${t("Start at playhead")}</sl-button>
            <sl-button size="small" @click=${() => (this.chapters = this.chapters.filter((_, j) => j !== i))}>${t("Delete")}</sl-button>
          </div>`,
        )}
      </div>
      <div class="bar">
        <sl-button size="small" @click=${() => this.add()}>${t("Add at playhead")}</sl-button>
        <sl-button size="small" variant="primary" ?disabled=${this.saving} @click=${() => void this.save()}>${t("Save chapters")}</sl-button>
      </div>
      ${this.message ? html`<p role="status">${this.message}</p>` : nothing}
      ${this.#renderNaming()}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-chapters-tool": ChaptersTool;
  }
}
