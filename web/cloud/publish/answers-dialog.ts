import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import type { Project } from "../../editing/project/model";
import { locale, t } from "../../i18n/index";
import { inApp } from "../../base/platform";
import { errorText } from "../errors";
import { saveBlobAs } from "../share/save-file";
import type { LinkRecord } from "../share/links";
import { analyseAnswers, MAX_ANSWERS, wordCloud, type AnswerRecord, type QuestionSummary } from "./answers";
import { answersCsv, answersFileName, viewersCsv } from "./answers-csv";
import { linkProject, loadAllAnswers } from "./analytics-calls";
import { shownTitle } from "./link-store";

// "Answers": every viewer's answers to a project link, by question and by viewer, with the two
// CSV files. The analysis runs here in the page, again whenever the version changes.

const kindNames: Record<string, string> = { "multiple-choice": "Multiple choice", "fill-blank": "Fill in the blank", prompt: "Prompt", other: "Question" };

@customElement("velmora-answers-dialog")
export class AnswersDialog extends LitElement {
  static override styles = css`
    .note { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); margin: 0 0 var(--sl-spacing-small); }
    .error { color: var(--sl-color-danger-700); }
    section { border-top: 1px solid var(--sl-color-neutral-200); padding: var(--sl-spacing-small) 0; }
    h3 { margin: 0 0 var(--sl-spacing-2x-small); font-size: var(--sl-font-size-medium); }
    ul { margin: 0; padding-left: var(--sl-spacing-large); }
    .right { color: var(--sl-color-success-700); }
    .wrong { color: var(--sl-color-danger-700); }
    .cloud span { display: inline-block; margin: 0 var(--sl-spacing-x-small); }
    table { border-collapse: collapse; width: 100%; }
    td, th { text-align: left; padding: 2px var(--sl-spacing-x-small); }
    .row { display: flex; flex-wrap: wrap; gap: var(--sl-spacing-small); align-items: center; }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private link: LinkRecord | null = null;
  @state() private project: Project | null = null;
  @state() private projectFailed = false;
  @state() private answers: AnswerRecord[] | null = null;
  @state() private perViewer = false;
  @state() private loaded = 0;
  @state() private failure = "";
  @state() private version: number | null = null;
  @state() private saved = "";
  private run = 0;

  async open(link: LinkRecord, project?: Project | null): Promise<void> {
    this.link = link;
    this.project = project ?? null;
    this.version = null;
    await this.updateComplete;
    void this.dialog.show();
    void this.load();
  }

  private async load() {
    const run = ++this.run;
    const link = this.link!;
    Object.assign(this, { answers: null, loaded: 0, failure: "", saved: "", projectFailed: false });
    try {
      if (!this.project)
        this.project = await linkProject(link.token).catch(() => {
          if (run === this.run) this.projectFailed = true;
          return null;
        });
      const all = await loadAllAnswers(link.token, (n) => run === this.run && (this.loaded = n), () => run !== this.run);
      if (run !== this.run) return;
      this.answers = all.answers;
      this.perViewer = all.perViewer;
    } catch (err) {
      if (run === this.run) this.failure = errorText(err);
    }
  }

  private close() {
    this.run++; // a running load is dropped
    void this.dialog.hide();
  }

  private async save(kind: "answers" | "by-viewer") {
    const analysis = analyseAnswers(this.answers ?? [], this.project, this.version);
    const text = kind === "answers" ? answersCsv(analysis) : viewersCsv(analysis, this.perViewer);
    const name = answersFileName(this.link?.title, kind, this.version);
    try {
      const path = await saveBlobAs(name, new Blob([text], { type: "text/csv;charset=utf-8" }));
      if (path) this.saved = t("Saved to {path}", [path]);
    } catch (err) {
      this.failure = errorText(err);
    }
  }

  override render() {
    const title = this.link ? t("Answers: {title}", [shownTitle(this.link)]) : "";
    return html`<sl-dialog label=${title} @sl-request-close=${() => (this.run++)}>
      ${this.body()}
      <sl-button slot="footer" variant="primary" @click=${() => this.close()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }

  private body() {
    if (this.failure && !this.answers)
      return html`<p class="error">${t("Couldn't load the answers: {error}", [this.failure])}</p><sl-button @click=${() => this.load()}>${t("Try again")}</sl-button>`;
    if (!this.answers)
      return html`<p>${this.loaded === 0 ? t("Loading answers…") : this.loaded === 1 ? t("Loading answers: {loaded} answer so far…", [1]) : t("Loading answers: {loaded} answers so far…", [this.loaded])}</p>`;
    const notes = [];
    if (this.projectFailed) notes.push(html`<p class="note">${t("Couldn't load the link's questions (the link is off, or you're offline), so questions are shown by number.")}</p>`);
    if (this.project?.flow?.viewer?.keepAnswers === false)
      notes.push(html`<p class="note">${t("This project doesn't keep viewers' answers, so new answers aren't sent here.")}</p>`);
    if (!this.answers.length) return html`${notes}<p>${t("No answers yet. They'll show up here as viewers answer the questions.")}</p>`;
    const analysis = analyseAnswers(this.answers, this.project, this.version);
    const saveWord = inApp() ? t("Save") : t("Download");
    const average = analysis.overall.averageRight;
    return html`${notes}
      ${this.answers.length >= MAX_ANSWERS ? html`<p class="note">${t("The link has reached its limit of {max} answers. New answers aren't saved.", [MAX_ANSWERS.toLocaleString(locale())])}</p>` : nothing}
      <p class="note">${t("Only each viewer's latest answer to a question counts. Answers are marked right or wrong by the correct answers in the latest shared version.")}</p>
      ${analysis.versions.length > 1
        ? html`<sl-select label=${t("Version")} value=${this.version === null ? "all" : String(this.version)}
            @sl-change=${(e: Event) => { const v = (e.target as HTMLSelectElement).value; this.version = v === "all" ? null : Number(v); }}>
            <sl-option value="all">${t("Every version")}</sl-option>
            ${analysis.versions.map((r) => html`<sl-option value=${String(r)}>${t("Version {r}", [r])}</sl-option>`)}
          </sl-select>`
        : nothing}
      <p class="row">
        <span>${analysis.overall.viewers === 1 ? t("{n} viewer answered", [1]) : t("{n} viewers answered", [analysis.overall.viewers])}</span>
        ${average === null ? nothing : html`<span>${t("Average right")}: ${Math.round(average * 100)}%</span>`}
      </p>
      ${analysis.questions.map((q) => this.question(q))}
      <section>
        <h3>${t("Each viewer")}</h3>
        <table>
          ${analysis.viewers.map((v) => html`<tr><td>${v.name ?? t("Viewer {n}", [v.number])}</td><td>${t("{right} of {judged}", [v.right, v.judged])}</td><td>${v.points}</td></tr>`)}
        </table>
      </section>
      <p class="row">
        <sl-button @click=${() => this.save("answers")}>${t("{saveWord} a row per answer (CSV)", [saveWord])}</sl-button>
        <sl-button @click=${() => this.save("by-viewer")}>${t("{saveWord} a row per viewer (CSV)", [saveWord])}</sl-button>
      </p>
      ${this.saved ? html`<p class="note">${this.saved}</p>` : nothing}
      ${this.failure ? html`<p class="error">${this.failure}</p>` : nothing}`;
  }

  private question(s: QuestionSummary) {
    const q = s.question;
    return html`<section>
      <h3>${q.number}. ${q.text || t("A question no longer in the project")}</h3>
      <p class="note">
        ${t(kindNames[q.kind] ?? "Question")} ·
        ${s.viewers === 1 ? t("{n} viewer answered", [1]) : t("{n} viewers answered", [s.viewers])}
        ${s.timeouts ? t("· time ran out for {n}", [s.timeouts]) : nothing}
        ${s.right + s.wrong ? html` · ${t("{right} of {judged}", [s.right, s.right + s.wrong])}` : nothing}
      </p>
      ${s.choices.length
        ? html`<ul>${s.choices.map((c) => html`<li class=${c.correct ? "right" : ""}>${c.letter}. ${c.text}: ${c.picks}</li>`)}</ul>`
        : nothing}
      ${s.blanks.map(
        (b) => html`${b.label ? html`<h4>${t(b.label)}</h4>` : nothing}
          ${this.cloud(b.groups)}
          <ul>
            ${b.groups.map(
              (g) => html`<li class=${g.right === true ? "right" : g.right === false ? "wrong" : ""}>
                ${g.label}: ${g.count}
                ${g.variants.length > 1 ? html`<span class="note">${t("Typed {n} ways", [g.variants.length])}</span>` : nothing}
              </li>`,
            )}
          </ul>
          ${b.empty ? html`<p class="note">${b.empty === 1 ? t("Left empty: {n} viewer", [1]) : t("Left empty: {n} viewers", [b.empty])}</p>` : nothing}`,
      )}
    </section>`;
  }

  private cloud(groups: Parameters<typeof wordCloud>[0]) {
    const words = wordCloud(groups);
    if (!words.length) return nothing;
    return html`<p class="cloud">${words.map((w) => html`<span style="font-size: ${(0.9 + w.size * 1.4).toFixed(2)}em">${w.group.label}</span>`)}</p>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-answers-dialog": AnswersDialog;
  }
}
