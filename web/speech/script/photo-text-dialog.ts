// The dialog that reads script pages from photos: pages in order with their
// previews, the read, its progress, and what went wrong.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { appLanguage, t } from "../../i18n/index";
import { defaultSpeechLanguage } from "../listen/index";
import type { ScriptBlock } from "./model";
import { chooseFiles } from "./choose-files";
import { ocrLanguage } from "./ocr-language";
import type { PhotoProgress } from "./photo-read";
import { megabytes } from "./photo-words";

interface Page {
  id: number;
  file: File;
  preview: string;
  broken?: boolean;
}

/** The name of a recogniser language for the intro: "English" for "eng", else the interface's name without a part in brackets. */
export function readsName(code: string, tag: string, display = appLanguage): string {
  if (code === "eng") return "English";
  try {
    const name = new Intl.DisplayNames([display], { type: "language" }).of(tag.split("-")[0]!) ?? tag;
    return name.replace(/\s*\([^)]*\)\s*$/, "");
  } catch {
    return tag;
  }
}

function speechLanguage(): string {
  try {
    return localStorage.getItem("speech.language") || defaultSpeechLanguage();
  } catch {
    return defaultSpeechLanguage();
  }
}

@customElement("velmora-photo-text-dialog")
export class PhotoTextDialog extends LitElement {
  static override styles = css`
    sl-dialog::part(panel) {
      width: min(36rem, 95vw);
    }
    ol {
      list-style: none;
      margin: var(--sl-spacing-small) 0;
      padding: 0;
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
      max-height: 40vh;
      overflow: auto;
    }
    li {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
    }
    li img,
    li .thumb {
      width: 3rem;
      height: 3rem;
      object-fit: cover;
      border-radius: var(--sl-border-radius-small);
      background: var(--sl-color-neutral-100);
      display: flex;
      align-items: center;
      justify-content: center;
      flex: none;
    }
    .name {
      flex: 1;
      min-width: 0;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
      color: var(--sl-color-neutral-600);
    }
    .progress {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-2x-small);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
  `;

  @state() private open = false;
  @state() private dialogTitle = "";
  @state() private pages: Page[] = [];
  @state() private reading: AbortController | null = null;
  @state() private progress: PhotoProgress | null = null;
  @state() private error = "";
  @state() private language = { code: "eng", tag: "en-US" };
  #answer: ((blocks: ScriptBlock[] | null) => void) | undefined;
  #nextId = 1;

  /** Opens the dialog; resolves with the pages' text, or null when the user cancels or closes it. */
  read(title = t("Text from photos")): Promise<ScriptBlock[] | null> {
    this.#finish(null);
    this.#clear();
    const tag = speechLanguage();
    this.language = { code: ocrLanguage(tag), tag };
    this.dialogTitle = title;
    this.open = true;
    return new Promise((resolve) => (this.#answer = resolve));
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.reading?.abort();
    this.#finish(null);
    this.#clear();
  }

  #finish(blocks: ScriptBlock[] | null): void {
    const answer = this.#answer;
    this.#answer = undefined;
    answer?.(blocks);
  }

  #clear(): void {
    for (const page of this.pages) URL.revokeObjectURL(page.preview);
    this.pages = [];
    this.error = "";
    this.progress = null;
  }

  #close(): void {
    this.reading?.abort();
    this.reading = null;
    this.open = false;
    this.#clear();
    this.#finish(null);
  }

  async #choose(): Promise<void> {
    let files: File[];
    try {
      files = await chooseFiles({
        title: this.dialogTitle,
        filter: { name: t("Photos"), extensions: ["jpg", "jpeg", "png", "heic", "heif", "webp", "gif", "bmp", "tif", "tiff"] },
        accept: "image/*,.heic,.heif",
        multiple: true,
      });
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
      return;
    }
    if (!files.length) return;
    const added = files.map((file) => ({ id: this.#nextId++, file, preview: URL.createObjectURL(file) }));
    this.pages = [...this.pages, ...added];
    this.error = "";
  }

  #remove(page: Page): void {
    URL.revokeObjectURL(page.preview);
    this.pages = this.pages.filter((other) => other !== page);
  }

  async #read(): Promise<void> {
    if (this.reading || this.pages.length === 0) return;
    const abort = new AbortController();
    this.reading = abort;
    this.error = "";
    this.progress = null;
    try {
      const { readPhotos } = await import("./photo-read");
      const blocks = await readPhotos(
        this.pages.map((page) => page.file),
        { language: this.language.code, signal: abort.signal, onProgress: (progress) => !abort.signal.aborted && (this.progress = progress) },
      );
      if (abort.signal.aborted) return;
      this.reading = null;
      this.open = false;
      this.#clear();
      this.#finish(blocks);
    } catch (error) {
      if (!abort.signal.aborted) this.error = error instanceof Error ? error.message : String(error);
    } finally {
      if (this.reading === abort) this.reading = null;
      this.progress = null;
    }
  }

  #progressLine() {
    const progress = this.progress;
    const reads = readsName(this.language.code, this.language.tag);
    let text: string;
    let fraction: number | null = null;
    if (progress?.step === "model") {
      text = t("Downloading the text reader for {reads} ({megabytes}, once)…", [reads, megabytes(progress.bytes)]);
      fraction = progress.fraction;
    } else if (progress?.step === "page" ? progress.pages > 1 : this.pages.length > 1) {
      text = t("Reading page {page} of {pages}…", [progress?.step === "page" ? progress.page : 1, progress?.step === "page" ? progress.pages : this.pages.length]);
      fraction = progress?.fraction ?? null;
    } else {
      text = t("Reading the page…");
      fraction = progress?.fraction ?? null;
    }
    return html`<div class="progress" role="status">
      <span>${text}</span>
      <sl-progress-bar ?indeterminate=${fraction === null} value=${Math.round((fraction ?? 0) * 100)} label=${text}></sl-progress-bar>
    </div>`;
  }

  override render() {
    if (!this.open) return nothing;
    const busy = this.reading !== null;
    const count = this.pages.length;
    const reads = readsName(this.language.code, this.language.tag);
    return html`<sl-dialog
      open
      label=${this.dialogTitle}
      @sl-request-close=${(event: Event) => event.target === event.currentTarget && this.#close()}
    >
      <p>
        ${t(
          "Add a photo or scan of each page, in order. Printed pages and neat handwriting both work. Velmora reads them on this device, in {reads} (the language you dictate in).",
          [reads],
        )}
      </p>
      ${count
        ? html`<ol>
            ${this.pages.map(
              (page, i) => html`<li>
                ${page.broken
                  ? html`<span class="thumb"><sl-icon name="image"></sl-icon></span>`
                  : html`<img src=${page.preview} alt="" @error=${() => ((page.broken = true), this.requestUpdate())} />`}
                <strong>${t("Page")} ${i + 1}</strong>
                <span class="name">${page.file.name}</span>
                <sl-icon-button name="x-lg" label=${t("Remove page {number}", [i + 1])} ?disabled=${busy} @click=${() => this.#remove(page)}></sl-icon-button>
              </li>`,
            )}
          </ol>`
        : nothing}
      <sl-button ?disabled=${busy} @click=${() => void this.#choose()}>
        <sl-icon slot="prefix" name="images"></sl-icon>${count ? t("Add photos") : t("Choose photos")}
      </sl-button>
      ${busy ? this.#progressLine() : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      <sl-button slot="footer" @click=${() => (busy ? this.reading?.abort() : this.#close())}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?disabled=${busy || count === 0} @click=${() => void this.#read()}>
        ${count > 1 ? t("Read {count} pages", [count]) : t("Read the page")}
      </sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-photo-text-dialog": PhotoTextDialog;
  }
}
