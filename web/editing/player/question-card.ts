// The question a viewer answers while the player waits: choices, blanks or a
// prompt, the verdict and feedback, and the time left.
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { blankIdsIn, evaluateAnswer, isKnownQuestion, type Evaluation, type Response } from "../project/flow/questions";
import type { QuestionStep } from "../project/model";

export interface CardAnswer {
  response: Response;
  evaluation: Evaluation;
}

@customElement("velmora-question-card")
export class QuestionCard extends LitElement {
  static override styles = css`
    :host { display: block; background: #ffffff; color: #111827; border-radius: 12px; padding: 1.2em; font: 16px system-ui, sans-serif; box-shadow: 0 6px 24px rgb(0 0 0 / 0.35); }
    .label { color: #4b5563; font-weight: 600; font-size: 0.8em; }
    .question { font-weight: 700; margin: 0.4em 0 0.8em; }
    .choices { display: grid; gap: 0.5em; }
    button { font: inherit; padding: 0.5em 0.9em; border-radius: 8px; border: 1px solid #d1d5db; background: #f3f4f6; cursor: pointer; text-align: left; }
    button.primary { background: #0369a1; color: #fff; border-color: #0369a1; }
    button:disabled { opacity: 0.5; cursor: default; }
    .legend { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
    .verdict { font-weight: 700; margin-top: 0.6em; }
    .row { display: flex; gap: 0.5em; margin-top: 0.8em; align-items: center; }
    input[type="text"] { font: inherit; width: 8em; }
  `;

  @property({ attribute: false }) step!: QuestionStep;
  /** Seconds left, or null without a time limit. */
  @property({ attribute: false }) secondsLeft: number | null = null;
  /** Fixed mode (editor preview): a judged answer can be tried again. */
  @property({ type: Boolean }) preview = false;
  @property({ attribute: false }) onanswer?: (answer: CardAnswer) => void;
  @property({ attribute: false }) onmoretime?: () => void;

  @state() private picked = new Set<string>();
  @state() private blanks: Record<string, string> = {};
  @state() private judged: CardAnswer | null = null;
  #order: string[] | undefined;

  #answer(response: Response): void {
    const q = this.step.interaction;
    const evaluation = evaluateAnswer(q, response);
    const answer = { response, evaluation };
    const hasRight = q.kind === "fill-blank" || (q.kind === "multiple-choice" && !!q.scored && (q.choices ?? []).some((c) => c.correct));
    if (!hasRight && !q.feedback?.correct && !q.feedback?.incorrect) return this.onanswer?.(answer);
    this.judged = answer;
  }

  #choices() {
    const choices = this.step.interaction.choices ?? [];
    if (this.step.interaction.shuffle) {
      this.#order ??= choices.map((c) => c.id).sort(() => Math.random() - 0.5);
      return this.#order.map((id) => choices.find((c) => c.id === id)!).filter(Boolean);
    }
    return choices;
  }

  #body() {
    const q = this.step.interaction;
    if (!isKnownQuestion(q)) {
      return html`<p>${t("This step needs a newer version of the app.")}</p>
        <button class="primary" @click=${() => this.#answer({ kind: "prompt" })}>${t("Continue")}</button>`;
    }
    if (q.kind === "multiple-choice") {
      const all = q.choices ?? [];
      const text = (id: string) => {
        const n = all.findIndex((c) => c.id === id);
        return all[n]?.text || t("Choice {n + 1}", [n + 1]);
      };
      if (q.multiple) {
        return html`<div class="question">${q.question}</div>
          <fieldset class="choices"><legend class="legend">${t("Choose all that apply")}</legend>
            ${this.#choices().map((c) => html`<label><input type="checkbox" .checked=${this.picked.has(c.id)} @change=${(e: Event) => {
              const next = new Set(this.picked);
              if ((e.target as HTMLInputElement).checked) next.add(c.id);
              else next.delete(c.id);
              this.picked = next;
            }} /> ${text(c.id)}</label>`)}
          </fieldset>
          <div class="row"><button class="primary" ?disabled=${this.picked.size === 0} @click=${() => this.#answer({ kind: "multiple-choice", choices: [...this.picked] })}>${t("Submit")}</button></div>`;
      }
      return html`<div class="question">${q.question}</div>
        <div class="choices">${this.#choices().map((c) => html`<button @click=${() => this.#answer({ kind: "multiple-choice", choices: [c.id] })}>${text(c.id)}</button>`)}</div>`;
    }
    if (q.kind === "fill-blank") {
      let count = 0;
      const parts = (q.text ?? "").split(/(\[\[[^\]]*\]\])/);
      return html`<div class="question">${parts.map((part) => {
          const id = /^\[\[([^\]]*)\]\]$/.exec(part)?.[1];
          if (id === undefined) return part;
          count++;
          return html`<input type="text" aria-label=${t("Blank {count}", [count])} .value=${this.blanks[id] ?? ""} @input=${(e: Event) => (this.blanks = { ...this.blanks, [id]: (e.target as HTMLInputElement).value })} />`;
        })}</div>
        <div class="row"><button class="primary" @click=${() => this.#answer({ kind: "fill-blank", answers: this.blanks })}>${t("Submit")}</button></div>`;
    }
    return html`<div class="question">${q.text ?? q.question}</div>
      <button class="primary" @click=${() => this.#answer({ kind: "prompt" })}>${q.button || t("Continue")}</button>`;
  }

  #verdict(answer: CardAnswer) {
    const q = this.step.interaction;
    const right = answer.evaluation.correct;
    const feedback = right === true ? q.feedback?.correct : right === false ? q.feedback?.incorrect : undefined;
    let rightAnswer = "";
    if (q.kind === "fill-blank" && right === false) {
      const accepted = blankIdsIn(q.text ?? "").map((id) => q.blanks?.find((b) => b.id === id)?.accept[0] ?? "").filter(Boolean);
      rightAnswer = accepted.length === 1 ? t("The right answer is {accepted}.", [accepted[0]!]) : t("The right answers are {accepted}.", [accepted.join(", ")]);
    }
    return html`${right === undefined ? nothing : html`<div class="verdict">${right ? t("Right") : t("Not quite")}</div>`}
      ${feedback ? html`<p>${feedback}</p>` : nothing} ${rightAnswer ? html`<p>${rightAnswer}</p>` : nothing}
      <div class="row">
        ${this.preview && right !== undefined
          ? html`<button @click=${() => ((this.judged = null), (this.picked = new Set()), (this.blanks = {}))}>${t("Answer again")}</button>`
          : html`<button class="primary" @click=${() => this.onanswer?.(answer)}>${t("Continue")}</button>`}
      </div>`;
  }

  override render() {
    return html`<div class="label">${t("Question")}</div>
      ${this.judged ? this.#verdict(this.judged) : this.#body()}
      ${this.secondsLeft !== null && !this.judged
        ? html`<div class="row"><span>${t("{seconds} s left", [Math.ceil(this.secondsLeft)])}</span><button @click=${() => this.onmoretime?.()}>${t("More time")}</button></div>`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-question-card": QuestionCard;
  }
}
