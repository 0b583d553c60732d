import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import type { Project } from "../../editing/project/model";
import { formatTime } from "../../editing/editor/time-text";
import { bakePlan } from "../../editing/project/bake-plan";
import { projectProblems, type Problem } from "../../editing/project/problems";
import { loadProject } from "../../editing/project/project-files";
import { projectEditor } from "../../editing/project-editor";
import { joinPath } from "../../library/paths";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import { embedCode } from "../share/embed";
import type { LinkRecord } from "../share/links";
import { clock } from "../viewer/rules";
import { projectLinkFor } from "./identity";
import { openProjectShareDialog, reachableScenes } from "./project-share-dialog";
import { firstBake } from "./video-file";
import "./issues-dialog";
import "./video-file-section";

// The Publish panel of one project: what it adds up to, its issues, its interactive version with
// the project's link (share, update, copy, and what viewers did with it), and its video file.

@customElement("velmora-project-panel")
export class ProjectPanel extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: block;
    }
    h2 {
      margin: 0 0 var(--sl-spacing-small);
      font-size: var(--sl-font-size-x-large);
    }
    h3 {
      margin: var(--sl-spacing-large) 0 var(--sl-spacing-x-small);
      font-size: var(--sl-font-size-large);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
    .note {
      color: var(--sl-color-neutral-600);
    }
    sl-button.issues::part(base),
    sl-button.issues::part(label) {
      padding: 0;
    }
    .ways {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small);
    }
  `;

  @property() path = "";
  /** Opens a dialog about the link: "answers", "views", "comments" or "qr". */
  @property({ attribute: false }) onlink: ((what: string, link: LinkRecord, project: Project) => void) | undefined;

  @state() private project: Project | null = null;
  @state() private failure = "";
  @state() private link: LinkRecord | null = null;
  @state() private checking = false;
  @state() private linkError = "";
  @state() private copied = "";
  @state() private issuesOpen = false;

  protected override willUpdate(changed: PropertyValues): void {
    if (changed.has("path") && this.path) void this.load();
  }

  private async load(): Promise<void> {
    const path = this.path;
    Object.assign(this, { project: null, failure: "", link: null, linkError: "" });
    try {
      const project = await loadProject(path);
      if (path !== this.path) return;
      this.project = project;
      void this.lookUp(project);
    } catch (err) {
      if (path === this.path) this.failure = t("Couldn't open the project: {reason}", [err instanceof Error ? err.message : String(err)]);
    }
  }

  private async lookUp(project: Project): Promise<void> {
    const forComments = this.#takeCommentsRequest();
    if (!accountStore.signedIn) {
      // The share dialog says how to sign in.
      if (forComments) void this.share(project);
      return;
    }
    this.checking = true;
    try {
      this.link = await projectLinkFor(project.id);
    } catch (err) {
      this.linkError = t("Couldn't check for this project's link: {linkError}", [errorText(err)]);
      return;
    } finally {
      this.checking = false;
    }
    if (!forComments || this.project !== project) return;
    // Sharing for comments: a project with a link goes to its comments, one without is shared
    // first, and the dialog's done page leads on to the comments.
    if (this.link) this.onlink?.("comments", this.link, project);
    else if (!projectProblems(project).some((p) => p.severity === "error")) void this.share(project);
  }

  /** Whether the panel was opened to share the project for comments; asks only once. */
  #takeCommentsRequest(): boolean {
    const publishing = screens.publishing;
    if (publishing?.kind !== "project" || publishing.path !== this.path || publishing.then !== "comments") return false;
    screens.publishing = { kind: "project", path: publishing.path };
    return true;
  }

  private async share(project: Project): Promise<void> {
    await openProjectShareDialog(project, this.link);
    const dialog = document.querySelector("velmora-project-share-dialog");
    dialog?.addEventListener("sl-after-hide", () => void this.lookUp(project), { once: true });
  }

  private async edit(): Promise<void> {
    const { openProject } = await import("../../editing/project-editor");
    if (await openProject(this.path)) screens.showProject();
  }

  /** Opens the project in the editor with the issue's step (or background track) chosen. */
  private async showInEditor(problem: Problem): Promise<void> {
    this.issuesOpen = false;
    const { openProject } = await import("../../editing/project-editor");
    if (!(await openProject(this.path))) return;
    if (problem.ref) projectEditor.reveal(problem.ref);
    screens.showProject();
  }

  private async copy(what: string, text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.copied = what;
    } catch (err) {
      this.linkError = errorText(err);
    }
  }

  private interactive(project: Project, errors: number) {
    if (project.output.mode === "render") return nothing;
    const offline = accountStore.status === "offline";
    const blocked = errors > 0 || offline || this.checking || accountStore.sharingOff || !accountStore.signedIn;
    const link = this.link;
    return html`<h3>${t("Interactive version")}</h3>
      <p>${t("Viewers play the project in their browser. They answer questions, follow branches and see their score. Share it by link or embed it in a website.")}</p>
      ${offline ? html`<p class="note">${t("You're offline. Sharing needs a connection to Velmora's servers.")}</p>` : nothing}
      ${this.linkError ? html`<p class="error">${this.linkError}</p>` : nothing}
      <div class="ways">
        <sl-button variant="primary" ?disabled=${blocked} ?loading=${this.checking} @click=${() => void this.share(project)}>${link ? t("Update link") : t("Share link")}</sl-button>
        ${link
          ? html`<sl-button @click=${() => void this.copy("link", link.url)}>${this.copied === "link" ? t("Copied") : t("Copy link")}</sl-button>
              <sl-button @click=${() => void this.copy("embed", embedCode(link.url, link.title, project.settings))}
                >${this.copied === "embed" ? t("Copied embed code") : t("Copy embed code")}</sl-button
              >
              <sl-button @click=${() => this.onlink?.("qr", link, project)}>${t("QR code")}</sl-button>
              <sl-button @click=${() => this.onlink?.("answers", link, project)}>${t("Answers")}</sl-button>
              <sl-button @click=${() => this.onlink?.("views", link, project)}>${t("Views")}</sl-button>
              <sl-button @click=${() => this.onlink?.("comments", link, project)}>${t("Comments")}</sl-button>`
          : nothing}
      </div>`;
  }

  /** The summary line: the exported video's length, or the scenes' for interactive-only projects. */
  private summary(project: Project) {
    if (project.output.mode === "dynamic") {
      const seconds = reachableScenes(project).reduce((sum, s) => sum + s.duration, 0);
      return t("Its scenes add up to {clock(seconds)}.", [clock(seconds)]);
    }
    const plan = bakePlan(project, firstBake(project));
    return plan.pieces.length === 1
      ? t("The video is {formatTime(plan.duration)} long, in {plan.pieces.length} part.", [formatTime(plan.duration), 1])
      : t("The video is {formatTime(plan.duration)} long, in {plan.pieces.length} parts.", [formatTime(plan.duration), plan.pieces.length]);
  }

  override render() {
    // The editor's copy once the project is open there, so changes made here show at once.
    const project = projectEditor.path === joinPath(this.path) && projectEditor.project && this.project ? projectEditor.project : this.project;
    const back = html`<sl-button size="small" @click=${() => (screens.publishing = null)}>${t("Back")}</sl-button>`;
    if (this.failure) return html`${back}<p class="error" role="alert">${this.failure}</p>`;
    if (!project) return html`${back}<p>${t("Loading…")}</p>`;
    const problems = projectProblems(project);
    const errors = problems.filter((p) => p.severity === "error");
    const issues = problems.length === 1 ? t("1 issue detected") : t("{issues.length} issues detected", [problems.length]);
    return html`${back}
      <h2>${project.name}</h2>
      <p class="summary">${this.summary(project)}</p>
      <sl-button class="issues" variant="text" @click=${() => (this.issuesOpen = true)}>${issues}</sl-button>
      ${errors.length
        ? html`<p class="error">${errors.length === 1 ? t("Fix 1 issue before exporting or sharing the project.") : t("Fix {errors.length} issues before exporting or sharing the project.", [errors.length])}</p>
            <ul>
              ${errors.map((e) => html`<li>${e.message}</li>`)}
            </ul>`
        : nothing}
      <sl-button size="small" @click=${() => void this.edit()}>${t("Edit in Create")}</sl-button>
      ${this.interactive(project, errors.length)}
      <velmora-video-file-section path=${this.path} .project=${this.project}></velmora-video-file-section>
      <velmora-project-issues-dialog
        label=${issues}
        ?open=${this.issuesOpen}
        .problems=${problems}
        .onshow=${(p: Problem) => void this.showInEditor(p)}
        @close=${() => (this.issuesOpen = false)}
      ></velmora-project-issues-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-project-panel": ProjectPanel;
  }
}
