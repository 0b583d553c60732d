// The project editor: the header with the project's name, save state and
// actions, the error line, the problems, the step graph and the step sheet.
// Every change goes through `projectEditor.apply` as one operation.
import "@shoelace-style/shoelace/dist/components/badge/badge.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { appSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import { pickFolder } from "../../library/browser/folder-picker";
import { libraryStore } from "../../library/library-store";
import { nameProblem } from "../../library/names";
import { parentPath } from "../../library/paths";
import { libraryTree } from "../../library/tree/library-tree";
import { shortcut } from "../../speech/script/script-editor";
import { projectEditor, trashProject } from "../project-editor";
import { sceneForMedia } from "../project/create";
import { stepById } from "../project/items";
import { projectName } from "../project/project-files";
import type { SceneStep } from "../project/model";
import { pickMedia, type Picked } from "./media-picker";
import { addedStepId, addSceneOp, fileStepName, newSoundtrack, newStep, type NewStepKind } from "./new-steps";
import type { MenuAt, MenuEntry } from "./popup-menu";
import "./popup-menu";
import type { PreviewMode } from "./preview-panel";
import "./preview-panel";
import "./project-settings";
import "./voice-dialog";
import type { AddAt } from "./step-graph";
import "./step-graph";
import "./step-sheet";

const inTextField = (event: KeyboardEvent): boolean =>
  event.composedPath().some((node) => node instanceof HTMLElement && (node.isContentEditable || ["INPUT", "TEXTAREA", "SELECT", "SL-INPUT", "SL-TEXTAREA"].includes(node.tagName)));

@customElement("velmora-project-screen")
export class ProjectScreen extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      flex: 1;
      min-width: 0;
      min-height: 0;
      height: 100%;
    }
    header {
      display: flex;
      flex-wrap: wrap;
      gap: 0.4rem;
      align-items: center;
      padding: 0.5rem 0.75rem;
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    header h1 {
      font-size: var(--sl-font-size-large);
      margin: 0;
      max-width: 24rem;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .muted {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .spacer {
      flex: 1;
    }
    .error {
      margin: 0;
      padding: 0.35rem 0.75rem;
      background: var(--sl-color-danger-50);
      color: var(--sl-color-danger-700);
    }
    .body {
      display: flex;
      flex: 1;
      min-height: 0;
    }
    .main {
      display: flex;
      flex-direction: column;
      flex: 1;
      min-width: 0;
      min-height: 0;
    }
    velmora-preview-panel {
      flex: 0 0 auto;
      max-width: 40rem;
    }
    velmora-step-graph {
      flex: 1;
      min-width: 0;
      min-height: 0;
    }
    velmora-step-sheet {
      flex: 0 0 min(52rem, 62%);
      min-width: 0;
      border-left: 1px solid var(--sl-color-neutral-200);
    }
    .empty {
      margin: auto;
      text-align: center;
      display: flex;
      flex-direction: column;
      gap: 0.5rem;
      align-items: center;
    }
    .problem {
      all: unset;
      display: block;
      width: 100%;
      box-sizing: border-box;
      padding: 0.4rem;
      cursor: pointer;
      border-radius: var(--sl-border-radius-medium);
    }
    .problem:hover,
    .problem:focus-visible {
      background: var(--sl-color-neutral-100);
    }
  `;

  @state() private menu: MenuAt | null = null;
  @state() private sheetOpen = false;
  @state() private previewMode: PreviewMode | null = null;
  @state() private voice: { kind: "voiceover" | "narration"; scene: string } | null = null;
  @state() private problemsOpen = false;
  @state() private settingsOpen = false;
  @state() private renaming: { value: string; error: string; busy: boolean } | null = null;
  @state() private deleting = false;

  override connectedCallback(): void {
    super.connectedCallback();
    window.addEventListener("keydown", this.#onKey);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    window.removeEventListener("keydown", this.#onKey);
  }

  readonly #onKey = (event: KeyboardEvent) => {
    if (!(event.ctrlKey || event.metaKey) || !projectEditor.project || inTextField(event)) return;
    const key = event.key.toLowerCase();
    if (key === "s") {
      event.preventDefault();
      void projectEditor.save();
    } else if (key === "z" && event.shiftKey) {
      event.preventDefault();
      projectEditor.redo();
    } else if (key === "z") {
      event.preventDefault();
      projectEditor.undo();
    }
  };

  // --- adding ----------------------------------------------------------------------------------

  /** A library medium or take becomes a step after the selected step (an empty scene takes it instead). */
  async addRecording(path: string, after: { step?: string; outcome?: string } = {}): Promise<boolean> {
    const take = libraryTree.allMedia.some((item) => item.path === path && item.kind === "take");
    return this.#addPicked(take ? { kind: "take", path } : { kind: "file", path }, after);
  }

  async #addPicked(picked: Picked, after: { step?: string; outcome?: string }): Promise<boolean> {
    let scene: SceneStep | null;
    if (picked.kind === "take") scene = await projectEditor.sceneFromTake(picked.path);
    else {
      const asset = await projectEditor.assetFor(picked.path);
      scene = asset ? sceneForMedia(asset, fileStepName(picked.path)) : null;
    }
    const project = projectEditor.project;
    if (!scene || !project) return false;
    const op = addSceneOp(project, scene, { ...after, selected: projectEditor.selectedNode });
    if (!projectEditor.apply(op)) return false;
    projectEditor.select(addedStepId(op));
    return true;
  }

  /** A library item dropped on the editor: on a step it goes after that step, elsewhere after the selected one. */
  async dropMedia(drop: { path: string; section: string; x: number; y: number }): Promise<boolean> {
    if (!["video", "audio", "images"].includes(drop.section)) return false;
    const graph = this.renderRoot.querySelector("velmora-step-graph");
    let step: string | undefined;
    for (const element of graph?.shadowRoot?.elementsFromPoint(drop.x, drop.y) ?? []) {
      const id = (element as HTMLElement).closest?.(".node")?.getAttribute("data-step");
      if (id) {
        step = id;
        break;
      }
    }
    return this.addRecording(drop.path, step ? { step } : {});
  }

  #addStep(kind: NewStepKind, at: { after: string | null; outcome?: string }): void {
    const node = newStep(kind);
    const project = projectEditor.project;
    const after = at.after ?? projectEditor.selectedNode ?? (project ? project.flow.nodes[project.flow.nodes.length - 1]?.id : null) ?? null;
    if (!projectEditor.apply({ op: "add-step", node, after, ...(at.outcome !== undefined ? { outcome: at.outcome } : {}) })) return;
    projectEditor.select(node.id);
    this.sheetOpen = true;
  }

  async #addMedia(at: { after: string | null; outcome?: string }): Promise<void> {
    const picked = await pickMedia({ title: t("Add a clip, image or take"), kinds: ["video", "audio", "image", "take"] }, projectEditor.project);
    if (picked) await this.#addPicked(picked, { ...(at.after ? { step: at.after } : {}), ...(at.outcome !== undefined ? { outcome: at.outcome } : {}) });
  }

  async #addBackground(images: boolean): Promise<void> {
    const picked = await pickMedia(
      images
        ? { title: t("Show an image in the background"), kinds: ["image"], imagesOnly: true }
        : { title: t("Play video or audio in the background"), kinds: ["video", "audio"] },
      projectEditor.project,
    );
    if (!picked) return;
    const asset = await projectEditor.assetFor(picked.path);
    const project = projectEditor.project;
    if (!asset || !project) return;
    const start = stepById(project, projectEditor.selectedNode)?.id ?? project.flow.start;
    const soundtrack = newSoundtrack(project, asset, start);
    if (projectEditor.apply({ op: "put-soundtrack", soundtrack })) projectEditor.selectSoundtrack(soundtrack.id);
  }

  #addEntries(at: { after: string | null; outcome?: string }, questions = true): MenuEntry[] {
    const step = (kind: NewStepKind, label: string): MenuEntry => ({ label, run: () => this.#addStep(kind, at) });
    const media: MenuEntry[] = [
      { label: t("Media"), heading: true },
      { label: t("Clip, image or take…"), run: () => void this.#addMedia(at) },
      { label: t("Play in the background…"), run: () => void this.#addBackground(false) },
      { label: t("Show in the background…"), run: () => void this.#addBackground(true) },
    ];
    if (!questions) return media.slice(1);
    return [
      { label: t("Questions"), heading: true },
      step("path", t("Choice of path")),
      step("multiple-choice", t("Multiple choice")),
      step("fill-blank", t("Fill in the blank")),
      step("prompt", t("Prompt")),
      { label: t("Logic"), heading: true },
      step("branch", t("Branch")),
      step("random", t("Random")),
      step("set", t("Set variable")),
      step("repeat", t("Repeat")),
      step("end", t("End")),
      ...media,
    ];
  }

  // --- the project's own actions ---------------------------------------------------------------

  #projectMenu(event: MouseEvent): void {
    this.menu = {
      title: t("Project settings, rename, move or delete"),
      x: event.clientX,
      y: event.clientY,
      entries: [
        { label: t("Share for comments…"), run: () => void this.#shareForComments() },
        { label: t("Project settings"), run: () => (this.settingsOpen = true) },
        { label: t("Rename"), run: () => (this.renaming = { value: projectEditor.path ? projectName(projectEditor.path) : "", error: "", busy: false }) },
        { label: t("Move to folder"), run: () => void this.#move() },
        { label: t("Delete"), run: () => (this.deleting = true) },
      ],
    };
  }

  // Sharing reads the saved file, so unsaved changes are saved first.
  async #shareForComments(): Promise<void> {
    const path = projectEditor.path;
    if (!path) return;
    if (projectEditor.dirty) await projectEditor.save();
    // A failed save shows on the error line; sharing the older file would be a surprise.
    if (projectEditor.saveFailed || projectEditor.path !== path) return;
    screens.publishProject(path, "comments");
  }

  async #rename(): Promise<void> {
    const renaming = this.renaming;
    const path = projectEditor.path;
    if (!renaming || !path) return;
    const problem = nameProblem(renaming.value);
    if (problem) {
      this.renaming = { ...renaming, error: problem };
      return;
    }
    this.renaming = { ...renaming, busy: true, error: "" };
    try {
      await projectEditor.renameProject(path, renaming.value);
      await libraryTree.refresh();
      this.renaming = null;
    } catch (error) {
      this.renaming = { ...renaming, busy: false, error: error instanceof Error ? error.message : String(error) };
    }
  }

  async #move(): Promise<void> {
    const path = projectEditor.path;
    if (!path) return;
    await libraryTree.refresh();
    const target = await pickFolder({ title: t("Move {itemName(path, section)}", [projectName(path)]), root: libraryTree.projects, current: parentPath(path) });
    if (target === null) return;
    try {
      const to = await projectEditor.autosave.run(() => libraryStore.move(path, target));
      projectEditor.moved(path, to);
      await libraryTree.refresh();
    } catch (error) {
      projectEditor.error = error instanceof Error ? error.message : String(error);
    }
  }

  async #delete(): Promise<void> {
    const path = projectEditor.path;
    this.deleting = false;
    if (!path) return;
    try {
      await trashProject(path);
      await libraryTree.refresh();
      screens.picked = null;
    } catch (error) {
      projectEditor.error = error instanceof Error ? error.message : String(error);
    }
  }

  // --- drawing ---------------------------------------------------------------------------------

  #header() {
    const project = projectEditor.project!;
    const count = project.flow.nodes.length;
    const issues = projectEditor.issues;
    const problems = issues.length === 0 ? t("No problems") : issues.length === 1 ? t("{issues.length} problem", [1]) : t("{issues.length} problems", [issues.length]);
    return html`<header>
      <h1 title=${project.name}>${project.name}</h1>
      <sl-icon-button name="three-dots" label=${t("Project settings, rename, move or delete")} @click=${(e: MouseEvent) => this.#projectMenu(e)}></sl-icon-button>
      <span class="muted">${count === 1 ? t("{project?.flow.nodes.length} step", [count]) : t("{project?.flow.nodes.length ?? 0} steps", [count])}</span>
      <span class="muted save-state">${t(projectEditor.saveState)}</span>
      <sl-badge variant=${project.output.mode === "render" ? "neutral" : "primary"}>${project.output.mode === "render" ? t("Video") : t("Interactive")}</sl-badge>
      <sl-button size="small" variant="text" class="problems" @click=${() => (this.problemsOpen = true)}>${problems}</sl-button>
      <span class="spacer"></span>
      <sl-button size="small" ?disabled=${!projectEditor.canUndo} title=${t("Undo ({shortcut})", [shortcut("z")])} @click=${() => projectEditor.undo()}>${t("Undo")}</sl-button>
      <sl-button size="small" ?disabled=${!projectEditor.canRedo} title=${t("Redo ({shortcut})", [shortcut("z", true)])} @click=${() => projectEditor.redo()}>${t("Redo")}</sl-button>
      <sl-button size="small" ?disabled=${!projectEditor.dirty} @click=${() => void projectEditor.save()}>${t("Save")}</sl-button>
      <sl-button size="small" @click=${() => {
        this.#preview("video");
        this.voice = { kind: "narration", scene: "" };
      }}>${t("Narration over the video…")}</sl-button>
      <sl-button size="small" @click=${() => this.#preview(project.output.mode === "render" && project.bakes.length ? "video" : "interactive")}>${t("Preview project")}</sl-button>
      <sl-button size="small" variant="primary" @click=${() => projectEditor.path && screens.publishProject(projectEditor.path)}>${t("Publish")}</sl-button>
    </header>`;
  }

  /** Opens the preview; a step's preview opens its sheet beside it, where its playhead is. */
  #preview(mode: PreviewMode): void {
    this.previewMode = mode;
    const panel = this.renderRoot.querySelector("velmora-preview-panel");
    if (panel) panel.mode = mode;
    if (mode === "step") this.sheetOpen = true;
  }

  #problemsDialog() {
    const issues = projectEditor.issues;
    return html`<sl-dialog label=${t("Problems")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.problemsOpen = false)}>
      ${issues.length === 0
        ? html`<p>${t("Nothing to fix. Velmora checks for missing media, empty steps and dead ends as you work.")}</p>`
        : html`<p>${t("Fix these before exporting or sharing. Select one to go to it.")}</p>
            ${issues.map(
              (issue) => html`<button
                class="problem"
                @click=${() => {
                  if (issue.ref) projectEditor.reveal(issue.ref);
                  this.problemsOpen = false;
                  // Its step or background track opens in the sheet, and the graph scrolls to it.
                  if (issue.ref && (projectEditor.selectedNode === issue.ref || projectEditor.selectedSoundtrack === issue.ref)) this.sheetOpen = true;
                }}
              >
                <strong>${issue.severity === "error" ? t("Error") : t("Warning")}</strong> ${issue.message}
              </button>`,
            )}`}
    </sl-dialog>`;
  }

  #renameDialog() {
    const renaming = this.renaming!;
    return html`<sl-dialog label=${t("Rename")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && !renaming.busy && (this.renaming = null)}>
      <sl-input label=${t("Name")} .value=${renaming.value} @sl-input=${(e: Event) => (this.renaming = { ...renaming, value: (e.target as HTMLInputElement).value, error: "" })} @keydown=${(e: KeyboardEvent) => e.key === "Enter" && void this.#rename()}></sl-input>
      ${renaming.error ? html`<p class="error" role="alert">${renaming.error}</p>` : nothing}
      <sl-button slot="footer" @click=${() => (this.renaming = null)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?loading=${renaming.busy} @click=${() => void this.#rename()}>${t("Rename")}</sl-button>
    </sl-dialog>`;
  }

  #deleteDialog() {
    const name = projectEditor.project?.name ?? "";
    return html`<sl-dialog label=${t("Delete")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.deleting = false)}>
      <p>${t("Move {deleting.what} to the trash? You can restore it from there for {appSettings.trashDays} days.", [`“${name}”`, appSettings.trashDays])}</p>
      <sl-button slot="footer" @click=${() => (this.deleting = false)}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="danger" @click=${() => void this.#delete()}>${t("Delete")}</sl-button>
    </sl-dialog>`;
  }

  #emptyProject(): boolean {
    const project = projectEditor.project!;
    return project.flow.nodes.every((step) => step.type === "scene" && [...(step as SceneStep).timeline.video, ...(step as SceneStep).timeline.audio].every((track) => track.items.length === 0)) && project.flow.nodes.length === 1;
  }

  override render() {
    const project = projectEditor.project;
    if (!project) return html`<div class="empty"><p>${projectEditor.busy ? t("Opening…") : t("No project is open.")}</p></div>`;
    const empty = this.#emptyProject();
    return html`
      ${this.#header()}
      ${projectEditor.error ? html`<p class="error" role="alert">${projectEditor.error}</p>` : nothing}
      <div class="body">
        <div class="main">
        ${this.previewMode && !empty
          ? html`<velmora-preview-panel .mode=${this.previewMode} @preview-close=${() => (this.previewMode = null)}></velmora-preview-panel>`
          : nothing}
        ${empty
          ? html`<div class="empty">
              <h2>${t("What comes first?")}</h2>
              <p class="muted">${t("Or drag something here from the library.")}</p>
              <sl-button variant="primary" @click=${(e: MouseEvent) => (this.menu = { title: t("Add"), x: e.clientX, y: e.clientY, entries: this.#addEntries({ after: project.flow.start }, false) })}>${t("Add")}</sl-button>
            </div>`
          : html`<velmora-step-graph
              tabindex="0"
              @add-at=${(e: CustomEvent<AddAt>) => (this.menu = { title: t("Add a step"), x: e.detail.x, y: e.detail.y, entries: this.#addEntries(e.detail) })}
              @step-menu=${(e: CustomEvent<MenuAt>) => (this.menu = e.detail)}
              @open-sheet=${() => (this.sheetOpen = true)}
              @preview-step=${(e: CustomEvent<{ id: string }>) => {
                projectEditor.select(e.detail.id);
                this.#preview("step");
              }}
            ></velmora-step-graph>`}
        </div>
        ${this.sheetOpen && (projectEditor.selectedNode || projectEditor.selectedSoundtrack)
          ? html`<velmora-step-sheet
              @sheet-close=${() => (this.sheetOpen = false)}
              @record-voiceover=${(e: CustomEvent<{ scene: string }>) => {
                this.#preview("step");
                this.voice = { kind: "voiceover", scene: e.detail.scene };
              }}
            ></velmora-step-sheet>`
          : nothing}
      </div>
      <velmora-popup-menu .menu=${this.menu} @menu-close=${() => (this.menu = null)}></velmora-popup-menu>
      ${this.voice
        ? html`<velmora-voice-dialog
            .kind=${this.voice.kind}
            .sceneId=${this.voice.scene}
            .preview=${() => this.renderRoot.querySelector("velmora-preview-panel")}
            @voice-close=${() => (this.voice = null)}
          ></velmora-voice-dialog>`
        : nothing}
      ${this.problemsOpen ? this.#problemsDialog() : nothing}
      ${this.renaming ? this.#renameDialog() : nothing}
      ${this.deleting ? this.#deleteDialog() : nothing}
      ${this.settingsOpen ? html`<velmora-project-settings @settings-close=${() => (this.settingsOpen = false)}></velmora-project-settings>` : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-project-screen": ProjectScreen;
  }
}
