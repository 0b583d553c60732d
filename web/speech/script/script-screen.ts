// The script screen: a script of the library in the editor, with text brought
// in from files, photos, audio, library media and dictation, saved as plain
// text or Markdown.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/dropdown/dropdown.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/menu/menu.js";
import "@shoelace-style/shoelace/dist/components/menu-item/menu-item.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { invoke } from "../../../framework/page/index";
import { toast } from "../../base/notices";
import { inApp, isDesktopApp } from "../../base/platform";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { pickItem } from "../../library/browser/item-picker";
import { libraryStore } from "../../library/library-store";
import { sortOrders } from "../../library/tree/sort-orders";
import { libraryTree } from "../../library/tree/library-tree";
import { movedPath } from "../../library/tree/follow-moved-media";
import { canRunWhisper } from "../listen/index";
import type { TranscriptionProgress } from "../pipeline/index";
import { prompterSettings, updatePrompterSettings } from "../prompter/settings";
import { chooseFiles } from "./choose-files";
import "./dictation-bar";
import { formatDictation } from "./dictation";
import { plainParagraphs, readScriptFile, saveScript, scriptBlocks, scriptExtensions, scriptText, toMarkdown, type ScriptBlock } from "./index";
import "./photo-text-dialog";
import type { PhotoTextDialog } from "./photo-text-dialog";
import "./script-editor";
import { shortcut, type ScriptEditor } from "./script-editor";
import { ScriptEditState } from "./edit-state";
import { makeScriptReview, type ScriptReview } from "./review-hook";
import { audioExtensions, scriptTitle, wordLine } from "./script-screen-model";
import { scriptStore } from "./script-store";

interface TextJob {
  step: string;
  fraction: number | null;
  abort: AbortController;
}

type Ask = { kind: "leave"; answer: (leave: boolean) => void } | { kind: "clear" };

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

@customElement("velmora-script-screen")
export class ScriptScreen extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      height: 100%;
      min-height: 0;
    }
    header {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
    }
    .title {
      flex: 1;
      min-width: 0;
    }
    h2 {
      margin: 0;
      font-size: var(--sl-font-size-x-large);
      font-weight: var(--sl-font-weight-semibold);
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .words {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .work {
      flex: 1;
      display: flex;
      min-height: 12rem;
    }
    velmora-script-editor {
      flex: 1;
      min-width: 0;
    }
    velmora-comments-panel {
      width: min(22rem, 40%);
      flex: none;
    }
    .count {
      margin-left: var(--sl-spacing-x-small);
      font-weight: var(--sl-font-weight-semibold);
    }
    .visually-hidden {
      position: absolute;
      width: 1px;
      height: 1px;
      overflow: hidden;
      clip: rect(0 0 0 0);
      white-space: nowrap;
    }
    .job {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
      padding: var(--sl-spacing-x-small) var(--sl-spacing-small);
      background: var(--sl-color-neutral-50);
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    .job sl-progress-bar {
      flex: 1;
      --height: 6px;
    }
    .error {
      margin: 0;
      color: var(--sl-color-danger-700);
    }
    .actions {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-small);
      justify-content: flex-end;
    }
    .hint {
      display: block;
      font-size: var(--sl-font-size-x-small);
      color: var(--sl-color-neutral-500);
    }
    @media (max-width: 640px) {
      .long {
        display: none;
      }
    }
  `;

  /** The library path of the script. */
  @property() path = "";
  /** Whether rename, move and delete are offered. */
  @property({ type: Boolean }) actions = true;
  @property({ attribute: false }) onpathchange: ((path: string) => void) | undefined;
  @property({ attribute: false }) onrename: (() => void) | undefined;
  @property({ attribute: false }) onmove: (() => void) | undefined;
  @property({ attribute: false }) ondelete: (() => void) | undefined;
  @property({ attribute: false }) onrecord: (() => void) | undefined;
  @property({ attribute: false }) onpractice: (() => void) | undefined;

  @state() private loadedPath: string | null = null;
  @state() private initialBlocks: ScriptBlock[] = [];
  @state() private loading = false;
  @state() private saving = false;
  @state() private error = "";
  @state() private dictating = false;
  @state() private textJob: TextJob | null = null;
  @state() private ask: Ask | null = null;
  // Kept up to date on every change; a change of dirty or words renders again.
  @state() private dirty = false;
  @state() private words = 0;
  readonly #edits = new ScriptEditState();
  // The path whose read is running; a read for another path is ignored when it finishes.
  #reading: string | null = null;
  #stopMoves: (() => void) | undefined;
  // Sharing the script for comments, where the application offers it.
  readonly #review: ScriptReview | null = ((screen: ScriptScreen) =>
    makeScriptReview({
      get scriptPath() {
        return screen.loading ? null : screen.loadedPath;
      },
      get scriptName() {
        return scriptTitle(screen.loadedPath ?? screen.path);
      },
      markdown: () => toMarkdown(screen.#edits.blocks),
      selectQuote: (quote, near) => screen.editor?.selectQuote(quote, near) ?? false,
      requestUpdate: () => screen.requestUpdate(),
    }))(this);

  @query("velmora-script-editor") private editor!: ScriptEditor | null;
  @query("velmora-photo-text-dialog") private photos!: PhotoTextDialog | null;

  /** The current document. */
  get blocks(): ScriptBlock[] {
    return this.#edits.blocks;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    // A move made elsewhere (the sidebar, another window) is followed, not reloaded.
    this.#stopMoves = libraryStore.listen((event) => {
      if (event.kind !== "moved" || this.loadedPath === null) return;
      const next = movedPath(this.loadedPath, [[event.from, event.to]]);
      if (next !== undefined) this.follow(next);
    });
    window.addEventListener("beforeunload", this.#onUnload);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stopMoves?.();
    window.removeEventListener("beforeunload", this.#onUnload);
    this.#review?.dispose();
    this.textJob?.abort.abort();
    this.#setGuard(false);
    this.ask?.kind === "leave" && this.ask.answer(false);
  }

  #onUnload = (event: BeforeUnloadEvent) => {
    if (!this.dirty || inApp()) return;
    event.preventDefault();
    event.returnValue = "";
  };

  protected override willUpdate(changed: Map<string, unknown>): void {
    if (changed.has("path") && this.path && this.path !== this.loadedPath && this.path !== this.#reading) void this.#load(this.path);
  }

  async #load(path: string): Promise<void> {
    this.#reading = path;
    this.loading = true;
    this.error = "";
    this.dictating = false;
    this.#refresh();
    try {
      const text = await scriptStore.readText(path);
      if (this.#reading !== path) return;
      const blocks = scriptBlocks(text, path);
      this.initialBlocks = blocks;
      this.#edits.saved(blocks, path);
      this.#edits.blocks = blocks;
      this.loadedPath = path;
      this.editor?.setDocument(blocks);
    } catch (error) {
      if (this.#reading !== path) return;
      this.loadedPath = path;
      this.error = messageOf(error);
    } finally {
      if (this.#reading === path) {
        this.#reading = null;
        this.loading = false;
        this.#refresh();
        this.#review?.loaded();
        await this.updateComplete;
        if (this.editor?.isEmpty()) this.editor.focus();
      }
    }
  }

  /** The script moved or was renamed elsewhere: the screen follows it. */
  follow(path: string): void {
    if (this.loadedPath === null || path === this.loadedPath) return;
    this.loadedPath = path;
    this.#review?.pathChanged(path);
    this.#refresh();
  }

  #refresh(blocks = this.#edits.blocks): void {
    const edits = this.#edits;
    edits.update(blocks, this.loadedPath, this.loading);
    this.dirty = edits.dirty;
    this.words = edits.words;
    this.#setGuard(edits.dirty);
  }

  #onChange = (blocks: ScriptBlock[]) => this.#refresh(blocks);

  // --- saving and leaving -----------------------------------------------------------------

  /** Saves the script when it has changes: true when nothing needed saving or the save succeeded. */
  async save(): Promise<boolean> {
    if (!this.dirty) return true;
    if (this.saving) return false;
    const from = this.loadedPath!;
    const blocks = this.#edits.blocks;
    this.editor?.markSavePoint();
    this.saving = true;
    this.error = "";
    try {
      const to = await saveScript(from, blocks, {
        store: scriptStore,
        prompter: { get: () => prompterSettings.scriptPath, set: (path) => updatePrompterSettings({ scriptPath: path }) },
      });
      this.#edits.saved(blocks, to);
      if (to !== this.loadedPath) this.loadedPath = to;
      if (to !== from) {
        this.#review?.pathChanged(to);
        this.onpathchange?.(to);
      }
      return true;
    } catch (error) {
      this.error = messageOf(error);
      return false;
    } finally {
      this.saving = false;
      this.#refresh();
    }
  }

  readonly #guard = (): Promise<boolean> =>
    new Promise<boolean>((resolve) => {
      this.ask = { kind: "leave", answer: resolve };
    });

  #setGuard(on: boolean): void {
    if (on && this.isConnected) screens.leaveGuard = this.#guard;
    else if (screens.leaveGuard === this.#guard) screens.leaveGuard = null;
  }

  #answerLeave(leave: boolean): void {
    const ask = this.ask;
    if (ask?.kind !== "leave") return;
    this.ask = null;
    ask.answer(leave);
  }

  async #saveAndLeave(): Promise<void> {
    const ask = this.ask;
    if (ask?.kind !== "leave") return;
    if (await this.save()) this.#answerLeave(true);
  }

  // --- bringing text in ---------------------------------------------------------------------

  #insert(blocks: readonly ScriptBlock[]): void {
    this.editor?.insertBlocks(blocks);
  }

  async #fromFiles(): Promise<void> {
    const files = await chooseFiles({
      title: t("Text from file"),
      filter: { name: t("Documents"), extensions: scriptExtensions.split(",").map((extension) => extension.slice(1)) },
      multiple: true,
    }).catch((error: unknown) => {
      this.error = messageOf(error);
      return [];
    });
    this.error = "";
    for (const file of files) {
      try {
        this.#insert(await readScriptFile(file));
      } catch (error) {
        this.error = messageOf(error);
        return;
      }
    }
  }

  async #fromPhotos(): Promise<void> {
    const blocks = await this.photos?.read();
    if (!blocks) return;
    this.#insert(blocks);
    toast(t("Read it through before you record. Text from photos can have a few misread words."), "primary", 8000);
  }

  async #fromAudio(): Promise<void> {
    if (!isDesktopApp() && !canRunWhisper()) {
      toast(t("Turning audio into text runs Whisper on your device. Here, you can still dictate."));
      return;
    }
    const pipeline = await import("../pipeline/index");
    if (isDesktopApp()) {
      const chosen = await invoke<string | string[] | null>("plugin:dialog|open", {
        options: { title: t("Text from audio"), multiple: false, directory: false, filters: [{ name: t("Audio and video"), extensions: [...audioExtensions] }] },
      }).catch((error: unknown) => {
        this.error = messageOf(error);
        return null;
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      await this.#textJob((options) => pipeline.scriptTextFromFile(path, options));
      return;
    }
    const [file] = await chooseFiles({ title: t("Text from audio"), filter: { name: t("Audio and video"), extensions: audioExtensions }, multiple: false });
    if (file) await this.#textJob((options) => pipeline.scriptTextFromBlob(file, options));
  }

  async #fromMedia(): Promise<void> {
    const order = sortOrders.video;
    const chosen = await pickItem({
      title: t("Text from media"),
      tree: { path: "", name: "", items: [], folders: [{ ...libraryTree.video, name: t("Video") }, { ...libraryTree.audio, name: t("Audio") }] },
      sections: true,
      sort: order,
      placeholder: t("Search media by name or folder"),
      empty: t("No video or audio in your media yet."),
    });
    if (!chosen) return;
    const pipeline = await import("../pipeline/index");
    await this.#textJob((options) => pipeline.scriptTextFromRecording(chosen, options));
  }

  /** Runs a job that turns speech into text and inserts its paragraphs; a cancelled one inserts nothing. */
  async #textJob(work: (options: { signal: AbortSignal; onProgress: (progress: TranscriptionProgress) => void }) => Promise<string>): Promise<void> {
    if (this.textJob) return;
    const { stepText } = await import("../pipeline/index");
    const abort = new AbortController();
    const job: TextJob = { step: t("Working…"), fraction: null, abort };
    this.textJob = job;
    this.error = "";
    try {
      const text = await work({
        signal: abort.signal,
        onProgress: (progress) => {
          if (this.textJob === job) this.textJob = { ...job, step: stepText(progress), fraction: progress.fraction };
        },
      });
      if (abort.signal.aborted) return;
      this.#insert(plainParagraphs(text));
    } catch (error) {
      if (!abort.signal.aborted) this.error = messageOf(error);
    } finally {
      if (this.textJob?.abort === abort) this.textJob = null;
    }
  }

  // --- dictation -------------------------------------------------------------------------------

  #toggleDictation(): void {
    if (this.dictating) {
      this.dictating = false;
      return;
    }
    if (this.editor && !this.editor.isEmpty()) {
      this.ask = { kind: "clear" };
      return;
    }
    this.#startDictating(false);
  }

  #startDictating(clear: boolean): void {
    this.ask = null;
    if (clear) this.editor?.clear();
    else this.editor?.focus();
    this.dictating = true;
  }

  #onDictated = (text: string, language: string) => {
    const editor = this.editor;
    if (!editor) return;
    editor.insertText(formatDictation(text, editor.textBeforeCursor(), language));
  };

  // --- view ---------------------------------------------------------------------------------------

  #renderAsk() {
    const ask = this.ask;
    if (!ask) return nothing;
    const onHide = (event: Event) => {
      if (event.target !== event.currentTarget) return;
      if (ask.kind === "leave") this.#answerLeave(false);
      else this.ask = null;
    };
    if (ask.kind === "leave") {
      return html`<sl-dialog open label=${t("Save changes?")} @sl-request-close=${onHide}>
        <p>${t("“{scriptTitle}” has changes that aren't saved yet.", [scriptTitle(this.loadedPath ?? this.path)])}</p>
        <sl-button slot="footer" @click=${() => this.#answerLeave(true)}>${t("Don't save")}</sl-button>
        <sl-button slot="footer" variant="primary" ?loading=${this.saving} @click=${() => void this.#saveAndLeave()}>${t("Save")}</sl-button>
        ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      </sl-dialog>`;
    }
    return html`<sl-dialog open label=${t("Clear existing text before dictation?")} @sl-request-close=${onHide}>
      <p>${t("Clear the script and start fresh, or keep the text and add what you say at the cursor. You can undo clearing with {shortcut}.", [shortcut("z")])}</p>
      <sl-button slot="footer" @click=${() => (this.ask = null)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" @click=${() => this.#startDictating(false)}>${t("Keep it")}</sl-button>
      <sl-button slot="footer" variant="primary" @click=${() => this.#startDictating(true)}>${t("Clear it")}</sl-button>
    </sl-dialog>`;
  }

  #renderAddMenu() {
    const busy = this.textJob !== null;
    const item = (value: string, label: string, hint: string, disabled = false) =>
      html`<sl-menu-item value=${value} ?disabled=${disabled}>${label}<span class="hint">${hint}</span></sl-menu-item>`;
    const chosen = (event: CustomEvent<{ item: { value: string } }>) => {
      const value = event.detail.item.value;
      if (value === "file") void this.#fromFiles();
      else if (value === "photo") void this.#fromPhotos();
      else if (value === "audio") void this.#fromAudio();
      else if (value === "media") void this.#fromMedia();
    };
    return html`<sl-dropdown slot="tools" hoist>
        <sl-button slot="trigger" size="small" caret ?disabled=${this.loading}><sl-icon slot="prefix" name="plus-lg"></sl-icon>${t("Add")}</sl-button>
        <sl-menu @sl-select=${chosen}>
          ${item("file", t("Text from file"), t("Word, RTF, Markdown…"))} ${item("photo", t("Text from a photo"), t("Printed pages"))}
          ${item("audio", t("Text from audio"), t("A file on this computer"), busy)} ${item("media", t("Text from media"), t("Your video and audio"), busy)}
        </sl-menu>
      </sl-dropdown>
      <sl-button slot="tools" size="small" variant=${this.dictating ? "primary" : "default"} ?disabled=${this.loading} @click=${() => this.#toggleDictation()}>
        <sl-icon slot="prefix" name=${this.dictating ? "mic-mute" : "mic"}></sl-icon>${this.dictating ? t("Stop dictating") : t("Dictate")}
      </sl-button>`;
  }

  #renderJob() {
    const job = this.textJob;
    if (!job) return nothing;
    const percent = job.fraction === null ? null : Math.round(job.fraction * 100);
    return html`<div class="job" slot="banner" role="status">
      <span>${job.step}</span>
      <sl-progress-bar ?indeterminate=${percent === null} value=${percent ?? 0} label=${job.step}></sl-progress-bar>
      <sl-button size="small" @click=${() => job.abort.abort()}>${t("Cancel")}</sl-button>
    </div>`;
  }

  override render() {
    const title = scriptTitle(this.loadedPath ?? this.path);
    const record = this.onrecord;
    return html`<header>
        <div class="title">
          <h2>${title}</h2>
          <div class="words">${wordLine(this.words)}</div>
        </div>
        ${this.#review?.header() ?? nothing}
        ${this.actions
          ? html`<sl-button size="small" @click=${() => this.onrename?.()}>${t("Rename")}</sl-button>
              <sl-button size="small" @click=${() => this.onmove?.()}>${t("Move")}</sl-button>
              <sl-button size="small" @click=${() => this.ondelete?.()}>${t("Delete")}</sl-button>`
          : nothing}
      </header>
      <div class="work">
      <velmora-script-editor
        .content=${this.initialBlocks}
        .placeholder=${t("Write your script here, or bring text in from a file, audio or your voice.")}
        .lineLength=${prompterSettings.lineLength}
        ?disabled=${this.loading}
        .ondocumentchange=${this.#onChange}
        .onsave=${() => void this.save()}
      >
        ${this.#renderAddMenu()}
        ${this.dictating
          ? html`<velmora-dictation-bar slot="banner" .oninsert=${this.#onDictated} .onstop=${() => (this.dictating = false)}></velmora-dictation-bar>`
          : nothing}
        ${this.#renderJob()}
      </velmora-script-editor>
      ${this.#review?.panel() ?? nothing}
      </div>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      <div class="actions">
        ${record
          ? html`<sl-button variant=${this.dirty ? "default" : "primary"} @click=${() => record()}>
              <sl-icon slot="prefix" name="record-circle"></sl-icon>${t("Record")}<span class="long">&nbsp;${t("with this script")}</span>
            </sl-button>`
          : nothing}
        ${this.onpractice
          ? html`<sl-button @click=${() => this.onpractice?.()}>${t("Practice")}<span class="long">&nbsp;${t("reading")}</span></sl-button>`
          : nothing}
        <sl-button variant=${this.dirty ? "primary" : "default"} ?disabled=${!this.dirty} ?loading=${this.saving} @click=${() => void this.save()}>
          ${this.dirty || this.saving ? t("Save") : t("Saved")}
        </sl-button>
      </div>
      ${this.#renderAsk()}
      <velmora-photo-text-dialog></velmora-photo-text-dialog>`;
  }
}


declare global {
  interface HTMLElementTagNameMap {
    "velmora-script-screen": ScriptScreen;
  }
}
