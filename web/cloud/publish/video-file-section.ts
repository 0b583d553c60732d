import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { toast } from "../../base/notices";
import { isDesktopApp } from "../../base/platform";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { browserSupport } from "../../editing/browser/render/browser-support";
import { projectCaptionTracks } from "../../editing/editor/caption-dialogs";
import { exportJob } from "../../editing/export/export-job";
import { revealFile } from "../../editing/exports/exports";
import { US, type Bake, type Project } from "../../editing/project/model";
import { openProject, projectEditor } from "../../editing/project-editor";
import { t } from "../../i18n/index";
import type { LibraryEntry } from "../../library/backend";
import { diskPath, library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { baseName, joinPath } from "../../library/paths";
import { when } from "../viewer/comments";
import { EXPORT_FOLDERS, FRAME_RATES, SIZES, cardSummary, exportsOf, firstBake, shortSide, sizeChoice } from "./video-file";

// The Publish panel's "Video file": the project's export recipe, exporting it, the exports made
// so far, and sending the newest one on. Changes to the recipe go through the project editor, so
// they are undoable and saved like every other edit.

// Read while the event is being handled: once it has been dispatched, an event from inside a
// shadow root no longer names its target, and the edits below run after an await.
const valueOf = (event: Event) => String((event.target as HTMLInputElement).value);
const checkedOf = (event: Event) => (event.target as HTMLInputElement).checked;

@customElement("velmora-video-file-section")
export class VideoFileSection extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: block;
    }
    h3 {
      margin: var(--sl-spacing-large) 0 var(--sl-spacing-x-small);
      font-size: var(--sl-font-size-large);
    }
    h4 {
      margin: var(--sl-spacing-medium) 0 var(--sl-spacing-2x-small);
    }
    .fields {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(12rem, 1fr));
      gap: var(--sl-spacing-small);
      max-width: 48rem;
    }
    .burn {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
    }
    .checks {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-2x-small);
      margin: var(--sl-spacing-small) 0;
    }
    .row {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: var(--sl-spacing-x-small);
      padding: var(--sl-spacing-2x-small) 0;
    }
    .row .name {
      flex: 1;
      min-width: 12rem;
    }
    .note {
      color: var(--sl-color-neutral-600);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
    sl-progress-bar {
      max-width: 32rem;
    }
  `;

  @property() path = "";
  /** The project as the panel loaded it; the editor's copy wins once the project is open there. */
  @property({ attribute: false }) project: Project | null = null;

  @state() private exports: LibraryEntry[] = [];
  @state() private cantExport: string | null = null;
  @state() private questionsOpen = false;
  @state() private styleOpen = false;
  @state() private failure = "";
  /** Set when "Send to a site" had to export first: the export's file goes on to its share panel. */
  private sendAfterExport = false;

  /** The project shown: the editor's while it has this one open. */
  private get current(): Project | null {
    return projectEditor.path === joinPath(this.path) && projectEditor.project ? projectEditor.project : this.project;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    if (!isDesktopApp()) void browserSupport().then((support) => (this.cantExport = support.reason));
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (exportJob.state.running && exportJob.state.project === this.current?.id)
      toast(t("The export continues in the background. Open Publish again to check on it or cancel it."));
  }

  protected override willUpdate(changed: PropertyValues): void {
    if (changed.has("project") || changed.has("path")) void this.listExports();
  }

  private async listExports(): Promise<void> {
    const project = this.current;
    if (!project) return;
    const lib = library();
    const listed: LibraryEntry[] = [];
    for (const folder of EXPORT_FOLDERS) listed.push(...(await lib.list(folder).catch(() => [])));
    this.exports = exportsOf(listed, firstBake(project), project);
  }

  /** Stores the changed recipe through the editor, opening the project there when it isn't. */
  private async change(edit: (bake: Bake) => Bake): Promise<void> {
    this.failure = "";
    if (!(await openProject(this.path))) return;
    const project = projectEditor.project!;
    // A plain copy: the editor's project may be a reactive proxy, which structured cloning refuses.
    const bake = edit(JSON.parse(JSON.stringify(firstBake(project))) as Bake);
    if (!projectEditor.apply({ op: "put-bake", bake })) this.failure = projectEditor.error ?? "";
    this.requestUpdate();
  }

  /** The look of burned-in captions is the caption track's own, set in the editor's dialog for it. */
  private async openStyle(): Promise<void> {
    if (await openProject(this.path)) this.styleOpen = true;
  }

  private async exportVideo(): Promise<void> {
    const project = this.current;
    if (!project) return;
    await exportJob.start(project, firstBake(project));
    const { result, project: id } = exportJob.state;
    if (id !== project.id) return;
    await this.listExports();
    if (result && this.sendAfterExport) void screens.publish(result.path, this.path);
    this.sendAfterExport = false;
  }

  private sendToSite(newest: LibraryEntry | undefined): void {
    if (newest) {
      void screens.publish(newest.path, this.path);
      return;
    }
    this.sendAfterExport = true;
    void this.exportVideo();
  }

  private async show(entry: LibraryEntry): Promise<void> {
    try {
      await revealFile(await diskPath(entry.path));
    } catch (error) {
      this.failure = error instanceof Error ? error.message : String(error);
    }
  }

  private async trashExport(entry: LibraryEntry): Promise<void> {
    const name = baseName(entry.path);
    try {
      const item = await libraryStore.trash(entry.path);
      await this.listExports();
      toast(t("{name} is in the trash.", [name]), "primary", 8000, {
        label: t("Undo"),
        run: () =>
          void libraryStore
            .restore(item.id)
            .then(() => this.listExports())
            .catch((error: unknown) => (this.failure = error instanceof Error ? error.message : String(error))),
      });
    } catch (error) {
      this.failure = error instanceof Error ? error.message : String(error);
    }
  }

  private settings(project: Project, bake: Bake, busy: boolean) {
    const frame = project.settings;
    return html`<div class="fields">
        <sl-select
          label=${t("Size")}
          .value=${String(shortSide(bake))}
          ?disabled=${busy}
          @sl-change=${(e: Event) => {
            const { width, height } = sizeChoice(frame, Number(valueOf(e)));
            void this.change((b) => ({ ...b, video: { ...b.video, width, height } }));
          }}
        >
          ${SIZES.map((short) => html`<sl-option value=${String(short)}>${sizeChoice(frame, short).label}</sl-option>`)}
        </sl-select>
        <sl-select
          label=${t("Quality")}
          .value=${bake.video.quality}
          ?disabled=${busy}
          @sl-change=${(e: Event) => {
            const quality = valueOf(e) as Bake["video"]["quality"];
            void this.change((b) => ({ ...b, video: { ...b.video, quality } }));
          }}
        >
          <sl-option value="draft">${t("Draft (small file)")}</sl-option>
          <sl-option value="standard">${t("Standard")}</sl-option>
          <sl-option value="high">${t("High")}</sl-option>
        </sl-select>
        <sl-select
          label=${t("Frame rate")}
          .value=${String(bake.video.fps)}
          ?disabled=${busy}
          @sl-change=${(e: Event) => {
            const fps = Number(valueOf(e));
            void this.change((b) => ({ ...b, video: { ...b.video, fps } }));
          }}
        >
          ${FRAME_RATES.map((fps) => html`<sl-option value=${String(fps)}>${t("{fps} fps", [fps])}</sl-option>`)}
        </sl-select>
        <sl-input
          label=${t("File name")}
          help-text=${t("“{project}” is replaced with the project's name.")}
          .value=${bake.fileName}
          ?disabled=${busy}
          @sl-change=${(e: Event) => {
            const fileName = valueOf(e);
            void this.change((b) => ({ ...b, fileName }));
          }}
        ></sl-input>
      </div>
      <div class="checks">
        <div class="burn">
          <sl-checkbox
            ?checked=${bake.captions.openCaptions !== "none"}
            ?disabled=${busy}
            @sl-change=${(e: Event) => {
              const openCaptions = checkedOf(e) ? "as-styled" : "none";
              void this.change((b) => ({ ...b, captions: { ...b.captions, openCaptions } }));
            }}
            >${t("Burn in captions (always on screen)")}</sl-checkbox
          >
          <sl-button size="small" class="style" ?disabled=${busy || projectCaptionTracks(project).length === 0} @click=${() => void this.openStyle()}>${t("Style…")}</sl-button>
        </div>
        <sl-checkbox
          ?checked=${bake.captions.embed === "all" || bake.captions.embed.length > 0}
          ?disabled=${busy}
          @sl-change=${(e: Event) => {
            const embed: Bake["captions"]["embed"] = checkedOf(e) ? "all" : [];
            void this.change((b) => ({ ...b, captions: { ...b.captions, embed } }));
          }}
          >${t("Include captions (viewers can turn them on)")}</sl-checkbox
        >
        <sl-checkbox ?checked=${bake.chapters} ?disabled=${busy} @sl-change=${(e: Event) => {
            const chapters = checkedOf(e);
            void this.change((b) => ({ ...b, chapters }));
          }}
          >${t("Include chapters")}</sl-checkbox
        >
      </div>
      <div class="row">
        <span class="questions">${t("Questions: {cardSummary}", [cardSummary(bake)])}</span>
        <sl-button size="small" ?disabled=${busy} @click=${() => (this.questionsOpen = true)}>${t("Change…")}</sl-button>
      </div>`;
  }

  private questions(bake: Bake) {
    const { mode, card } = bake.interactions;
    const seconds = (us: number) => String(Math.round((us / US) * 10) / 10);
    const atLeastHalf = (e: Event) => Math.max(0.5, Number(valueOf(e)) || 0.5) * US;
    const setCard = (next: Bake["interactions"]["card"]) => void this.change((b) => ({ ...b, interactions: { ...b.interactions, card: next } }));
    return html`<sl-dialog label=${t("Questions")} ?open=${this.questionsOpen} @sl-after-hide=${(e: Event) => e.target === e.currentTarget && (this.questionsOpen = false)}>
      <sl-radio-group
        .value=${mode}
        @sl-change=${(e: Event) => {
          const mode = valueOf(e) as "card" | "skip";
          void this.change((b) => ({ ...b, interactions: { ...b.interactions, mode } }));
        }}
      >
        <sl-radio value="card">${t("Shown as cards")}</sl-radio>
        <sl-radio value="skip">${t("Left out")}</sl-radio>
      </sl-radio-group>
      ${mode === "card"
        ? html`<div class="checks">
            <sl-input type="number" min="0.5" step="0.5" label=${t("Question shows for")} .value=${seconds(card.question)} @sl-change=${(e: Event) => setCard({ ...card, question: atLeastHalf(e) })}></sl-input>
            <sl-checkbox
              ?checked=${card.answer !== undefined}
              @sl-change=${(e: Event) => {
                const { answer: _answer, ...rest } = card;
                setCard(checkedOf(e) ? { ...rest, answer: 4 * US } : rest);
              }}
              >${t("Then reveal the answer")}</sl-checkbox
            >
            ${card.answer !== undefined
              ? html`<sl-input type="number" min="0.5" step="0.5" label=${t("Answer shows for")} .value=${seconds(card.answer)} @sl-change=${(e: Event) => setCard({ ...card, answer: atLeastHalf(e) })}></sl-input>`
              : nothing}
          </div>`
        : nothing}
      <p class="note">${t("Each question can also set its own timing.")}</p>
      <sl-button slot="footer" variant="primary" @click=${() => (this.questionsOpen = false)}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }

  private job(project: Project) {
    const job = exportJob.state;
    if (job.project !== project.id) return nothing;
    if (job.running)
      return html`<div role="status">
        <sl-progress-bar value=${Math.round((job.progress?.fraction ?? 0) * 100)}></sl-progress-bar>
        <div class="row"><span class="name">${job.progress?.stage ?? ""}</span><sl-button size="small" @click=${() => exportJob.cancel()}>${t("Cancel")}</sl-button></div>
      </div>`;
    if (job.error) return html`<p class="error" role="alert">${job.error}</p>`;
    if (job.result) return html`${job.result.warnings.map((w) => html`<p class="note">${w}</p>`)}`;
    return nothing;
  }

  override render() {
    const project = this.current;
    if (!project) return nothing;
    if (project.output.mode === "dynamic")
      return html`<h3>${t("Video file")}</h3>
        <p class="note">${t("This project is interactive only, so it plays in the app or from a shared link. To also make a video file, set Output to Both in Project settings.")}</p>`;
    const bake = firstBake(project);
    const running = exportJob.state.running;
    const blocked = running || this.cantExport !== null;
    const newest = this.exports[0];
    return html`<h3>${t("Video file")}</h3>
      ${isDesktopApp()
        ? nothing
        : this.cantExport !== null
          ? html`<p class="error">${t("The browser can't export this video yet:")} ${this.cantExport}</p>`
          : html`<p class="note">${t("The video is made in this browser. Keep this tab open until it's done.")}</p>`}
      ${this.settings(project, bake, running)}
      <p><sl-button variant="primary" class="export" ?disabled=${blocked} @click=${() => void this.exportVideo()}>${t("Export video")}</sl-button></p>
      ${this.job(project)}
      ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      ${this.exports.map((e) => {
        const name = baseName(e.path);
        return html`<div class="row export-file">
          <span class="name">${name}</span>
          ${isDesktopApp() ? html`<sl-button size="small" @click=${() => void this.show(e)}>${t("Show {baseName(e.path)} in its folder", [name])}</sl-button>` : nothing}
          <sl-button size="small" @click=${() => void this.trashExport(e)}>${t("Delete {baseName(e.path)}", [name])}</sl-button>
          <sl-button size="small" @click=${() => void screens.publish(e.path, this.path)}>${t("Publish…")}</sl-button>
        </div>`;
      })}
      <h4>${t("Publish the video")}</h4>
      <p class="note">
        ${newest
          ? t("Uses the video exported {when(newest.modifiedMs)}. Export again after changing the project.", [when(newest.modifiedMs ?? Date.now())])
          : t("The video is exported first, then sent.")}
      </p>
      <div class="row"><sl-button ?disabled=${!newest && blocked} @click=${() => this.sendToSite(newest)}>${t("Send to a site")}</sl-button></div>
      ${newest ? nothing : html`<p class="note">${t("Export the video first, then share it by link.")}</p>`}
      ${this.questions(bake)}
      ${this.styleOpen
        ? html`<velmora-burned-captions-dialog
            @close=${() => {
              this.styleOpen = false;
              this.requestUpdate();
            }}
          ></velmora-burned-captions-dialog>`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-video-file-section": VideoFileSection;
  }
}
