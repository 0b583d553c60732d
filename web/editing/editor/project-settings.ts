// Project settings: output, shape, length limit, variables and what viewers may do.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { newId, type OutputMode, type Variable, type ViewerOptions } from "../project/model";
import { shapeOf } from "../project/shapes";
import { lengthLimits, limitText, shapes } from "../project/tables";
import { outputModes } from "./new-project-dialog";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;
const checkedOf = (e: Event) => (e.target as HTMLInputElement).checked;

@customElement("velmora-project-settings")
export class ProjectSettingsDialog extends Tracking(LitElement) {
  static override styles = css`
    .fields {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
    }
    .help {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
      margin: 0;
    }
    .variable {
      display: flex;
      gap: 0.5rem;
      align-items: end;
    }
  `;

  #close(): void {
    this.dispatchEvent(new CustomEvent("settings-close"));
  }

  #variables(variables: Variable[]): void {
    projectEditor.apply({ op: "flow-options", changes: { variables } });
  }

  #viewer(changes: Partial<ViewerOptions>): void {
    const viewer = projectEditor.project!.flow.viewer;
    projectEditor.apply({ op: "flow-options", changes: { viewer: { ...viewer, ...changes } } });
  }

  override render() {
    const project = projectEditor.project;
    if (!project) return nothing;
    const shape = shapeOf(project.settings);
    const limit = project.settings.limit;
    const viewer = project.flow.viewer;
    const variables = project.flow.variables;
    return html`<sl-dialog label=${t("Project settings")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && this.#close()}>
      <div class="fields">
        <sl-radio-group label=${t("Output")} .value=${project.output.mode} @sl-change=${(e: Event) => projectEditor.apply({ op: "set-output", mode: valueOf(e) as OutputMode })}>
          ${outputModes.map((m) => html`<sl-radio value=${m.mode}>${t(m.label)} <span class="help">${t(m.help)}</span></sl-radio>`)}
        </sl-radio-group>
        ${project.output.mode === "both" ? html`<p class="help">${t("At a step with several exits, choose the video's path under \"In the video, go to\".")}</p>` : nothing}
        <sl-select label=${t("Shape")} placeholder=${`${project.settings.width} × ${project.settings.height}`} .value=${shape?.id ?? ""} @sl-change=${(e: Event) => projectEditor.apply({ op: "set-shape", shape: valueOf(e) })}>
          ${shapes.map((s) => html`<sl-option value=${s.id}>${t(s.label)}</sl-option>`)}
        </sl-select>
        <p class="help">${t("When you change the shape, full-frame items still fill the frame, corner items keep their shape, and text rewraps. Undo changes it back.")}</p>
        <sl-select
          label=${t("Length limit")}
          help-text=${t("The longest video the site allows. The editor and Publish warn you if it runs over.")}
          .value=${limit ? String(limit.seconds) : "none"}
          @sl-change=${(e: Event) => {
            const chosen = lengthLimits.find((l) => String(l.seconds) === valueOf(e));
            projectEditor.apply({ op: "set-limit", limit: chosen ?? null });
          }}
        >
          <sl-option value="none">${t("None")}</sl-option>
          ${lengthLimits.map((l) => html`<sl-option value=${String(l.seconds)}>${limitText(l.seconds)} (${t(l.name)})</sl-option>`)}
        </sl-select>
        <div>
          <strong>${t("Variables")}</strong>
          <p class="help">${t("Track things like tries or a viewer's choice, and use them to decide where branches go. Score is always included.")}</p>
          ${variables.map(
            (v, n) => html`<div class="variable">
              <sl-input label=${t("Variable {n + 1} name", [n + 1])} .value=${v.name} @sl-change=${(e: Event) => this.#variables(variables.map((w) => (w === v ? { ...w, name: valueOf(e) } : w)))}></sl-input>
              <sl-input
                label=${t("Variable {n + 1} starts as", [n + 1])}
                .value=${String(v.initial)}
                @sl-change=${(e: Event) => {
                  const text = valueOf(e);
                  const initial = text.trim() !== "" && Number.isFinite(Number(text)) ? Number(text) : text;
                  this.#variables(variables.map((w) => (w === v ? { ...w, initial } : w)));
                }}
              ></sl-input>
              <sl-button size="small" @click=${() => this.#variables(variables.filter((w) => w !== v))}>${t("Remove {v.name}", [v.name])}</sl-button>
            </div>`,
          )}
          <sl-button size="small" @click=${() => this.#variables([...variables, { id: newId(), name: t("Variable {n + 1}", [variables.length + 1]), initial: 0 }])}>${t("Add a variable")}</sl-button>
        </div>
        <div>
          <strong>${t("Viewers")}</strong>
          <sl-select label=${t("Skipping")} .value=${viewer.seek} @sl-change=${(e: Event) => this.#viewer({ seek: valueOf(e) as ViewerOptions["seek"] })}>
            <sl-option value="free">${t("Viewers can skip anywhere")}</sl-option>
            <sl-option value="visited">${t("Only back to what they've seen")}</sl-option>
            <sl-option value="none">${t("No skipping")}</sl-option>
          </sl-select>
          <sl-checkbox ?checked=${viewer.chapters} @sl-change=${(e: Event) => this.#viewer({ chapters: checkedOf(e) })}>${t("List chapters to jump to")}</sl-checkbox>
          <sl-checkbox ?checked=${!!viewer.captionsOn} help-text=${t("Viewers can still turn them on or off. Turn this off if captions are burned in.")} @sl-change=${(e: Event) => this.#viewer({ captionsOn: checkedOf(e) })}>${t("Start with captions on")}</sl-checkbox>
          <sl-checkbox ?checked=${!!viewer.keepAnswers} @sl-change=${(e: Event) => this.#viewer({ keepAnswers: checkedOf(e) })}>${t("Keep viewers' answers")}</sl-checkbox>
          ${viewer.keepAnswers
            ? html`<sl-checkbox ?checked=${!!viewer.askName} @sl-change=${(e: Event) => this.#viewer({ askName: checkedOf(e) })}>${t("Ask viewers their name")}</sl-checkbox>`
            : nothing}
          <p class="help">
            ${viewer.keepAnswers
              ? t("Answers from a shared link are sent to you. For K–12 students or anyone under 13, turn this off unless your school has a data agreement with Velmora.")
              : t("Viewers still see their score, but nothing about them is sent or saved.")}
          </p>
        </div>
      </div>
      <sl-button slot="footer" variant="primary" @click=${() => this.#close()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-project-settings": ProjectSettingsDialog;
  }
}
