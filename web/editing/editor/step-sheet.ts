// "Edit step": the selected step's settings as a draft, so everything done
// here is one undo step; closing with changes asks before they are dropped.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/tab-group/tab-group.js";
import "@shoelace-style/shoelace/dist/components/tab-panel/tab-panel.js";
import "@shoelace-style/shoelace/dist/components/tab/tab.js";
import { LitElement, css, html, nothing, type TemplateResult } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { assetById, isScene, stepById } from "../project/items";
import { stepLabels } from "../project/labels";
import type { Asset, QuestionStep, SceneStep } from "../project/model";
import { inVideoPanel } from "./question-display";
import "./question-display";
import { questionPanel } from "./question-panel";
import "./scene-timeline";
import { logicPanel, nextStepPanel, sceneSettingsPanel, soundtrackPanel } from "./step-panels";

@customElement("velmora-step-sheet")
export class StepSheet extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      min-height: 0;
      overflow: auto;
      background: white;
    }
    header {
      position: sticky;
      top: 0;
      z-index: 2;
      background: white;
      display: flex;
      gap: 0.5rem;
      align-items: center;
      padding: 0.4rem 0.75rem;
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    header h2 {
      flex: 1;
      margin: 0;
      font-size: var(--sl-font-size-medium);
    }
    .panel,
    sl-tab-panel::part(base) {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
    }
    .panel {
      padding: 0 0.75rem;
    }
    .row {
      display: flex;
      gap: 0.5rem;
      align-items: end;
      flex-wrap: wrap;
    }
    .help {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
      margin: 0;
    }
    .note {
      background: var(--sl-color-warning-50);
      border: 1px solid var(--sl-color-warning-300);
      border-radius: var(--sl-border-radius-medium);
      padding: 0.5rem;
      margin: 0.5rem 0.75rem;
    }
    .warning {
      color: var(--sl-color-warning-800);
    }
    fieldset {
      border: 1px solid var(--sl-color-neutral-200);
      border-radius: var(--sl-border-radius-medium);
    }
    .editing {
      position: fixed;
      inset: 0;
      z-index: 800;
      background: white;
      display: flex;
      flex-direction: column;
    }
    .editing .bar {
      display: flex;
      gap: 0.5rem;
      align-items: center;
      padding: 0.4rem 0.75rem;
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    .editing velmora-recording-edit {
      flex: 1;
      min-height: 0;
    }
  `;

  @state() private asking = false;
  @state() private editing: Asset | null = null;
  #draftFor: string | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#ensureDraft();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    // Leaving the sheet without Done or Discard keeps what was done.
    projectEditor.commitDraft();
    this.#draftFor = null;
  }

  #target(): string | null {
    return projectEditor.selectedNode ?? projectEditor.selectedSoundtrack;
  }

  // The draft belongs to one step of one open project: step ids repeat across projects, and
  // opening another project ends the draft of the one before.
  #ensureDraft(): void {
    const target = this.#target();
    const key = target === null ? null : `${projectEditor.path ?? ""}\u0000${target}`;
    if (key === this.#draftFor) return;
    projectEditor.commitDraft();
    this.#draftFor = key;
    if (target) projectEditor.beginDraft();
  }

  override willUpdate(): void {
    this.#ensureDraft();
  }

  #done(): void {
    projectEditor.commitDraft();
    this.#draftFor = null;
    this.dispatchEvent(new CustomEvent("sheet-close"));
  }

  #close(): void {
    if (projectEditor.draftChanged) this.asking = true;
    else this.#done();
  }

  #discard(): void {
    this.asking = false;
    projectEditor.discardDraft();
    this.#draftFor = null;
    this.dispatchEvent(new CustomEvent("sheet-close"));
  }

  /** Opens the clip editor on the asset's file over the editor; the asset is measured again when it closes. */
  editAsset(asset: Asset): void {
    void import("../recording/edit-screen");
    this.editing = asset;
  }

  #closeEditing(): void {
    this.editing = null;
    void projectEditor.refreshCaptions();
  }

  #changedNote(scene: SceneStep) {
    const project = projectEditor.project!;
    const names = (scene.changedMedia ?? []).map((id) => assetById(project, id)?.name).filter(Boolean) as string[];
    if (names.length === 0) return nothing;
    const text =
      names.length === 1
        ? t("{names} was changed in the clip editor after it was added here. Check that anything timed to it still lines up, then select Mark as OK.", [names[0]])
        : t("{names} were changed in the clip editor after they were added here. Check that anything timed to them still lines up, then select Mark as OK.", [names.join(", ")]);
    return html`<div class="note changed">
      <p>${text}</p>
      <sl-button size="small" @click=${() => projectEditor.apply({ op: "media-checked", node: scene.id })}>${t("Mark as OK")}</sl-button>
    </div>`;
  }

  #tabs(tabs: [string, string, TemplateResult | typeof nothing][]) {
    return html`<sl-tab-group>
      ${tabs.map(([id, label]) => html`<sl-tab slot="nav" panel=${id}>${label}</sl-tab>`)}
      ${tabs.map(([id, , body]) => html`<sl-tab-panel name=${id}>${body}</sl-tab-panel>`)}
    </sl-tab-group>`;
  }

  #body() {
    const project = projectEditor.project!;
    const soundtrack = project.soundtracks.find((s) => s.id === projectEditor.selectedSoundtrack);
    if (soundtrack) return soundtrackPanel(project, soundtrack);
    const step = stepById(project, projectEditor.selectedNode);
    if (!step) return nothing;
    if (isScene(step)) {
      return html`${this.#changedNote(step)}
      ${this.#tabs([
        ["step", t("Step"), html`<velmora-scene-timeline .sceneId=${step.id} @edit-asset=${(e: CustomEvent<Asset>) => this.editAsset(e.detail)}></velmora-scene-timeline>`],
        ["next", t("Next step"), nextStepPanel(project, step)],
        ["transitions", t("Transitions"), sceneSettingsPanel(project, step)],
      ])}`;
    }
    if (step.type === "interaction") {
      return this.#tabs([
        ["question", t("Question"), questionPanel(project, step as QuestionStep)],
        ["display", t("Display"), html`<velmora-question-display .step=${step as QuestionStep} .project=${project}></velmora-question-display>`],
        ["video", t("In the video"), inVideoPanel(project, step as QuestionStep)],
        ["next", t("Next step"), nextStepPanel(project, step)],
      ]);
    }
    return this.#tabs([
      ["step", t("Step"), html`<div class="panel">${logicPanel(project, step)}</div>`],
      ...(step.type === "end" ? [] : ([["next", t("Next step"), nextStepPanel(project, step)]] as [string, string, TemplateResult][])),
    ]);
  }

  override render() {
    const project = projectEditor.project;
    if (!project) return nothing;
    const labels = stepLabels(project.flow.nodes);
    const id = this.#target();
    const name = id ? (labels.get(id) ?? project.soundtracks.find((s) => s.id === id)?.name ?? "") : "";
    return html`
      <header>
        <h2>${t("Edit step")}: ${name}</h2>
        <sl-button size="small" @click=${() => this.#close()}>${t("Close")}</sl-button>
        <sl-button size="small" variant="primary" @click=${() => this.#done()}>${t("Done")}</sl-button>
      </header>
      <section aria-label=${t("Step settings")}>${this.#body()}</section>
      ${this.asking
        ? html`<sl-dialog label=${t("Discard your changes?")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.asking = false)}>
            <p>${t("Your changes to “{discardName}” will be lost.", [name])}</p>
            <sl-button slot="footer" @click=${() => (this.asking = false)}>${t("Keep changes")}</sl-button>
            <sl-button slot="footer" variant="danger" @click=${() => this.#discard()}>${t("Discard changes")}</sl-button>
          </sl-dialog>`
        : nothing}
      ${this.editing
        ? html`<div class="editing">
            <div class="bar">
              <span class="help">${t("Saving changes this file in every project that uses it. Save as makes a new file that this project won't use.")}</span>
              <sl-button size="small" @click=${() => this.#closeEditing()}>${t("Close")}</sl-button>
            </div>
            <velmora-recording-edit .path=${this.editing.local?.path ?? ""}></velmora-recording-edit>
          </div>`
        : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-step-sheet": StepSheet;
  }
}
