import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { toast } from "../base/notices";
import { Tracking } from "../base/reactive";
import { canShareFiles, inApp } from "../base/platform";
import { screens, type FileStream } from "../base/screens";
import { openExternal } from "../base/site";
import { saveCaptions } from "../editing/captions/captions-export";
import { downloadBlob } from "../editing/save-text";
import { diskPath, library } from "../library/library";
import { baseName, extensionOf, fileType, joinPath, mediaKind, parentPath, stemOf } from "../library/paths";
import { captionsPath, readJson } from "../library/side-files";
import { exportCopy, exportFormats, revealFile, saveAs, saveToGallery, shareFile, downloadFile, type ExportFormat } from "../editing/exports/exports";
import { chaptersPath, readChapters } from "../editing/recording/chapters";
import { wrapUpWarning } from "../speech/pipeline/checking";
import { t } from "../i18n/index";
import { openShareDialog } from "./share/open-share-dialog";
import { openSiteTab, prepareForSharing, shareInBrowser } from "./publish/browser-share";
import { postPage } from "./publish/post-pages";
import { postTargets, youtubeDescription, type PostTarget, type ShareAction } from "./publish/share-actions";

// What a file's share panel does: saving a copy (converted when asked, a conversion reused while
// the source is unchanged), showing it in its folder, posting it to a site, its captions file,
// streaming it now or at a chosen time (through the live area's slot); with a word first when the
// file would reach people without captions.

/** Files whose accessibility note was shown this session: it is said once per file. */
const gated = new Set<string>();
const gatedKinds = new Set(["link", "save", "photos", "share", "post", "live", "schedule", "download"]);

@customElement("velmora-export-dialog")
export class ExportDialog extends Tracking(LitElement) {
  static override styles = css`
    .body {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
    }
    p {
      margin: 0;
    }
    pre {
      white-space: pre-wrap;
      background: var(--sl-color-neutral-50);
      padding: var(--sl-spacing-small);
      border-radius: var(--sl-border-radius-medium);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private heading = "";
  @state() private lines: string[] = [];
  @state() private description = "";
  @state() private progress: number | null = null;
  @state() private failure = "";
  @state() private running = false;
  @state() private saved = "";
  @state() private gate: { path: string; text: string; unchecked: boolean; go: () => void } | null = null;
  @state() private stream: FileStream | null = null;
  @state() private now = Date.now();
  /** A site's page the browser wouldn't open by itself: the dialog offers a button for it. */
  @state() private site: { name: string; url: string } | null = null;
  #clock: ReturnType<typeof setInterval> | undefined;
  #controller: AbortController | null = null;
  #busy = false;

  override connectedCallback(): void {
    super.connectedCallback();
    screens.exporter = {
      // In a browser the share menu must open while the click still counts: the file is read ahead.
      preload: (path) => void (!inApp() && canShareFiles() && prepareForSharing(path).catch(() => undefined)),
      perform: (path, action) => void this.perform(path, JSON.parse(action) as ShareAction),
      showExtras: () => undefined,
    };
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    screens.exporter = null;
    clearInterval(this.#clock);
  }

  async perform(path: string, action: ShareAction): Promise<void> {
    if (this.#busy) return;
    if (action.kind === "copy-link") {
      await navigator.clipboard.writeText(action.url).then(
        () => toast(t("Link copied.")),
        () => toast(t("Couldn't copy the link: {action.url}", [action.url]), "danger"),
      );
      return;
    }
    if (action.kind === "reveal") {
      await revealFile(await diskPath(path)).catch((error: unknown) => toast(error instanceof Error ? error.message : String(error), "danger"));
      return;
    }
    if (gatedKinds.has(action.kind) && !gated.has(path)) {
      gated.add(path);
      const warning = await wrapUpWarning(path).catch(() => null);
      if (warning) {
        this.gate = { path, text: warning.text, unchecked: warning.unchecked, go: () => void this.perform(path, action) };
        this.heading = t("Export {stem(path)}", [stemOf(baseName(path))]);
        await this.updateComplete;
        await this.dialog.show();
        return;
      }
    }
    this.gate = null;
    if (action.kind === "link") return void openShareDialog(path);
    if (action.kind === "live" || action.kind === "schedule") return this.startStream(path, action.kind === "schedule");
    if (action.kind === "download") return void downloadFile(path).catch((error: unknown) => toast(String(error), "danger"));
    if (action.kind === "share" && !inApp()) {
      const said = await shareInBrowser(path).catch((error: unknown) => (error instanceof Error ? error.message : String(error)));
      if (said) toast(said, "danger");
      return;
    }
    if (action.kind === "captions") {
      const said = await saveCaptions(path, action.format, null).catch((error: unknown) => (error instanceof Error ? error.message : String(error)));
      if (said) toast(said);
      return;
    }
    await this.run(path, action);
  }

  private async run(path: string, action: ShareAction): Promise<void> {
    this.#busy = true;
    const format = this.formatFor(path, action);
    // A browser opens a new tab only close to the click: the site goes first when nothing needs converting.
    const page = action.kind === "post" ? postPage(action.target) : undefined;
    const siteFirst = !inApp() && page !== undefined && format === "original";
    // The new tab takes the focus, and a page without it can't write to the clipboard: what the
    // site gets pasted is copied before the tab opens.
    const copied = siteFirst && action.kind === "post" && wantsDescription(path, action.target) ? await copyDescription(path).catch(() => null) : null;
    const siteOpened = siteFirst ? openSiteTab(page) : null;
    const controller = new AbortController();
    this.#controller = controller;
    this.#showStream(null);
    Object.assign(this, { heading: t("Export {stem(path)}", [stemOf(baseName(path))]), lines: [], description: "", progress: null, failure: "", running: true, saved: "", site: null });
    await this.updateComplete;
    void this.dialog.show();
    let closeWhenDone = true;
    try {
      if (format !== "original") this.lines = [t("Converting…")];
      const file = await exportCopy(path, format, { signal: controller.signal, onProgress: (f) => (this.progress = f ?? null) });
      this.progress = null;
      if (action.kind === "save") {
        this.lines = [t("Saving…")];
        const dest = await saveAs(file);
        if (dest) {
          this.lines = [t("Saved to {dest}", [dest])];
          this.saved = dest;
          closeWhenDone = false;
        }
      } else if (action.kind === "photos") {
        const where = await saveToGallery(file);
        this.lines = [t("Saved to {savedTo}.", [where ?? t("your gallery")])];
        closeWhenDone = false;
      } else if (action.kind === "share") {
        await shareFile(file);
      } else if (action.kind === "post") {
        closeWhenDone = false;
        if (inApp()) await this.post(path, file, action.target);
        else await this.postFromBrowser(path, file, action.target, siteOpened, copied);
      }
      if (closeWhenDone) void this.dialog.hide();
    } catch (error) {
      this.progress = null;
      this.failure = controller.signal.aborted ? t("Cancelled.") : error instanceof Error ? error.message : String(error);
    } finally {
      this.running = false;
      this.#busy = false;
      this.#controller = null;
    }
  }

  /** The Go-live dialog asks where (and when); this dialog then shows how the stream goes, with the button that ends it. */
  private async startStream(path: string, schedule: boolean): Promise<void> {
    const streamer = screens.streamer;
    if (!streamer) return void toast(t("Live streaming isn't available in this window."), "danger");
    this.#busy = true;
    const shown = async () => {
      this.#showStream(null);
      Object.assign(this, { heading: t("Export {stem(path)}", [stemOf(baseName(path))]), lines: [t("Starting…")], description: "", progress: null, failure: "", running: true, saved: "" });
      await this.updateComplete;
      void this.dialog.show();
    };
    let asked = false;
    try {
      // After the word about captions the Go-live dialog takes over; this one comes back with the stream.
      if (this.dialog.open) await this.dialog.hide();
      const stream = await streamer.start(path, schedule, () => {
        asked = true;
        void shown();
      });
      if (!stream) return;
      this.lines = [];
      this.#showStream(stream);
    } catch (error) {
      if (!asked) await shown();
      this.lines = [];
      this.failure = error instanceof Error ? error.message : String(error);
    } finally {
      this.running = false;
      this.#busy = false;
    }
  }

  #showStream(stream: FileStream | null): void {
    this.stream = stream;
    clearInterval(this.#clock);
    // A scheduled video's button changes as its start comes closer.
    if (stream) this.#clock = setInterval(() => (this.now = Date.now()), 1000);
  }

  private async stopStream(): Promise<void> {
    const stream = this.stream;
    if (!stream || this.running) return;
    this.running = true;
    try {
      const scheduled = !stream.holding;
      await stream.stop();
      if (scheduled) this.lines = [t("Cancelled.")];
    } catch (error) {
      this.failure = error instanceof Error ? error.message : String(error);
    } finally {
      this.running = false;
    }
  }

  /** Saving converts to the chosen format; posting turns a video into MP4 when that's offered. */
  private formatFor(path: string, action: ShareAction): ExportFormat {
    if (action.kind === "save") return (["mp4", "m4a"].includes(action.format) ? action.format : "original") as ExportFormat;
    if (action.kind === "post" && fileType(path) === "video") return inApp() ? (exportFormats(path)[0] ?? "original") : extensionOf(path) === "mp4" ? "original" : "mp4";
    return "original";
  }

  private async post(path: string, file: string, targetId: string): Promise<void> {
    const target = postTargets.find((p) => p.id === targetId);
    if (!target) throw new Error(t("Nothing to export."));
    const kind = mediaKind(path);
    const lines: string[] = [];
    const sentence = kind === "video" ? target.video : kind === "image" ? target.image : target.audio;
    if (sentence) lines.push(t(sentence));
    if (wantsDescription(path, target.id)) {
      // The captions go beside the video, where YouTube Studio's upload finds them.
      const lib = library();
      if (await lib.exists(captionsPath(path))) {
        const beside = joinPath(parentPath(file), `${stemOf(baseName(file))}.vtt`);
        if (beside !== captionsPath(path)) await lib.writeText(beside, await lib.readText(captionsPath(path)));
        lines.push(t("The captions are saved next to the video ({beside}). In YouTube Studio, add them under Subtitles › Upload file.", [baseName(beside)]));
      }
      lines.push(...this.#showDescription(await copyDescription(path)));
    }
    await revealFile(await diskPath(file)).catch(() => undefined);
    const page = postPage(target.id);
    if (page) await openExternal(page);
    this.lines = lines;
  }

  /** In a browser: the file (and YouTube's captions) as downloads, and the site's page unless it opened already. */
  private async postFromBrowser(path: string, file: string, targetId: string, siteOpened: boolean | null, copied: CopiedDescription | null): Promise<void> {
    const target: PostTarget | undefined = postTargets.find((p) => p.id === targetId);
    if (!target) throw new Error(t("Nothing to export."));
    const kind = mediaKind(path);
    await downloadFile(file);
    const lines = [t("Downloaded as {fileLabel}. Find it in your Downloads folder or the browser's downloads.", [baseName(file)])];
    const sentence = kind === "video" ? target.video : kind === "image" ? target.image : target.audio;
    if (sentence) lines.push(t(sentence));
    if (wantsDescription(path, target.id)) {
      const lib = library();
      if (await lib.exists(captionsPath(path))) {
        const name = `${stemOf(baseName(file))}.vtt`;
        downloadBlob(name, new Blob([await lib.readText(captionsPath(path))], { type: "text/vtt" }));
        lines.push(t("The captions downloaded too ({name}). In YouTube Studio, add them under Subtitles › Upload file.", [name]));
      }
      lines.push(...this.#showDescription(copied ?? (await copyDescription(path))));
    }
    const page = postPage(target.id);
    if (page && !(siteOpened ?? openSiteTab(page))) {
      lines.push(t("Click Open {targetName} to go to the upload page.", [target.name]));
      this.site = { name: target.name, url: page };
    }
    this.lines = lines;
  }

  /** Shows what was copied for YouTube below the lines; answers the lines that say so. */
  #showDescription(copied: CopiedDescription): string[] {
    this.description = copied.text;
    return copied.lines;
  }

  #footer() {
    const stream = this.stream;
    if (stream) {
      const stop = stream.stopLabel(this.now);
      return html`${stop ? html`<sl-button slot="footer" variant="danger" class="stop-stream" ?loading=${this.running} @click=${() => void this.stopStream()}>${stop}</sl-button>` : nothing}
      ${stream.holding || this.running ? nothing : html`<sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Close")}</sl-button>`}`;
    }
    // A stream being started can't be called back; it shows how it went in a moment.
    if (this.running && !this.#controller) return nothing;
    const site = this.site;
    return html`${site && !this.running
        ? html`<sl-button slot="footer" variant="primary" @click=${() => openSiteTab(site.url) && (this.site = null)}>${t("Open {target.name}", [site.name])}</sl-button>`
        : nothing}<sl-button slot="footer" @click=${() => (this.running ? this.#controller?.abort() : void this.dialog.hide())}>${this.running ? t("Cancel") : t("Close")}</sl-button>`;
  }

  override render() {
    const gate = this.gate;
    return html`<sl-dialog
      label=${this.heading}
      @sl-request-close=${(e: Event) => {
        if (e.target === e.currentTarget && (this.running || this.stream?.holding)) e.preventDefault();
      }}
      @sl-after-hide=${(e: Event) => {
        if (e.target === e.currentTarget && !this.stream?.holding) this.#showStream(null);
      }}
    >
      ${gate
        ? html`<p>${gate.text}</p>
            ${gate.unchecked
              ? html`<sl-button
                  slot="footer"
                  @click=${() => {
                    void this.dialog.hide();
                    screens.checkCaptions(gate.path);
                  }}
                  >${fileType(gate.path) === "audio" ? t("Check transcript") : t("Check captions")}</sl-button
                >`
              : nothing}
            <sl-button slot="footer" variant="primary" @click=${() => gate.go()}>${t("Continue anyway")}</sl-button>`
        : html`<div class="body" role="status">
              ${this.lines.map((line) => html`<p>${line}</p>`)}
              ${this.progress !== null
                ? html`<sl-progress-bar value=${Math.round(this.progress * 100)}></sl-progress-bar><span>${t("{percent}%", [Math.round(this.progress * 100)])}</span>`
                : nothing}
              ${this.description ? html`<pre>${this.description}</pre>` : nothing}
              ${this.stream ? this.stream.view : nothing}
              ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
            </div>
            ${this.saved ? html`<sl-button slot="footer" @click=${() => void revealFile(this.saved).catch(() => undefined)}>${t("Show in folder")}</sl-button>` : nothing}
            ${this.#footer()}`}
    </sl-dialog>`;
  }
}

/** YouTube takes a video's title and chapters as its description. */
const wantsDescription = (path: string, targetId: string) => targetId === "youtube" && mediaKind(path) === "video";

interface CopiedDescription {
  text: string;
  lines: string[];
}

/** Copies YouTube's description (the chapters, when YouTube takes them); the text, and lines that say what was copied. */
async function copyDescription(path: string): Promise<CopiedDescription> {
  const lines: string[] = [];
  const duration = await mediaSeconds(path);
  const made = youtubeDescription(stemOf(baseName(path)), await readChapters(path).catch(() => []), duration);
  const copied = await navigator.clipboard.writeText(made.text).then(
    () => true,
    () => false,
  );
  if (made.withChapters)
    lines.push(copied ? t("A description with chapters is copied. Paste it into YouTube's Description box.") : t("Couldn't copy the description. Copy it from below and paste it into YouTube's Description box."));
  else {
    lines.push(copied ? t("The title is copied. Paste it into YouTube's Title box.") : t("Couldn't copy the title. Copy it from below and paste it into YouTube's Title box."));
    if (made.note) lines.push(made.note);
  }
  return { text: made.text, lines };
}

/** The file's length in whole seconds, as its chapters file records it. */
async function mediaSeconds(path: string): Promise<number> {
  const file = (await readJson(chaptersPath(path)).catch(() => undefined)) as { duration?: unknown } | undefined;
  return typeof file?.duration === "number" && Number.isFinite(file.duration) ? Math.round(file.duration / 1e6) : 0;
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-export-dialog": ExportDialog;
  }
}
