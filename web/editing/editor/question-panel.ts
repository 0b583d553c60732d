// The question of a question step: its type, the words, choices or blanks,
// and more options. Every change is one "put-node" of the step.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { html, nothing } from "lit";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { blankIdsIn } from "../project/flow/questions";
import { newId, US, type Blank, type Project, type Question, type QuestionStep } from "../project/model";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;
const checkedOf = (e: Event) => (e.target as HTMLInputElement).checked;

type McType = "path" | "quiz" | "poll";

export function choiceType(q: Question): McType {
  if (q.multiple) return "poll";
  return q.scored ? "quiz" : "path";
}

/** The blanks for a new text: a blank's record stays while its id is in the text; new ids get an empty one. */
export function blanksFor(text: string, blanks: readonly Blank[]): Blank[] {
  const ids = [...new Set(blankIdsIn(text))];
  return ids.map((id) => blanks.find((b) => b.id === id) ?? { id, accept: [] });
}

/** Accepted answers as typed: split at commas and new lines, trimmed, empty ones dropped. */
export const splitAnswers = (text: string): string[] =>
  text
    .split(/[,\n]/)
    .map((s) => s.trim())
    .filter(Boolean);

function put(step: QuestionStep, changes: Partial<QuestionStep>, question?: Partial<Question>): void {
  const node: QuestionStep = { ...step, ...changes, interaction: { ...step.interaction, ...question } };
  projectEditor.apply({ op: "put-node", node });
}

function typeHelp(type: McType): string {
  return {
    quiz: t("Right and wrong answers can lead to different steps (see Next step)."),
    path: t("Each choice leads to its own step. Drag from the choice's handle in the graph, or set it under Next step."),
    poll: t("Viewers pick any number of choices, then everyone continues to the same step."),
  }[type];
}

function setType(step: QuestionStep, type: McType): void {
  const q = step.interaction;
  const choices = (q.choices ?? []).map((c, i) => ({ ...c, correct: type === "quiz" ? c.correct || (i === 0 && !(q.choices ?? []).some((d) => d.correct)) : false }));
  put(step, type === "quiz" ? { points: step.points ?? 1 } : {}, { multiple: type === "poll", scored: type === "quiz", choices });
}

function multipleChoice(project: Project, step: QuestionStep) {
  const q = step.interaction;
  const type = choiceType(q);
  const choices = q.choices ?? [];
  return html`
    <sl-radio-group label=${t("Question type")} .value=${type} @sl-change=${(e: Event) => setType(step, valueOf(e) as McType)}>
      <sl-radio value="path">${t("Path: each choice leads somewhere different")}</sl-radio>
      <sl-radio value="quiz">${t("Quiz: right and wrong answers")}</sl-radio>
      <sl-radio value="poll">${t("Poll: viewers pick any number, then continue")}</sl-radio>
    </sl-radio-group>
    ${project.output.mode === "render"
      ? html`<div class="note render-note">
          <p>${t("In an exported video, this shows as a card and the video continues. To let viewers choose where to go, make the project interactive.")}</p>
          <sl-button size="small" @click=${() => projectEditor.apply({ op: "set-output", mode: "both" })}>${t("Make interactive (keep the video too)")}</sl-button>
        </div>`
      : nothing}
    <p class="help">${typeHelp(type)}</p>
    <sl-textarea rows="2" label=${t("Question")} .value=${q.question ?? ""} @sl-change=${(e: Event) => put(step, {}, { question: valueOf(e) })}></sl-textarea>
    <fieldset>
      <legend>${t("Choices")}</legend>
      ${choices.map(
        (c, n) => html`<div class="row">
          <sl-input label=${t("Choice {n + 1}", [n + 1])} .value=${c.text} @sl-change=${(e: Event) => put(step, {}, { choices: choices.map((d) => (d === c ? { ...d, text: valueOf(e) } : d)) })}></sl-input>
          ${type === "quiz"
            ? html`<sl-checkbox
                ?checked=${c.correct}
                @sl-change=${(e: Event) =>
                  put(step, {}, { choices: choices.map((d) => (d === c ? { ...d, correct: checkedOf(e) } : q.multiple || !checkedOf(e) ? d : { ...d, correct: false })) })}
                >${t("Choice {n + 1} is right", [n + 1])}</sl-checkbox
              >`
            : nothing}
          <sl-button size="small" @click=${() => put(step, {}, { choices: choices.filter((d) => d !== c) })}>${t("Remove choice {n + 1}", [n + 1])}</sl-button>
        </div>`,
      )}
      <sl-button size="small" @click=${() => put(step, {}, { choices: [...choices, { id: newId(), text: "", correct: false }] })}>${t("Add a choice")}</sl-button>
      ${type === "quiz" ? html`<sl-checkbox ?checked=${!!q.multiple} @sl-change=${(e: Event) => put(step, {}, { multiple: checkedOf(e) })}>${t("More than one answer is right")}</sl-checkbox>` : nothing}
    </fieldset>
  `;
}

function fillBlank(step: QuestionStep) {
  const q = step.interaction;
  const blanks = q.blanks ?? [];
  return html`
    <sl-textarea rows="3" label=${t("Text")} help-text=${t("Write each blank as [[1]], [[2]] and so on.")} .value=${q.text ?? ""} @sl-change=${(e: Event) => put(step, {}, { text: valueOf(e), blanks: blanksFor(valueOf(e), blanks) })}></sl-textarea>
    ${blanks.map(
      (blank) => html`<div class="row">
        <sl-input
          label=${t("Answers for [[{blank.id}]]", [blank.id])}
          help-text=${t("Separate answers with commas")}
          .value=${blank.accept.join(", ")}
          @sl-change=${(e: Event) => put(step, {}, { blanks: blanks.map((b) => (b === blank ? { ...b, accept: splitAnswers(valueOf(e)) } : b)) })}
        ></sl-input>
        <sl-checkbox ?checked=${!!blank.caseSensitive} @sl-change=${(e: Event) => put(step, {}, { blanks: blanks.map((b) => (b === blank ? { ...b, caseSensitive: checkedOf(e) } : b)) })}>${t("Match capitalization")}</sl-checkbox>
      </div>`,
    )}
  `;
}

function prompt(step: QuestionStep) {
  const q = step.interaction;
  return html`
    <sl-textarea rows="3" label=${t("Text")} .value=${q.text ?? ""} @sl-change=${(e: Event) => put(step, {}, { text: valueOf(e) })}></sl-textarea>
    <sl-input label=${t("Button")} .value=${q.button ?? t("Continue")} @sl-change=${(e: Event) => put(step, {}, { button: valueOf(e) || t("Continue") })}></sl-input>
  `;
}

function moreOptions(project: Project, step: QuestionStep) {
  const q = step.interaction;
  const feedback = q.feedback ?? {};
  const setFeedback = (key: "correct" | "incorrect", value: string) => {
    const next = { ...feedback, [key]: value };
    if (!next.correct) delete next.correct;
    if (!next.incorrect) delete next.incorrect;
    put(step, {}, { feedback: Object.keys(next).length ? next : undefined });
  };
  return html`<details>
    <summary>${t("More options")}</summary>
    <sl-input label=${t("Name")} help-text=${t("The step's label in the graph.")} .value=${step.name ?? ""} @sl-change=${(e: Event) => put(step, { name: valueOf(e) || undefined })}></sl-input>
    <sl-radio-group label=${t("Length")} .value=${step.timeLimit ? "set" : "open"} @sl-change=${(e: Event) => put(step, { timeLimit: valueOf(e) === "set" ? 30 * US : undefined })}>
      <sl-radio value="open">${t("Until the viewer responds")}</sl-radio>
      <sl-radio value="set">${t("A set time")}</sl-radio>
    </sl-radio-group>
    ${step.timeLimit
      ? html`<sl-input
          type="number"
          min="1"
          label=${t("Time limit")}
          help-text=${t("When time runs out, the step follows its “Time's up” exit. If that exit isn't connected, it follows “Wrong” or “Answered” instead.")}
          .value=${String(step.timeLimit / US)}
          @sl-change=${(e: Event) => put(step, { timeLimit: Math.max(1, Number(valueOf(e)) || 30) * US })}
        ></sl-input>`
      : nothing}
    ${q.kind !== "prompt"
      ? html`<sl-input type="number" min="0" label=${t("Points for a right answer")} .value=${String(step.points ?? 0)} @sl-change=${(e: Event) => put(step, { points: Math.max(0, Number(valueOf(e)) || 0) })}></sl-input>`
      : nothing}
    <sl-input label=${t("After “Right”")} placeholder=${t("Nothing more")} .value=${feedback.correct ?? ""} @sl-change=${(e: Event) => setFeedback("correct", valueOf(e))}></sl-input>
    <sl-input label=${t("After “Not quite”")} placeholder=${t("Nothing more")} .value=${feedback.incorrect ?? ""} @sl-change=${(e: Event) => setFeedback("incorrect", valueOf(e))}></sl-input>
    <sl-select label=${t("Save the answer to")} .value=${step.saveTo ?? ""} @sl-change=${(e: Event) => put(step, { saveTo: valueOf(e) || undefined })}>
      <sl-option value="">${t("Don't save")}</sl-option>
      ${project.flow.variables.map((v) => html`<sl-option value=${v.id}>${v.name}</sl-option>`)}
    </sl-select>
  </details>`;
}

export function questionPanel(project: Project, step: QuestionStep) {
  const kind = step.interaction?.kind;
  const body =
    kind === "multiple-choice" ? multipleChoice(project, step) : kind === "fill-blank" ? fillBlank(step) : kind === "prompt" ? prompt(step) : html`<p>${t("This question type needs a newer version of the app.")}</p>`;
  return html`<div class="panel question-panel">${body}${moreOptions(project, step)}</div>`;
}
