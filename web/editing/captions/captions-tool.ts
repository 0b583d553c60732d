// The captions tool under a recording's player (the transcript tool for sound
// files): making cues from the speech or a script, checking them, and the cue
// editor they open in. Nothing is written until the user saves.
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import type { LitVirtualizer } from "@lit-labs/virtualizer";
import "@lit-labs/virtualizer";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { canTranscribeHere, notHereText } from "../../base/platform";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { libraryStore } from "../../library/library-store";
import { baseName, SCRIPTS, stemOf } from "../../library/paths";
import type { SkippedEntry } from "../../library/side-files";
import type { CaptionDraft } from "../../speech/pipeline/captions";
import type { TranscriptionProgress } from "../../speech/pipeline/progress";
import { captionsState } from "./captions-status";
import { saveSession, sessionFromCheck, sessionToEdit, type Session } from "./captions-session";
import { saveCaptions, saveCaptionsLabel, type CaptionFormat } from "./captions-export";
import { addCueAt, changeCue, cueAt, endAtPlayhead, flaggedCount, resolveFlag, startAtPlayhead, type EditCue } from "./cue-session";
import type { MediaPlayer } from "./player";
import { captionMark, checkFound, checkNote, checkPassed, cueCount, flagText, savedMessage, scriptNote, skippedText, toolStepText, type CaptionsState } from "./texts";

const pipeline = () => import("../../speech/pipeline/index");

const clock = (seconds: number) => {
  const whole = Math.max(0, Math.floor(seconds));
  const m = Math.floor(whole / 60);
  return `${m}:${String(whole % 60).padStart(2, "0")}`;
};

@customElement("velmora-captions-tool")
export class CaptionsTool extends LitElement {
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
    .mark {
      font-size: var(--sl-font-size-small);
      color: var(--sl-color-neutral-700);
    }
    .mark.some-flagged,
    .mark.not-as-scripted {
      color: var(--sl-color-warning-700);
    }
    .mark.checked {
      color: var(--sl-color-success-700);
    }
    /* A two-hour recording has thousands of cues: only the rows in view are made, by the
       virtualizer inside the list, which scrolls it. */
    .list {
      max-height: 40vh;
      overflow: auto;
    }
    .cue {
      width: 100%;
      box-sizing: border-box;
      margin-bottom: 2px;
      display: grid;
      grid-template-columns: 5rem 1fr;
      gap: var(--sl-spacing-2x-small) var(--sl-spacing-x-small);
      padding: var(--sl-spacing-2x-small) var(--sl-spacing-x-small);
      border-radius: var(--sl-border-radius-medium);
    }
    .cue.current {
      background: var(--sl-color-primary-100);
    }
    .cue .time {
      font-variant-numeric: tabular-nums;
      color: var(--sl-color-neutral-600);
    }
    .cue .words {
      cursor: text;
      white-space: pre-wrap;
      min-height: 1.2em;
    }
    .cue .words.empty {
      color: var(--sl-color-neutral-500);
      font-style: italic;
    }
    .cue .flag,
    .cue .actions {
      grid-column: 2;
    }
    .flag {
      color: var(--sl-color-warning-700);
      font-size: var(--sl-font-size-small);
    }
    .note {
      margin: 0;
    }
    .skipped-entry {
      font-size: var(--sl-font-size-small);
    }
  `;

  @property() path = "";
  @property({ type: Boolean }) audio = false;
  /** The playhead, in seconds. */
  @property({ type: Number }) time = 0;
  @property({ type: Boolean }) playing = false;
  @property({ attribute: false }) player: MediaPlayer | null = null;

  @state() private status: CaptionsState | null = null;
  @state() private session: Session | null = null;
  @state() private running: { progress: TranscriptionProgress | null; stop: AbortController } | null = null;
  @state() private message = "";
  @state() private picking: { scripts: { path: string; name: string; folder: string }[]; search: string } | null = null;
  @state() private wrong: { script: string; draft: CaptionDraft } | null = null;
  /** The cue whose words are open in the dialog; `added` when it was just made by "Add at playhead". */
  @state() private words: { index: number; added: boolean; text: string } | null = null;
  #loaded = "";
  #shownCue = -1;
  #shownText = "";

  /** The cue text to show over the video, "" when none. */
  get shownText(): string {
    const cues = this.session?.cues;
    if (!cues) return "";
    return cues[cueAt(cues, this.time)]?.text ?? "";
  }

  override connectedCallback(): void {
    super.connectedCallback();
    screens.captionCheck = { path: this.path, run: () => this.check() };
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (screens.captionCheck?.run && screens.captionCheck.path === this.path) screens.captionCheck = null;
    this.running?.stop.abort();
  }

  protected override willUpdate(changed: Map<string, unknown>): void {
    if (changed.has("path") && this.path !== this.#loaded) {
      this.#loaded = this.path;
      this.session = null;
      this.message = "";
      screens.captionCheck = { path: this.path, run: () => this.check() };
      void this.refresh();
      if (screens.captionCheckWanted === this.path) {
        screens.captionCheckWanted = null;
        void this.check();
      }
    }
  }

  protected override updated(): void {
    const shown = this.shownText;
    if (shown !== this.#shownText) {
      this.#shownText = shown;
      this.dispatchEvent(new CustomEvent("cue-shown", { detail: shown }));
    }
    // The cue under the playhead stays in view while playing.
    const cues = this.session?.cues;
    if (!cues || !this.playing) return;
    const at = cueAt(cues, this.time);
    if (at !== this.#shownCue) {
      this.#shownCue = at;
      this.renderRoot.querySelector<LitVirtualizer>("lit-virtualizer")?.element(at)?.scrollIntoView({ block: "nearest" });
    }
  }

  async refresh(): Promise<void> {
    const path = this.path;
    const status = await captionsState(path).catch(() => null);
    if (this.path !== path) return;
    this.status = status;
    this.dispatchEvent(new CustomEvent("captions-mark", { detail: status ? captionMark(status, this.audio) : null }));
  }

  /** Runs `work` with the progress line and a Stop button; a failure becomes the message. */
  async #run(work: (options: { signal: AbortSignal; onProgress: (p: TranscriptionProgress) => void }) => Promise<void>): Promise<void> {
    if (this.running) return;
    const stop = new AbortController();
    this.running = { progress: null, stop };
    this.message = "";
    try {
      await work({ signal: stop.signal, onProgress: (progress) => this.running && (this.running = { ...this.running, progress }) });
    } catch (error) {
      if (!stop.signal.aborted) this.message = error instanceof Error ? error.message : String(error);
    } finally {
      this.running = null;
      void this.refresh();
    }
  }

  automatic(): Promise<void> {
    return this.#run(async (options) => {
      const draft = await (await pipeline()).draftCaptions(this.path, null, options);
      this.#open(draft, null);
    });
  }

  async #pickScript(): Promise<void> {
    const found = await libraryStore.findFiles((entry) => /\.(md|txt)$/i.test(entry.name), SCRIPTS).catch(() => []);
    this.picking = {
      search: "",
      scripts: found.map((entry) => ({ path: entry.path, name: stemOf(entry.name), folder: entry.path.split("/").slice(1, -1).join("/") })),
    };
  }

  fromScript(script: string): Promise<void> {
    this.picking = null;
    return this.#run(async (options) => {
      const draft = await (await pipeline()).draftCaptions(this.path, script, options);
      if (draft.wrongScript) this.wrong = { script, draft };
      else this.#open(draft, script);
    });
  }

  #asHeard(): Promise<void> {
    this.wrong = null;
    return this.automatic();
  }

  #open(draft: CaptionDraft, script: string | null): void {
    const made = { skipped: draft.skipped.length, unspoken: draft.unspoken.length, unscripted: draft.unscripted.length };
    this.session = {
      cues: draft.cues.map((cue) => ({ ...cue })),
      note: script ? scriptNote(made, this.audio) : null,
      skipped: draft.skipped.map((entry) => ({ ...entry }) as SkippedEntry),
    };
  }

  edit(): Promise<void> {
    return this.#run(async () => {
      this.session = await sessionToEdit(this.path);
    });
  }

  check(): Promise<void> {
    return this.#run(async (options) => {
      const result = await (await pipeline()).checkCaptions(this.path, options);
      const found = checkFound(result.record.flags, result.cues.length > 0, this.audio);
      if (found === null) {
        this.message = checkPassed(result.speechSeconds, this.audio);
        return;
      }
      this.session = await sessionFromCheck(this.path, result.cues, result.record, checkNote(found));
    });
  }

  save(): Promise<void> {
    const session = this.session;
    if (!session) return Promise.resolve();
    return this.#run(async (options) => {
      const saved = await saveSession(this.path, session, options);
      this.session = null;
      this.message = savedMessage(saved, this.audio);
    });
  }

  async #saveAs(format: CaptionFormat): Promise<void> {
    try {
      const said = await saveCaptions(this.path, format, null);
      if (said) this.message = said;
    } catch (error) {
      this.message = error instanceof Error ? error.message : String(error);
    }
  }

  #setCue(index: number, cue: EditCue): void {
    const session = this.session!;
    const cues = [...session.cues];
    cues[index] = cue;
    this.session = { ...session, cues };
  }

  #removeCue(index: number): void {
    const session = this.session!;
    this.session = { ...session, cues: session.cues.filter((_, i) => i !== index) };
  }

  addAtPlayhead(): void {
    const session = this.session;
    if (!session) return;
    const { cues, index } = addCueAt(session.cues, this.player?.time ?? this.time);
    this.session = { ...session, cues };
    this.words = { index, added: true, text: "" };
  }

  /** Confirms the words dialog; `next` goes on to the following cue. */
  #confirmWords(next: boolean): void {
    const words = this.words;
    const cue = words && this.session?.cues[words.index];
    if (!words || !cue) return;
    this.#setCue(words.index, changeCue(cue, { text: words.text }));
    const following = this.session!.cues[words.index + 1];
    this.words = next && following ? { index: words.index + 1, added: false, text: following.text } : null;
  }

  #cancelWords(): void {
    const words = this.words;
    this.words = null;
    const cue = words && this.session?.cues[words.index];
    if (words?.added && cue && cue.text.trim() === "") this.#removeCue(words.index);
  }

  #cancel(): void {
    this.session = null;
    this.message = "";
  }

  #renderMark() {
    if (!this.status) return nothing;
    const mark = captionMark(this.status, this.audio);
    return html`<span class="mark ${mark.kind.replace(/ /g, "-")}" data-mark=${mark.kind}>${mark.text}</span>`;
  }

  #renderActions() {
    const audio = this.audio;
    if (!canTranscribeHere())
      return html`<p class="note">${notHereText("transcribe")}</p>
        <div class="bar"><sl-button size="small" @click=${() => void this.edit()}>${audio ? t("Edit transcript") : t("Edit captions")}</sl-button></div>`;
    const busy = this.running !== null;
    return html`<div class="bar">
        <sl-button size="small" ?disabled=${busy} title=${audio ? t("Make a transcript automatically from the speech") : t("Make captions automatically from the speech")} @click=${() => void this.automatic()}>${t("Automatic")}</sl-button>
        <sl-button size="small" ?disabled=${busy} title=${audio ? t("Make a transcript using the words of a script") : t("Make captions using the words of a script")} @click=${() => void this.#pickScript()}>${t("From a script")}</sl-button>
        <sl-button size="small" ?disabled=${busy} @click=${() => void this.edit()}>${audio ? t("Edit transcript") : t("Edit captions")}</sl-button>
        <sl-button size="small" ?disabled=${busy} title=${t("Flag any that don't match what's said, and add any that are missing")} @click=${() => void this.check()}>${audio ? t("Check transcript") : t("Check captions")}</sl-button>
        ${(["vtt", "srt"] as const).map((format) => html`<sl-button size="small" ?disabled=${busy || !this.status?.hasCaptions} @click=${() => void this.#saveAs(format)}>${saveCaptionsLabel(format)}</sl-button>`)}
      </div>`;
  }

  #renderRunning() {
    const running = this.running;
    if (!running) return nothing;
    const progress = running.progress;
    return html`<div class="bar"><span>${progress ? toolStepText(progress) : t("Working…")}</span>
      ${progress?.fraction != null ? html`<sl-progress-bar style="flex:1" value=${Math.round(progress.fraction * 100)}></sl-progress-bar>` : html`<sl-progress-bar style="flex:1" indeterminate></sl-progress-bar>`}
      <sl-button size="small" @click=${() => running.stop.abort()}>${t("Stop")}</sl-button></div>`;
  }

  #renderEditor(session: Session) {
    const audio = this.audio;
    const current = cueAt(session.cues, this.time);
    const toLook = flaggedCount(session.cues);
    const leftOut = session.skipped.filter((entry) => !entry.resolved);
    const play = (at: number) => this.player?.playFrom(at);
    const now = () => this.player?.time ?? this.time;
    return html`<div class="bar" role="heading" aria-level="3">
        <strong>${audio ? t("Transcript") : t("Captions")}</strong>
        <span class="count">${cueCount(session.cues.length, audio)}</span>
        ${toLook > 0 ? html`<span class="count">${t("{toLook} flagged", [toLook])}</span>` : nothing}
        ${leftOut.length > 0 ? html`<span class="count">${t("{leftOut.length} not as scripted", [leftOut.length])}</span>` : nothing}
      </div>
      <div class="bar">
        <sl-button size="small" @click=${() => this.addAtPlayhead()}>${t("Add at playhead")}</sl-button>
        <sl-button size="small" variant="primary" ?disabled=${this.running !== null} @click=${() => void this.save()}>${audio ? t("Save transcript") : t("Save captions")}</sl-button>
        <sl-button size="small" @click=${() => this.#cancel()}>${t("Cancel")}</sl-button>
      </div>
      ${session.note ? html`<p class="note">${session.note}</p>` : nothing}
      <div class="list" role="list" aria-label=${audio ? t("Transcript") : t("Captions")}><lit-virtualizer
        .items=${session.cues}
        .keyFunction=${(cue: EditCue, i: number) => `${i}:${cue.start}`}
        .renderItem=${(cue: EditCue, i: number) => html`<div class="cue ${i === current ? "current" : ""}" role="listitem" data-cue=${i}>
            <span class="time">${clock(cue.start)}</span>
            <span class="words ${cue.text.trim() ? "" : "empty"}" tabindex="0" role="button"
              @click=${() => (this.words = { index: i, added: false, text: cue.text })}
              @keydown=${(e: KeyboardEvent) => e.key === "Enter" && (this.words = { index: i, added: false, text: cue.text })}>${cue.text.trim() || t("(no words)")}</span>
            ${cue.flag && !cue.flag.resolved
              ? html`<span class="flag">${flagText(cue.flag, audio)} <sl-button size="small" @click=${() => this.#setCue(i, resolveFlag(cue))}>${t("This is okay")}</sl-button></span>`
              : nothing}
            <span class="actions bar">
              <sl-button size="small" @click=${() => play(cue.start)}>${t("Play from here")}</sl-button>
              <sl-button size="small" @click=${() => this.#setCue(i, startAtPlayhead(cue, now()))}>${t("Start at playhead")}</sl-button>
              <sl-button size="small" @click=${() => this.#setCue(i, endAtPlayhead(cue, now()))}>${t("End at playhead")}</sl-button>
              <sl-button size="small" @click=${() => this.#removeCue(i)}>${t("Delete")}</sl-button>
            </span>
          </div>`}></lit-virtualizer></div>
      ${leftOut.length > 0
        ? html`<h4>${audio ? t("Where the transcript differs from the script") : t("Where the captions differ from the script")}</h4>
            ${leftOut.map((entry) => {
              const said = skippedText(entry, audio);
              return html`<div class="skipped-entry bar"><span class="time">${clock(entry.at)}</span><span>${said.lead} <em>${said.words}</em></span>
                <sl-button size="small" @click=${() => play(entry.at)}>${t("Play from here")}</sl-button>
                <sl-button size="small" @click=${() => { entry.resolved = true; this.session = { ...session }; }}>${t("That's okay")}</sl-button></div>`;
            })}`
        : nothing}
`;
  }

  #renderWordsDialog() {
    const words = this.words;
    if (!words) return nothing;
    return html`<sl-dialog open label=${t("Words")} @sl-request-close=${(e: Event) => { if (e.target === e.currentTarget) { e.preventDefault(); this.#cancelWords(); } }}>
      <sl-textarea rows="3" aria-label=${t("Words")} help-text=${t("Press Enter when you're done, or Shift+Enter for a new line.")} .value=${words.text} autofocus
        @sl-input=${(e: Event) => (this.words = { ...words, text: (e.target as HTMLTextAreaElement).value })}
        @keydown=${(e: KeyboardEvent) => { if (e.key === "Enter" && !e.shiftKey) { e.preventDefault(); this.#confirmWords(false); } }}></sl-textarea>
      <sl-button slot="footer" @click=${() => this.#cancelWords()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" @click=${() => this.#confirmWords(true)}>${t("Next")}</sl-button>
      <sl-button slot="footer" variant="primary" @click=${() => this.#confirmWords(false)}>${t("OK")}</sl-button>
    </sl-dialog>`;
  }

  #renderPicker() {
    const picking = this.picking;
    if (!picking) return nothing;
    const search = picking.search.toLowerCase();
    const shown = picking.scripts.filter((s) => !search || s.name.toLowerCase().includes(search) || s.folder.toLowerCase().includes(search));
    return html`<sl-dialog open label=${t("Choose the script for this recording")} @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.picking = null)}>
      <sl-input size="small" placeholder=${t("Search scripts by name or folder")} .value=${picking.search} @sl-input=${(e: Event) => (this.picking = { ...picking, search: (e.target as HTMLInputElement).value })}></sl-input>
      ${picking.scripts.length === 0 ? html`<p>${t("No scripts yet.")}</p>` : nothing}
      <div class="list">${shown.map((s) => html`<sl-button size="small" data-script=${s.path} @click=${() => void this.fromScript(s.path)}>${s.folder ? `${s.name} · ${s.folder}` : s.name}</sl-button>`)}</div>
    </sl-dialog>`;
  }

  #renderWrong() {
    const wrong = this.wrong;
    if (!wrong) return nothing;
    const name = stemOf(baseName(wrong.script));
    return html`<div class="bar" role="alert"><span>${t("This doesn't look like the script for this recording. Very little of what's said is in “{scriptName}”.", [name])}</span>
      <sl-button size="small" @click=${() => { this.wrong = null; void this.#pickScript(); }}>${t("Choose another script")}</sl-button>
      <sl-button size="small" @click=${() => void this.#asHeard()}>${this.audio ? t("Write it as heard") : t("Caption as heard")}</sl-button>
      <sl-button size="small" @click=${() => { this.wrong = null; this.#open(wrong.draft, wrong.script); }}>${t("Use it anyway")}</sl-button></div>`;
  }

  override render() {
    return html`<div class="bar">${this.#renderMark()}</div>
      ${this.session ? nothing : this.#renderActions()}
      ${this.#renderRunning()}
      ${this.message ? html`<p class="note" role="status">${this.message}</p>` : nothing}
      ${this.#renderWrong()}
      ${this.session ? this.#renderEditor(this.session) : nothing}
      ${this.#renderWordsDialog()}${this.#renderPicker()}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-captions-tool": CaptionsTool;
  }
}
